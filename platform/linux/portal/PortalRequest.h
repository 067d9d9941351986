// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One request method of the portal and its answer: the call carries a
// handle_token, and the Request object's Response signal is subscribed
// before the call is sent, since the Response may come before the reply.
// Portals older than the handle_token convention reply with another path,
// which is then listened on instead. Only the portal's own Response is
// taken; one forged by another connection is ignored.
//
// One request runs at a time: send() replaces the last one's subscription.
//
// Threads: the portal thread only (`thread`'s); the callbacks run there.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/linux/portal/PortalBus.h"
#include "platform/linux/portal/PortalResults.h"
#include "platform/linux/portal/PortalThread.h"

namespace zyno {

class PortalRequest {
 public:
  using Append = std::function<void(sd_bus_message*)>;
  // The response code (0 granted, 1 cancelled, 2 other) and its results.
  using OnAnswer = std::function<void(uint32_t response, const PortalResults& results)>;
  // No answer will come: why, for the log.
  using OnFailure = std::function<void(const std::string& why)>;

  PortalRequest(sd_bus* bus, PortalThread& thread, OnAnswer onAnswer, OnFailure onFailure);

  // Calls `interface`.`method`: `arguments` appends what comes before the
  // options, `options` the entries besides handle_token. A failure to send
  // is told to onFailure before this returns.
  void send(const char* interface, const char* method, const Append& options,
            const Append& arguments = {});
  // Stops waiting for the answer of the request that runs, if any.
  void cancel();

 private:
  bool listen(const std::string& path);
  static int onReply(sd_bus_message* m, void* userdata, sd_bus_error*);
  static int onResponse(sd_bus_message* m, void* userdata, sd_bus_error*);

  sd_bus* const bus_;
  PortalThread& thread_;
  const OnAnswer onAnswer_;
  const OnFailure onFailure_;
  // The connection's unique name as the portal writes it in its paths.
  std::string sender_;
  uint64_t tokens_ = 0;
  std::string path_;
  dbus::SlotPtr responseMatch_;
  dbus::SlotPtr pendingCall_;
};

}  // namespace zyno
