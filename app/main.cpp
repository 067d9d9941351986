// SPDX-License-Identifier: GPL-3.0-or-later
// zyno-vivador: serves this computer's screen to one paired device.
//
// Start-up: pick the desktop to serve (an X display, a wlroots compositor or
// a Wayland desktop's portal; with none, a private X server of our own),
// block the stop signals before any thread exists, make the Qt application,
// the Linux platform and the controller, then run the Qt loop on the main
// thread. SIGINT or SIGTERM quits the loop; the controller goes first, then
// the queues, then the services, the Qt application and a private X server.
// A host that has not ended 1.25 seconds after the signal (a start-up or a
// shutdown stuck in a call) is ended by StopSignals' watchdog.
//
// On a desktop the host has a face (ui/AppShell): its tray icon where there
// is a tray, else its panel as a window shown at start. It is the one host
// of the user's session: a second start hands over to the first, which
// brings its panel up, and exits. Serving a private X server of its own, it
// shows nothing: nobody could see it, and it would be in the device's picture.

#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "app/CommandLine.h"
#include "app/HostDisplay.h"
#include "app/LinuxPlatform.h"
#include "app/PairingChannel.h"
#include "app/TerminalPairing.h"
#include "base/Error.h"
#include "base/Log.h"
#include "host/HostController.h"
#include "platform/linux/process/BrokenPipes.h"
#include "platform/linux/process/CoreDumps.h"
#include "platform/linux/process/FileLimit.h"
#include "platform/linux/process/MallocArenas.h"
#include "platform/linux/process/StopSignals.h"
#include "platform/linux/qt/QtLocalService.h"
#include "ui/DesktopFace.h"
#include "ui/SingleInstance.h"

int main(int argc, char** argv) {
  using namespace zyno;
#ifdef ZYNO_NO_CORE_DUMPS
  // First of all: --show-pairing reads the key too. See CoreDumps.h.
  CoreDumps::disable();
#endif
  std::string usageError;
  const auto line = CommandLine::parse(argc, argv, &usageError);
  if (!line) {
    std::cerr << usageError;
    return 2;
  }
  if (line->action == CommandLine::Action::help) std::cout << CommandLine::helpText();
  if (line->action == CommandLine::Action::version) std::cout << CommandLine::versionText();
  if (line->action == CommandLine::Action::showPairing) return showPairing(argv[0]);
  if (line->action != CommandLine::Action::runHost) return 0;
  // With no X or Wayland display to find, the host starts its private one.
  if (line->privateDisplay) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) unsetenv(name);
  }

  // Other programs hand the host pipes to write to (Wayland paste requests);
  // one that closes early must cost a failed write, not the host.
  BrokenPipes::ignore();
  // Every connection holds a descriptor, those still in their handshake too.
  FileLimit::raiseToHard();
  // Before any thread allocates: see MallocArenas.h.
  MallocArenas::limit(MallocArenas::hostArenas);
  HostDisplay display;
  try {
    // From here a stop ends the host within two seconds, even one whose
    // start-up hangs (StopSignals.h).
    StopSignals::catchEarly();
    // Before the signal mask: a child inherits it, and a private X server
    // must still stop on our SIGTERM.
    display = HostDisplay::open();
    if (display.privateServer) StopSignals::endAtHardStop(display.privateServer->pid());
    StopSignals::block();
  } catch (const Error& e) {
    // A stop cuts a waiting call short (EINTR), which then fails: the host
    // stops as it was asked to, it did not fail to start.
    if (StopSignals::stopRequestedEarly()) return 0;
    std::cerr << "zyno-vivador: " << e.description << "\n";
    return 1;
  }
  if (StopSignals::stopRequestedEarly()) {
    if (display.privateServer) display.privateServer->stop();
    return 0;
  }

  // Qt runs on an X display: the served one, so that its clipboard is that
  // display's; on Wayland XWayland's, for the tray and the windows (with no
  // XWayland, offscreen).
  qputenv("QT_QPA_PLATFORM", display.qtPlatform());
  if (!display.name.empty()) {
    qputenv("DISPLAY", QByteArray::fromStdString(display.name));
    setenv("DISPLAY", display.name.c_str(), 1);
  }
  // Freed before a private X server stops: Qt ends the process when its
  // display goes away under it.
  // Qt sees no arguments: its own (-display, -platform) would put the
  // clipboard on another display than the one served.
  static int qtArgc = 1;
  static char* qtArgv[] = {argv[0], nullptr};
  const bool desktop = display.isDesktop();
  std::unique_ptr<QGuiApplication> app;
  if (desktop) {
    app = std::make_unique<QApplication>(qtArgc, qtArgv);
  } else {
    app = std::make_unique<QGuiApplication>(qtArgc, qtArgv);
  }
  // Also the class in the WM_CLASS of every window on an X display, which is
  // how a desktop matches the windows to the entry (its StartupWMClass).
  app->setApplicationName("zyno-vivador");
  app->setDesktopFileName("com.zynovivador.Host");
  app->setQuitOnLastWindowClosed(false);

  std::unique_ptr<SingleInstance> instance;
  if (desktop) {
    instance = std::make_unique<SingleInstance>(&QtLocalService::create);
    const SingleInstance::Claim claim = instance->claim();
    if (claim == SingleInstance::Claim::handedOver) {
      log("Zyno: already running in this session; its panel was brought up");
      return 0;
    }
    if (claim == SingleInstance::Claim::unanswered) {
      // Two hosts would contend for the port, the displays and the device.
      const std::string owner = instance->ownerPid() > 0
                                    ? "process " + std::to_string(instance->ownerPid())
                                    : "a process whose id is unknown";
      std::cerr << "zyno-vivador: a host already runs in this session (" << owner
                << ", found over the " << instance->via()
                << ") but does not answer; not starting a second one\n";
      return 1;
    }
  }

  int code = 0;
  {
    std::unique_ptr<LinuxPlatform> platform;
    try {
      platform = std::make_unique<LinuxPlatform>(display);
    } catch (const Error& e) {
      std::cerr << "zyno-vivador: " << e.description << "\n";
      return 1;
    }
    auto controller = HostController::create(platform->host());
    // The channel opens before the block is printed: whoever sees the block
    // can already ask for it with --show-pairing.
    auto pairing = std::make_unique<PairingChannel>(!desktop, [weak = std::weak_ptr(controller)] {
      std::ostringstream block;
      if (auto c = weak.lock()) TerminalPairing(c, block).printPairing();
      return block.str();
    });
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
      // The desktop's screen-sharing dialog opens after the host's own
      // windows, so above them: opened first, they would cover it and the
      // person would not see the question the host waits for.
      face = std::make_unique<DesktopFace>(controller, platform->host(), *instance, actions,
                                           [&platform] { platform->askToShare(); });
    } else {
      platform->askToShare();
    }
    StopSignals stop([](int) { QCoreApplication::quit(); });
    code = app->exec();

    face.reset();
    pairing.reset();
    terminal.reset();
    controller.reset();
    platform->shutdown();
  }
  app.reset();
  if (display.privateServer) display.privateServer->stop();
  return code;
}
