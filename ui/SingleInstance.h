// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One host per user session. The first start owns the session-bus name
// com.zynovivador.Host; where there is no session bus, a lock file and a
// local socket under $XDG_RUNTIME_DIR stand in for it. A later start finds
// the owner, asks it to bring its panel up, and should then exit; when the
// owner does not answer, the later start says so and exits too, rather than
// run a second host beside it.
//
// The channel itself, and its checks of callers, peers and folders, is the
// platform's LocalService; this is the policy of the one host: which names,
// the show request, and the order of owning and asking.
//
// Main thread, with the Qt application made. The owner keeps the object for
// the whole run; `onShow` runs on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/LocalService.h"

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

  // The channel a later start reaches the first through.
  static LocalService::Policy policy();

  explicit SingleInstance(const LocalServiceMaker& makeService);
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
  std::optional<Claim> claimOnBus();
  std::optional<Claim> claimWithSocket();

  std::unique_ptr<LocalService> service_;
  std::string via_;
  long long ownerPid_ = 0;
};

}  // namespace zyno
