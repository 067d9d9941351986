// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A desktop-portal backend of a test's own and the real portal frontend in
// front of it, on a bus of the test's own.
//
// The backend owns `org.freedesktop.impl.portal.desktop.zynotest` and
// implements org.freedesktop.impl.portal.ScreenCast and RemoteDesktop (with
// their Session objects) as a desktop would whose user answers every dialog
// the way the test says: it grants or refuses each step, hands out the
// streams the test names (PipeWire node ids of the test's painters), keeps a
// restore token for sessions that ask to persist, and records every call it
// receives with its options and arguments, the Notify* input calls among
// them. It can end its sessions, as a desktop does when the user revokes
// the sharing.
//
// With Policy::mutterBus set it is a bridge to a headless mutter instead, as
// GNOME's own backend is, but with every dialog granted at once: Start
// creates a org.gnome.Mutter.RemoteDesktop session and a ScreenCast session
// linked to it, records the monitor Policy::mutterConnector with the cursor
// mode the frontend asked for, starts the remote desktop session and answers
// with mutter's stream (node id, position, size) in place of
// Policy::streams; each Notify* call is recorded and also sent on to the
// mutter session (NotifyPointerMotionAbsolute names mutter's stream object
// for the node). A forward mutter refuses is recorded as a "Mutter.error"
// call ("<method>: <message>"), a Start that fails as one too (and is
// answered "other"). Closing the portal session stops mutter's; mutter
// closing its session closes the portal session (a "Mutter.Closed" call).
//
// TestPortalFrontend runs /usr/libexec/xdg-desktop-portal on the bus with a
// portal folder of its own (XDG_DESKTOP_PORTAL_DIR) that names only this
// backend (XDG_CURRENT_DESKTOP=zynotest).
//
// Threads: the backend serves on a thread of its own; every call from any
// other thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace zyno::test {

class TestPortalBackend {
 public:
  static constexpr const char* busName = "org.freedesktop.impl.portal.desktop.zynotest";

  struct Stream {
    uint32_t nodeId = 0;
    std::string id;  // empty: none sent
    bool hasPosition = true;
    int x = 0, y = 0, width = 0, height = 0;
    uint32_t sourceType = 1;
  };
  // The user's answers (0 granted, 1 cancelled, 2 other) and what the
  // desktop offers.
  struct Policy {
    uint32_t createSession = 0;
    uint32_t selectDevices = 0;
    uint32_t selectSources = 0;
    uint32_t start = 0;
    uint32_t devices = 3;  // keyboard | pointer, as granted
    std::vector<Stream> streams;
    uint32_t sourceTypes = 1 | 2;
    uint32_t cursorModes = 1 | 2 | 4;
    bool holdStart = false;  // Start is answered only at answerStart()
    // Bridge mode: the address of the bus mutter serves on ("" for none) and
    // the connector of the monitor to cast (mutter 43's first virtual one).
    std::string mutterBus;
    std::string mutterConnector = "Meta-0";
  };
  // One call: "CreateSession", "SelectSources", "NotifyPointerButton",
  // "Session.Close", ...; options as "key=value" sorted and joined by ",";
  // the arguments after the options, space-separated.
  struct Call {
    std::string method;
    std::string options;
    std::string args;
  };

  // Connects to the bus at `busAddress`, owns the name and serves.
  // Throws std::runtime_error.
  TestPortalBackend(const std::string& busAddress, Policy policy);
  ~TestPortalBackend();
  TestPortalBackend(const TestPortalBackend&) = delete;
  TestPortalBackend& operator=(const TestPortalBackend&) = delete;

  void setPolicy(Policy policy);
  // The folder with the .portal file, for the frontend.
  const std::filesystem::path& portalDir() const;

  std::vector<Call> calls() const;
  std::vector<Call> calls(const std::string& method) const;
  // Waits until `count` calls of `method` arrived.
  bool waitForCalls(const std::string& method, size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clearCalls();

  // Answers a Start held by Policy::holdStart. False when none is held.
  bool answerStart();
  // The object path of the held Start's request, which the frontend shares
  // with its client; empty when none is held.
  std::string heldRequest() const;
  // Ends every open session with the Session's Closed signal.
  void closeSessions();
  size_t openSessions() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class TestPortalFrontend {
 public:
  // Starts the frontend with `env` added (PipeWire's runtime folder, say) and
  // waits up to 10 s for org.freedesktop.portal.Desktop on the bus. Throws
  // std::runtime_error (with the frontend's output) when it does not come.
  TestPortalFrontend(const std::string& busAddress, const std::filesystem::path& portalDir,
                     std::map<std::string, std::string> env = {});
  ~TestPortalFrontend();
  std::string log() const;
  pid_t pid() const { return child_->pid(); }

 private:
  std::string busAddress_;
  std::unique_ptr<Child> child_;
};

// Whether `name` has an owner on the bus at `busAddress` (or, with `owned`
// false, none), waiting up to `timeoutSeconds` for it to be so.
bool waitForBusName(const std::string& busAddress, const std::string& name, double timeoutSeconds,
                    bool owned = true);

}  // namespace zyno::test
