// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/PrivateXorg.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zyno::test {

namespace {

// One screen of 1920x1080 on DUMMY0; the virtual size leaves room to grow.
constexpr const char* kConfig = R"(Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5-1000
  VertRefresh 5-200
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080"
    Virtual 5120 2160
  EndSubSection
EndSection
)";

}  // namespace

PrivateXorg::PrivateXorg() {
  auto config = dir_.path() / "xorg.conf";
  std::ofstream(config) << kConfig;
  auto configDir = dir_.path() / "xorg.conf.d";
  std::filesystem::create_directories(configDir);
  // -displayfd 1: the display number arrives on standard output, which the
  // child's record keeps.
  server_ = std::make_unique<Child>(std::vector<std::string>{
      "Xorg", "-config", config.string(), "-configdir", configDir.string(), "-logfile",
      (dir_.path() / "log").string(), "-auth", cookie_.serverFile(), "-noreset", "-nolisten", "tcp",
      "-novtswitch", "-displayfd", "1"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    std::string out = server_->output();
    if (auto end = out.find('\n'); end != std::string::npos) {
      // Built with insert rather than `":" + out.substr(...)` or append,
      // which GCC 12 at -O3 wrongly reports as an overlapping memcpy
      // (-Werror=restrict).
      display_ = out.substr(0, end);
      display_.insert(display_.begin(), ':');
      cookie_.admit(display_);
      break;
    }
    if (!server_->running() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("Xorg did not start: " + server_->errors() + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PrivateXorg::~PrivateXorg() { server_.reset(); }

std::string PrivateXorg::log() const {
  std::ifstream in(dir_.path() / "log");
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

}  // namespace zyno::test
