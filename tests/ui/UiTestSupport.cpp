// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/ui/UiTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLayout>
#include <QPixmap>
#include <memory>

#include "platform/linux/x11/PrivateXServer.h"
#include "tests/support/TestSupport.h"

namespace zyno::test {

namespace {

// Starts one X server and one QApplication on first use, and helps tests run events, list widgets,
// save pictures and read QR codes. uiDisplay() and startUiApplication() both go through uiApp(),
// whose static instance holds the pair, so whichever runs first starts them and later calls reuse
// them.
struct UiApp {
  std::unique_ptr<PrivateXServer> server;
  std::unique_ptr<QApplication> app;
};

UiApp& uiApp() {
  // Never destroyed: the X server goes with the process (it dies with the
  // thread that started it), and Qt must not outlive its display.
  static UiApp* instance = [] {
    auto* made = new UiApp;
    made->server = PrivateXServer::start({1280, 800});
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "ui-test";
    static char* argv[] = {name, nullptr};
    // The environment must be set before QApplication is made, which picks its platform and
    // display then.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", QByteArray::fromStdString(made->server->display()));
    // No desktop's theme or session bus leaks into the pictures.
    qunsetenv("XDG_CURRENT_DESKTOP");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ui-test-bus");
    made->app = std::make_unique<QApplication>(argc, argv);
    made->app->setQuitOnLastWindowClosed(false);
    return made;
  }();
  return *instance;
}

}  // namespace

const std::string& uiDisplay() { return uiApp().server->display(); }

void startUiApplication() { uiApp(); }

std::vector<std::string> shownChildren(const QWidget* root) {
  std::vector<std::string> names;
  QLayout* layout = root->layout();
  if (!layout) return names;
  for (int i = 0; i < layout->count(); ++i) {
    // Spacers and nested layouts have no widget. isHidden() lets a child count even while its root
    // is not shown yet.
    QWidget* w = layout->itemAt(i)->widget();
    if (w && !w->isHidden()) names.push_back(w->objectName().toStdString());
  }
  return names;
}

void pumpEvents(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  // Runs at least once, even for 0; processEvents can return early, so it is repeated until the
  // time is up.
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, milliseconds);
  } while (timer.elapsed() < milliseconds);
}

std::filesystem::path saveGrab(QWidget* widget, const std::string& name) {
  auto dir = sourceDir() / "build" / "test-artifacts" / "ui";
  std::filesystem::create_directories(dir);
  auto path = dir / (name + ".png");
  widget->grab().save(QString::fromStdString(path.string()), "PNG");
  return path;
}

std::optional<std::string> decodeQr(const std::filesystem::path& png) {
  std::string out;
  // Turns every symbology off, then QR alone on.
  if (run({"zbarimg", "--quiet", "--raw", "--nodbus", "-Sdisable", "-Sqrcode.enable", png.string()},
          &out, 30) != 0) {
    return std::nullopt;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace zyno::test
