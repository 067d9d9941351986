// zyno-vivador: serves this computer's X display to one paired device.
//
// Start-up: pick the X display (or start a private one), block the stop
// signals before any thread exists, make the Qt application on that display,
// the Linux platform and the controller, then run the Qt loop on the main
// thread. SIGINT or SIGTERM quits the loop; the controller goes first, then
// the queues, then the services, the Qt application and a private X server.
//
// On a desktop the host is also a tray program (ui/AppShell) and the one
// host of the user's session: a second start hands over to the first, which
// brings its panel up, and exits. Serving a private X server of its own, it
// shows nothing: nobody could see it, and it would be in the device's picture.

#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <iostream>
#include <memory>

#include "app/DesktopFace.h"
#include "app/HostDisplay.h"
#include "app/LinuxPlatform.h"
#include "app/StopSignals.h"
#include "app/TerminalPairing.h"
#include "base/Error.h"
#include "base/Log.h"
#include "host/HostController.h"
#include "ui/SingleInstance.h"

int main(int, char** argv) {
  using namespace zyno;
  HostDisplay display;
  int stopFd = -1;
  StopSignals::catchEarly();
  try {
    // Before the signal mask: a child inherits it, and a private X server
    // must still stop on our SIGTERM.
    display = HostDisplay::open();
    stopFd = StopSignals::block();
  } catch (const Error& e) {
    std::cerr << "zyno-vivador: " << e.description << "\n";
    return 1;
  }
  if (StopSignals::stopRequestedEarly()) {
    if (display.privateServer) display.privateServer->stop();
    return 0;
  }

  // The host is an X11 program: Qt's clipboard must be the served display's.
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("DISPLAY", QByteArray::fromStdString(display.name));
  setenv("DISPLAY", display.name.c_str(), 1);
  // Freed before a private X server stops: Qt ends the process when its
  // display goes away under it.
  // Qt sees no arguments: its own (-display, -platform) would put the
  // clipboard on another display than the one served.
  static int qtArgc = 1;
  static char* qtArgv[] = {argv[0], nullptr};
  const bool desktop = !display.privateServer;
  std::unique_ptr<QGuiApplication> app;
  if (desktop) {
    app = std::make_unique<QApplication>(qtArgc, qtArgv);
  } else {
    app = std::make_unique<QGuiApplication>(qtArgc, qtArgv);
  }
  app->setApplicationName("zyno-vivador");
  app->setDesktopFileName("com.zynovivador.Host");
  app->setQuitOnLastWindowClosed(false);

  std::unique_ptr<SingleInstance> instance;
  if (desktop) {
    instance = std::make_unique<SingleInstance>();
    if (instance->claim() == SingleInstance::Claim::handedOver) {
      log("Zyno: already running in this session; its panel was brought up");
      return 0;
    }
  }

  int code = 0;
  {
    std::unique_ptr<LinuxPlatform> platform;
    try {
      platform = std::make_unique<LinuxPlatform>(display.name);
    } catch (const Error& e) {
      std::cerr << "zyno-vivador: " << e.description << "\n";
      return 1;
    }
    auto controller = HostController::create(platform->host());
    std::unique_ptr<TerminalPairing> terminal;
    if (::isatty(STDOUT_FILENO)) {
      terminal = std::make_unique<TerminalPairing>(controller, std::cout);
      terminal->printPairing();
    }
    std::unique_ptr<DesktopFace> face;
    if (desktop) {
      PanelActions actions;
      // "Quit Zyno Vivador" ends the loop as SIGTERM does, so the same
      // clean shutdown follows.
      actions.quit = [] { QCoreApplication::quit(); };
      actions.setVirtualDisplay = [c = controller](bool on) { c->setVirtualDisplay(on); };
      face = std::make_unique<DesktopFace>(controller, platform->host(), *instance, actions);
    }
    StopSignals stop(stopFd, [](int) { QCoreApplication::quit(); });
    code = app->exec();

    face.reset();
    terminal.reset();
    controller.reset();
    platform->shutdown();
  }
  app.reset();
  if (display.privateServer) display.privateServer->stop();
  return code;
}
