// SPDX-License-Identifier: GPL-3.0-or-later
// The data-control clipboard against a real headless sway, with wl-clipboard
// as the other program on the clipboard.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/linux/wlroots/WlrPasteboard.h"
#include "tests/support/HeadlessSway.h"

namespace zyno {
namespace {

using namespace std::chrono_literals;

class WaylandPasteboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sway = std::make_unique<test::HeadlessSway>(1280, 720);
    pasteboard = WlrPasteboard::create(sway->socket());
  }
  // What another program pastes; nothing when it finds no text.
  std::optional<std::string> pasted() const {
    std::string out;
    std::map<std::string, std::string> env = sway->clientEnv();
    test::Child paste({"wl-paste", "--no-newline", "--type", "text/plain"}, env);
    if (paste.wait(10) != 0) return std::nullopt;
    return paste.output();
  }
  // Another program copies `text` and keeps serving it until the test ends.
  void copyElsewhere(const std::string& text) {
    copier = std::make_unique<test::Child>(
        std::vector<std::string>{"wl-copy", "--foreground", "--type", "text/plain", text},
        sway->clientEnv());
  }
  // The same for a text too long to be an argument: wl-copy reads it.
  void copyElsewhereFromInput(const std::string& text) {
    copier = std::make_unique<test::Child>(
        std::vector<std::string>{"wl-copy", "--foreground", "--type", "text/plain"},
        sway->clientEnv(), text);
  }
  struct Read {
    std::optional<std::string> text;
    std::thread::id thread;
  };
  // readText()'s answer, and the thread it came on.
  Read readText(size_t limit) {
    auto promise = std::make_shared<std::promise<Read>>();
    auto answer = promise->get_future();
    pasteboard->readText(limit, [promise](std::optional<std::string> text) {
      promise->set_value({std::move(text), std::this_thread::get_id()});
    });
    if (answer.wait_for(5s) != std::future_status::ready) return {std::nullopt, {}};
    return answer.get();
  }
  bool waitForCount(long count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pasteboard->changeCount() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    return pasteboard->changeCount() >= count;
  }

  std::unique_ptr<test::HeadlessSway> sway;
  std::unique_ptr<WlrPasteboard> pasteboard;
  std::unique_ptr<test::Child> copier;
};

TEST_F(WaylandPasteboardTest, OurTextReachesOtherProgramsAndItsReportDoesNotCountAgain) {
  const long before = pasteboard->changeCount();
  pasteboard->setText("h\u00E9llo from the device");
  EXPECT_EQ(pasteboard->changeCount(), before + 1);
  EXPECT_EQ(pasted(), "h\u00E9llo from the device");
  EXPECT_EQ(pasteboard->text(), "h\u00E9llo from the device");
  // The compositor's report of our own change has long arrived by now.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pasteboard->changeCount(), before + 1) << "our own change echoed";

  pasteboard->clear();
  EXPECT_EQ(pasteboard->changeCount(), before + 2);
  EXPECT_EQ(pasted(), std::nullopt);
  EXPECT_EQ(pasteboard->text(), std::nullopt);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pasteboard->changeCount(), before + 2) << "our own clearing echoed";
}

TEST_F(WaylandPasteboardTest, AnotherProgramsCopyIsCountedOnceAndRead) {
  pasteboard->setText("ours first");
  const long before = pasteboard->changeCount();
  copyElsewhere("from another program");
  ASSERT_TRUE(waitForCount(before + 1)) << "the other program's copy was not seen";
  EXPECT_EQ(pasteboard->text(), "from another program");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pasteboard->changeCount(), before + 1);
  // Taking it back is our change again, and other programs paste it.
  pasteboard->setText("ours again");
  EXPECT_EQ(pasted(), "ours again");
}

TEST_F(WaylandPasteboardTest, AnotherProgramsTextIsReadOffTheCallersThreadUpToTheLimit) {
  const std::string text(300'000, 'x');
  const long before = pasteboard->changeCount();
  copyElsewhereFromInput(text);
  ASSERT_TRUE(waitForCount(before + 1)) << "the other program's copy was not seen";
  struct Case {
    size_t limit;
    bool whole;
  };
  for (const Case c : {Case{text.size(), true}, Case{text.size() - 1, false}, Case{1000, false}}) {
    SCOPED_TRACE(c.limit);
    const Read read = readText(c.limit);
    EXPECT_NE(read.thread, std::this_thread::get_id());
    EXPECT_EQ(read.text.has_value(), c.whole);
    if (read.text) {
      EXPECT_EQ(read.text->size(), text.size());
    }
  }
}

TEST_F(WaylandPasteboardTest, OurOwnTextIsAnsweredAtOnceWithinTheLimit) {
  pasteboard->setText("ours");
  EXPECT_EQ(readText(4).text, "ours");
  EXPECT_EQ(readText(3).text, std::nullopt);
}

}  // namespace
}  // namespace zyno
