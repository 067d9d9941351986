// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/PortalInputCalls.h"

#include "base/Log.h"

namespace zyno {

using dbus::MessagePtr;

void PortalInputCalls::call(const std::string& sessionPath, const char* method,
                            const Append& arguments, const Append& options) {
  ZYNO_DCHECK_OWNED(thread_.owned());
  MessagePtr m = portal::newCall(bus_, portal::kRemoteDesktop, method);
  if (!m) return;
  // The append order is the call's signature: session path, options dictionary, then the
  // arguments. The dictionary is written even when there are no options, since the portal expects
  // it in that place.
  sd_bus_message_append(m.get(), "o", sessionPath.c_str());
  dbus::appendDict(m.get(), [&](sd_bus_message* dict) {
    if (options) options(dict);
  });
  arguments(m.get());
  queued_.push_back(std::move(m));
  if (!inFlight_) sendNext();
}

void PortalInputCalls::sendNext() {
  while (!queued_.empty()) {
    MessagePtr m = std::move(queued_.front());
    queued_.pop_front();
    sd_bus_slot* slot = nullptr;
    // A call that cannot be sent is dropped and the next one tried, so one failure does not stall
    // the queue. The timeout 0 means sd-bus's default; running out of it also arrives in
    // onAnswered(), as an error.
    if (sd_bus_call_async(bus_, &slot, m.get(), &PortalInputCalls::onAnswered, this, 0) >= 0) {
      pending_.reset(slot);
      inFlight_ = true;
      return;
    }
  }
  inFlight_ = false;
}

int PortalInputCalls::onAnswered(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<PortalInputCalls*>(userdata);
  ZYNO_DCHECK_OWNED(self->thread_.owned());
  // The answered call's slot is handed over before sendNext(), which puts the next call's slot in
  // pending_. This callback still runs from the old one.
  self->thread_.retire(std::move(self->pending_));
  const sd_bus_error* e = sd_bus_message_get_error(m);
  if (e && !self->refusalLogged_) {
    self->refusalLogged_ = true;
    log("Zyno: the desktop portal refused input (" + dbus::errorText(e) + ")");
  }
  self->sendNext();
  return 0;
}

}  // namespace zyno
