// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waiting on something outside the test's own clock: a child process or a
// desktop of the test's own, which no virtual time drives.

#include <chrono>
#include <functional>
#include <thread>

namespace zyno::test {

// Whether `done` holds within `limit`, asked every 20 ms and once more at
// the end.
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace zyno::test
