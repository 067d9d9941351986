// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One host per user session. The first start owns the session-bus name
// com.zynovivador.Host; where there is no session bus, a lock file and a
// local socket under $XDG_RUNTIME_DIR stand in for it. A later start finds
// the owner, asks it to bring its panel up, and should then exit.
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
    alone,       // neither a session bus nor a runtime folder: no check made
  };

  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Claim claim();
  // How the claim was made: "session bus", "socket" or "" before or without one.
  const std::string& via() const { return via_; }
  void setOnShow(std::function<void()> onShow);

 private:
  struct BusObject;
  std::optional<Claim> claimOnBus();
  std::optional<Claim> claimWithSocket();

  std::string via_;
  std::shared_ptr<std::function<void()>> onShow_;
  std::unique_ptr<BusObject> busObject_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace zyno
