// zyno-vivador: serves this computer's X display to one paired device.
//
// Start-up: pick the X display (or start a private one), block the stop
// signals before any thread exists, make the Qt application on that display,
// the Linux platform and the controller, then run the Qt loop on the main
// thread. SIGINT or SIGTERM quits the loop; the controller goes first, then
// the queues, then the services, the Qt application and a private X server.

#include <unistd.h>

#include <QGuiApplication>
#include <iostream>
#include <memory>

#include "app/HostDisplay.h"
#include "app/LinuxPlatform.h"
#include "app/StopSignals.h"
#include "app/TerminalPairing.h"
#include "base/Error.h"
#include "host/HostController.h"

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
  auto app = std::make_unique<QGuiApplication>(qtArgc, qtArgv);
  app->setApplicationName("zyno-vivador");
  app->setQuitOnLastWindowClosed(false);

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
    StopSignals stop(stopFd, [](int) { QCoreApplication::quit(); });
    code = app->exec();

    terminal.reset();
    controller.reset();
    platform->shutdown();
  }
  app.reset();
  if (display.privateServer) display.privateServer->stop();
  return code;
}
