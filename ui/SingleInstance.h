// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One host per user session. The first start owns the session-bus name
// com.zynovivador.Host; where there is no session bus, a lock file and a
// local socket under $XDG_RUNTIME_DIR stand in for it. A later start finds
// the owner, asks it to bring its panel up, and should then exit; when the
// owner does not answer, the later start says so and exits too, rather than
// run a second host beside it.
//
// Only a process of the same user may ask: the bus caller's user and the
// socket peer's credentials are checked. The socket is used only in a
// runtime folder of this user's alone.
//
// Main thread, with the Qt application made. The owner keeps the object for
// the whole run; `onShow` runs on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;
class QLockFile;

namespace zyno {

class SingleInstance {
 public:
  static constexpr const char* kServiceName = "com.zynovivador.Host";
  static constexpr const char* kObjectPath = "/com/zynovivador/Host";
  static constexpr const char* kShowMethod = "ShowPanel";

  enum class Claim {
    first,       // this process is the one host; the name or socket is ours
    handedOver,  // another host runs and was asked to show its panel
    alone,       // neither a session bus nor a usable runtime folder: no check made
    unanswered,  // another host holds the name or the lock but did not answer
  };

  // $XDG_RUNTIME_DIR, and why it may not hold the local sockets ("" when it
  // may; `path` is empty when there is none).
  struct RuntimeFolder {
    std::string path;
    std::string problem;
  };
  static RuntimeFolder runtimeFolder();

  // A session bus the caller finds as well as the host: one named in the
  // environment, or the user bus in a safe runtime folder; never one libdbus
  // would launch for the X display just for this call (a private one would
  // be this process's alone, and would outlive it).
  static bool sessionBusNamed();

  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Claim claim();
  // How the claim was made: "session bus", "socket" or "" before or without one.
  const std::string& via() const { return via_; }
  // The process id of the host that did not answer (unanswered), 0 when unknown.
  long long ownerPid() const { return ownerPid_; }
  void setOnShow(std::function<void()> onShow);

 private:
  struct BusObject;
  std::optional<Claim> claimOnBus();
  std::optional<Claim> claimWithSocket();

  std::string via_;
  long long ownerPid_ = 0;
  std::shared_ptr<std::function<void()>> onShow_;
  std::unique_ptr<BusObject> busObject_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace zyno
