// SPDX-License-Identifier: GPL-3.0-or-later
// zyno-headless-desktop: a headless Wayland desktop of the tests' own
// (HeadlessSway, HeadlessMutter), for runs of the host outside the test
// programs (bench/e2e/run), so both start their desktops the same way.
//
//   zyno-headless-desktop sway|mutter [--size WxH]
//
// Once the desktop is up it prints what a client of it needs, one NAME=VALUE
// line each (WAYLAND_DISPLAY, XDG_RUNTIME_DIR; for mutter also the private
// session bus and PipeWire: DBUS_SESSION_BUS_ADDRESS, PIPEWIRE_REMOTE,
// PIPEWIRE_RUNTIME_DIR), then "ready", and keeps it until SIGTERM or SIGINT;
// then it stops what it started and removes its folders. The default size is
// 1920x1080. Exit status 0 after a signal, 1 when the desktop does not start,
// 2 on wrong arguments.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/HeadlessMutter.h"
#include "tests/support/HeadlessSway.h"

namespace {

volatile std::sig_atomic_t stopWanted = 0;

int usage() {
  std::fprintf(stderr, "usage: zyno-headless-desktop sway|mutter [--size WxH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string kind = argv[1];
  int width = 1920;
  int height = 1080;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg != "--size" || i + 1 >= argc || std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 ||
        width <= 0 || height <= 0) {
      return usage();
    }
  }
  if (kind != "sway" && kind != "mutter") return usage();

  // Not blocked and waited for: the desktop's programs would inherit the
  // blocked mask and ignore the SIGTERM that ends them.
  std::signal(SIGTERM, [](int) { stopWanted = 1; });
  std::signal(SIGINT, [](int) { stopWanted = 1; });

  std::unique_ptr<zyno::test::HeadlessSway> sway;
  std::unique_ptr<zyno::test::HeadlessMutter> mutter;
  std::map<std::string, std::string> env;
  try {
    if (kind == "sway") {
      sway = std::make_unique<zyno::test::HeadlessSway>(width, height);
      env = sway->clientEnv();
    } else {
      mutter = std::make_unique<zyno::test::HeadlessMutter>(width, height);
      env = mutter->pipewire().clientEnv();
      for (const auto& [name, value] : mutter->clientEnv()) env[name] = value;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zyno-headless-desktop: %s\n", e.what());
    return 1;
  }
  for (const auto& [name, value] : env) std::printf("%s=%s\n", name.c_str(), value.c_str());
  std::printf("ready\n");
  std::fflush(stdout);

  while (!stopWanted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  mutter.reset();
  sway.reset();
  return 0;
}
