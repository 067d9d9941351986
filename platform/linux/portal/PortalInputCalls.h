// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The RemoteDesktop.Notify* calls of a granted session, sent one at a time.
// The frontend handles each call on a thread of its own, so two calls in
// flight may reach the desktop swapped (a release before its press). It
// passes a call on before it answers it: waiting for each answer keeps the
// order. A refusal is logged once; the calls after it are still sent.
//
// Threads: the portal thread only (`thread`'s).

#include <deque>
#include <functional>
#include <string>

#include "platform/linux/portal/PortalBus.h"
#include "platform/linux/portal/PortalThread.h"

namespace zyno {

class PortalInputCalls {
 public:
  using Append = std::function<void(sd_bus_message*)>;

  PortalInputCalls(sd_bus* bus, PortalThread& thread) : bus_(bus), thread_(thread) {}

  // Queues `method` on the session `sessionPath`: `options` appends the
  // entries of its a{sv}, `arguments` what follows it.
  void call(const std::string& sessionPath, const char* method, const Append& arguments,
            const Append& options);

 private:
  void sendNext();
  static int onAnswered(sd_bus_message* m, void* userdata, sd_bus_error*);

  sd_bus* const bus_;
  PortalThread& thread_;
  // Calls not yet sent, and the one awaiting its answer.
  std::deque<dbus::MessagePtr> queued_;
  bool inFlight_ = false;
  bool refusalLogged_ = false;
  dbus::SlotPtr pending_;
};

}  // namespace zyno
