// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A headless sway of a test's own: sway refuses to run as root, so it runs as
// an unprivileged user made once for the tests ("zyno-wayland"), with a
// runtime folder of its own (removed afterwards), the headless backend and
// the pixman renderer, no input devices and no XWayland. Stopped by its
// process id; it also dies with the test process.
//
// The test process (root) reaches it by the absolute path of its socket,
// which is what WAYLAND_DISPLAY or the backends' `socket` arguments take.

#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace zyno::test {

class HeadlessSway {
 public:
  // Starts sway with one output "HEADLESS-1" of `width` x `height` and waits
  // up to 10 s for its sockets. Throws std::runtime_error when it does not come
  // up (its log is in the message).
  HeadlessSway(int width = 1280, int height = 720);
  ~HeadlessSway();
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;

  // The Wayland socket's absolute path.
  std::string socket() const { return socket_; }
  // Runs swaymsg against this sway; returns its exit code, output in `output`.
  int swaymsg(std::vector<std::string> args, std::string* output = nullptr) const;
  // The environment a Wayland client of this sway needs.
  std::map<std::string, std::string> clientEnv() const;
  pid_t pid() const { return sway_->pid(); }
  std::string log() const { return sway_->output() + sway_->errors(); }

 private:
  TempDir dir_;
  std::string socket_;
  std::string ipcSocket_;
  std::unique_ptr<Child> sway_;
};

// The test Wayland client (tests/support/WaylandTestClient.cpp): one window
// painted in four quadrants (top left, top right, bottom left, bottom right)
// of the given colours (0xRRGGBB), repainted with the next four on SIGUSR1;
// it prints "ready W H" once its first picture is committed and one line per
// input event it receives (see the client's source for the lines).
class WaylandTestClient {
 public:
  WaylandTestClient(const HeadlessSway& sway, std::vector<uint32_t> colours);
  // Waits up to `timeoutSeconds` for a line of output beginning with
  // `prefix`, after the first `skip` such lines; returns it, or "" on time-out.
  std::string waitForLine(const std::string& prefix, double timeoutSeconds, int skip = 0) const;
  std::vector<std::string> lines() const;
  void nextColours();
  Child& process() { return child_; }

 private:
  Child child_;
};

}  // namespace zyno::test
