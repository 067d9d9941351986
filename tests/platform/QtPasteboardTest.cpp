// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/qt/QtPasteboard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <fstream>

#include "platform/linux/x11/PrivateXServer.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

// One X server and one application for the whole program: Qt binds to a
// display when the application is made.
class QtPasteboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = PrivateXServer::start({800, 600}).release();
    static int argc = 1;
    static char name[] = "qt-pasteboard-test";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", QByteArray::fromStdString(server->display()));
    app = new QGuiApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app;
    app = nullptr;
    delete server;
    server = nullptr;
  }
  void SetUp() override { board = std::make_unique<QtPasteboard>(); }

  template <class Pred>
  static bool pumpUntil(Pred done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }
  // Lets late notices from the X server arrive.
  static void settle() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  std::map<std::string, std::string> env() const { return {{"DISPLAY", server->display()}}; }

  // Another program takes the clipboard with `data` of `type`; it serves it
  // in the foreground until someone else takes it, and is stopped by pid.
  void otherProgramCopies(const std::string& data, const std::string& type = "UTF8_STRING") {
    long before = board->changeCount();
    owners.push_back(std::make_unique<test::Child>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i"},
        env(), data));
    ASSERT_TRUE(pumpUntil([&] { return board->changeCount() != before; }))
        << owners.back()->errors();
  }

  // What another program reads from the clipboard; our event loop runs
  // meanwhile so that we can serve it.
  std::string otherProgramPastes() {
    test::Child reader({"xclip", "-selection", "clipboard", "-o"}, env());
    EXPECT_TRUE(pumpUntil([&] { return !reader.running(); }));
    return reader.output();
  }

  static PrivateXServer* server;
  static QGuiApplication* app;
  std::unique_ptr<QtPasteboard> board;
  std::vector<std::unique_ptr<test::Child>> owners;
};

PrivateXServer* QtPasteboardTest::server = nullptr;
QGuiApplication* QtPasteboardTest::app = nullptr;

TEST_F(QtPasteboardTest, OurOwnChangesMoveTheCountOnceAtOnceAndNeverAgainLater) {
  const std::string text = "h\xC3\xA9llo \xE2\x9C\x93";  // héllo ✓
  long start = board->changeCount();

  board->clear();
  board->setText(text);
  EXPECT_EQ(board->changeCount(), start + 2);
  settle();
  EXPECT_EQ(board->changeCount(), start + 2);
  EXPECT_EQ(board->text(), text);
  EXPECT_EQ(otherProgramPastes(), text);

  board->clear();
  EXPECT_EQ(board->changeCount(), start + 3);
  settle();
  EXPECT_EQ(board->changeCount(), start + 3);
  EXPECT_EQ(board->text(), std::nullopt);

  // A set right after a clear, before the server's notices come back.
  board->setText("x");
  board->clear();
  board->setText("y");
  EXPECT_EQ(board->changeCount(), start + 6);
  settle();
  EXPECT_EQ(board->changeCount(), start + 6);
  EXPECT_EQ(board->text(), "y");
}

TEST_F(QtPasteboardTest, EveryCopyByAnotherProgramMovesTheCountOnce) {
  board->setText("ours");
  long start = board->changeCount();

  otherProgramCopies("d\xC3\xA9j\xC3\xA0 vu");
  settle();
  EXPECT_EQ(board->changeCount(), start + 1);
  EXPECT_EQ(board->text(), "d\xC3\xA9j\xC3\xA0 vu");

  // The same text copied again is a new change.
  otherProgramCopies("d\xC3\xA9j\xC3\xA0 vu");
  settle();
  EXPECT_EQ(board->changeCount(), start + 2);

  // Our change after theirs counts once, theirs after ours again once.
  board->setText("mine again");
  settle();
  EXPECT_EQ(board->changeCount(), start + 3);
  EXPECT_EQ(otherProgramPastes(), "mine again");
  otherProgramCopies("theirs");
  settle();
  EXPECT_EQ(board->changeCount(), start + 4);
  EXPECT_EQ(board->text(), "theirs");
}

TEST_F(QtPasteboardTest, ContentsWithoutTextChangeTheCountButOfferNoText) {
  test::TempDir dir;
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += std::string(64, '\0');
  long start = board->changeCount();
  otherProgramCopies(png, "image/png");
  settle();
  EXPECT_EQ(board->changeCount(), start + 1);
  EXPECT_EQ(board->text(), std::nullopt);
}

TEST_F(QtPasteboardTest, AnOwnerThatQuitsEmptiesTheClipboardAsAChange) {
  otherProgramCopies("short-lived");
  long before = board->changeCount();
  owners.back()->kill(SIGTERM);
  owners.back()->wait(5);
  ASSERT_TRUE(pumpUntil([&] { return board->changeCount() != before; }));
  settle();
  EXPECT_EQ(board->changeCount(), before + 1);
  EXPECT_EQ(board->text(), std::nullopt);
}

}  // namespace
}  // namespace zyno
