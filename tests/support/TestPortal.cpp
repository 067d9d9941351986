// SPDX-License-Identifier: GPL-3.0-or-later
// zyno-test-portal: the desktop portal of a headless mutter session, for
// runs of the real host outside the test programs (bench/e2e/run). It serves
// the test portal backend in its mutter bridge mode (every request granted at
// once, streams and input through mutter's own ScreenCast and RemoteDesktop
// services) and runs the real frontend, /usr/libexec/xdg-desktop-portal, in
// front of it, until it gets SIGTERM or SIGINT.
//
//   zyno-test-portal --bus ADDRESS [--mutter-bus ADDRESS] [--connector NAME]
//
//   --bus         the session bus the host uses (its DBUS_SESSION_BUS_ADDRESS);
//                 the frontend and the backend own their names there
//   --mutter-bus  the bus mutter serves org.gnome.Mutter.ScreenCast and
//                 RemoteDesktop on; the same as --bus when left out
//   --connector   the monitor to cast; "Meta-0", mutter 43's first virtual
//                 monitor (--virtual-monitor WxH), when left out
//
// The frontend inherits this program's environment: PIPEWIRE_RUNTIME_DIR (or
// PIPEWIRE_REMOTE) must reach mutter's PipeWire daemon, since the frontend
// hands the host its PipeWire connection. Once both serve, it prints
// "zyno-test-portal: ready" on standard output; at the end it prints the
// backend's call log, one "call METHOD OPTIONS ARGS" line per call, and the
// frontend's output on standard error. Exit status 0 after a signal, 1 when
// it cannot start, 2 on wrong arguments.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/TestPortalBackend.h"

namespace {

volatile std::sig_atomic_t stopWanted = 0;

int usage() {
  std::fprintf(stderr,
               "usage: zyno-test-portal --bus ADDRESS [--mutter-bus ADDRESS] [--connector NAME]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bus, mutterBus, connector = "Meta-0";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--bus") {
      bus = argv[++i];
    } else if (arg == "--mutter-bus") {
      mutterBus = argv[++i];
    } else if (arg == "--connector") {
      connector = argv[++i];
    } else {
      return usage();
    }
  }
  if (bus.empty()) return usage();
  if (mutterBus.empty()) mutterBus = bus;

  // Not blocked and waited for: the frontend would inherit the blocked mask
  // and ignore the SIGTERM that ends it.
  std::signal(SIGTERM, [](int) { stopWanted = 1; });
  std::signal(SIGINT, [](int) { stopWanted = 1; });

  std::unique_ptr<zyno::test::TestPortalBackend> backend;
  std::unique_ptr<zyno::test::TestPortalFrontend> frontend;
  try {
    zyno::test::TestPortalBackend::Policy policy;
    policy.mutterBus = mutterBus;
    policy.mutterConnector = connector;
    backend = std::make_unique<zyno::test::TestPortalBackend>(bus, policy);
    frontend = std::make_unique<zyno::test::TestPortalFrontend>(bus, backend->portalDir());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zyno-test-portal: %s\n", e.what());
    return 1;
  }
  std::printf("zyno-test-portal: ready\n");
  std::fflush(stdout);

  while (!stopWanted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const auto& call : backend->calls()) {
    std::printf("call %s %s %s\n", call.method.c_str(), call.options.c_str(), call.args.c_str());
  }
  std::fprintf(stderr, "%s", frontend->log().c_str());
  frontend.reset();
  backend.reset();
  return 0;
}
