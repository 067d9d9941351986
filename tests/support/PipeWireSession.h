// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A PipeWire daemon and WirePlumber of a test's own: both run (as root is
// fine) in a runtime folder of their own, with HOME and the XDG folders
// pointed there and a private session bus, so the machine's or the user's
// PipeWire is never touched. Stopped by their process ids; they also die
// with the test process.
//
// Clients reach the daemon by the absolute path of its socket (socket(), a
// PipeWireSource's remoteName, or PIPEWIRE_REMOTE in clientEnv()).

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

namespace zyno::test {

class PipeWireSession {
 public:
  // Starts the bus, the daemon and WirePlumber and waits up to 10 s for the
  // daemon's socket and WirePlumber's connection to it. Throws
  // std::runtime_error when they do not come up (their logs in the message).
  PipeWireSession();
  ~PipeWireSession();
  PipeWireSession(const PipeWireSession&) = delete;
  PipeWireSession& operator=(const PipeWireSession&) = delete;

  // The daemon's socket, an absolute path.
  std::string socket() const { return (runtimeDir() / "pipewire-0").string(); }
  const std::filesystem::path& runtimeDir() const { return dir_.path(); }
  std::string busAddress() const { return bus_->address(); }
  // What a client process of this daemon needs (XDG_RUNTIME_DIR,
  // PIPEWIRE_RUNTIME_DIR, PIPEWIRE_REMOTE, DBUS_SESSION_BUS_ADDRESS).
  std::map<std::string, std::string> clientEnv() const;
  // A new connection to the daemon's socket, as the portal's
  // OpenPipeWireRemote hands one out; the caller closes it. -1 on failure.
  int connect() const;
  // Runs pw-cli against this daemon; returns its exit code.
  int pwCli(std::vector<std::string> args, std::string* output = nullptr) const;
  std::string log() const;
  // Ends the daemon (and WirePlumber), as a crash would: clients lose their
  // connection.
  void stopDaemon();

 private:
  TempDir dir_;
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<Child> pipewire_;
  std::unique_ptr<Child> wireplumber_;
};

}  // namespace zyno::test
