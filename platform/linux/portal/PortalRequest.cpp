// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/PortalRequest.h"

#include <cstring>

namespace zyno {

using namespace portal;
using dbus::MessagePtr;

// The unique name stays the same for the life of the connection, so it is put into path form once
// here and reused for the request path in every send().
PortalRequest::PortalRequest(sd_bus* bus, PortalThread& thread, OnAnswer onAnswer,
                             OnFailure onFailure)
    : bus_(bus), thread_(thread), onAnswer_(std::move(onAnswer)), onFailure_(std::move(onFailure)) {
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus_, &unique) >= 0 && unique) {
    // ":1.42" becomes "1_42" in the portal's object paths.
    for (const char* c = unique[0] == ':' ? unique + 1 : unique; *c; ++c) {
      sender_ += *c == '.' ? '_' : *c;
    }
  }
}

void PortalRequest::send(const char* interface, const char* method, const Append& options,
                         const Append& arguments) {
  ZYNO_DCHECK_OWNED(thread_.owned());
  // The counter gives each request a path of its own, such as
  // /org/freedesktop/portal/desktop/request/1_42/zyno_1 and then .../zyno_2, so a late Response to
  // an earlier request does not match the newer one's subscription.
  const std::string token = "zyno_" + std::to_string(++tokens_);
  if (!listen("/org/freedesktop/portal/desktop/request/" + sender_ + "/" + token)) {
    onFailure_("could not listen for the answer");
    return;
  }
  MessagePtr m = newCall(bus_, interface, method);
  if (!m) {
    onFailure_("could not make the call");
    return;
  }
  if (arguments) arguments(m.get());
  dbus::appendDict(m.get(), [&](sd_bus_message* dict) {
    dbus::appendEntry(dict, "handle_token", "s", token.c_str());
    if (options) options(dict);
  });
  sd_bus_slot* slot = nullptr;
  const int r = sd_bus_call_async(bus_, &slot, m.get(), &PortalRequest::onReply, this, 0);
  if (r < 0) {
    onFailure_(std::strerror(-r));
    return;
  }
  // The callback gets a plain pointer to this object, and the slot is what keeps it registered, so
  // the slot must not outlive the object.
  pendingCall_.reset(slot);
}

void PortalRequest::cancel() {
  ZYNO_DCHECK_OWNED(thread_.owned());
  thread_.retire(std::move(responseMatch_));
  thread_.retire(std::move(pendingCall_));
}

bool PortalRequest::listen(const std::string& path) {
  thread_.retire(std::move(responseMatch_));
  sd_bus_slot* slot = nullptr;
  if (sd_bus_match_signal(bus_, &slot, kPortal, path.c_str(), kRequest, "Response",
                          &PortalRequest::onResponse, this) < 0) {
    return false;
  }
  responseMatch_.reset(slot);
  // Kept so that onReply() can compare it with the handle the portal replies with.
  path_ = path;
  return true;
}

int PortalRequest::onReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<PortalRequest*>(userdata);
  ZYNO_DCHECK_OWNED(self->thread_.owned());
  // Retired before any callback runs, since a callback may send the next request and fill
  // pendingCall_ anew.
  self->thread_.retire(std::move(self->pendingCall_));
  if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
    self->onFailure_(dbus::errorText(e));
    return 0;
  }
  const char* handle = nullptr;
  // When the handle equals the path chosen in send(), the subscription made there already stands
  // and nothing is to be done.
  if (sd_bus_message_read(m, "o", &handle) >= 0 && handle && self->path_ != handle) {
    if (!self->listen(handle)) self->onFailure_("could not listen for the answer");
  }
  return 0;
}

int PortalRequest::onResponse(sd_bus_message* m, void* userdata, sd_bus_error*) {
  // A forged answer addressed to us directly passes the match; it is
  // ignored and the portal's own is still awaited.
  if (!dbus::sentBy(m, kPortal)) return 0;
  auto* self = static_cast<PortalRequest*>(userdata);
  ZYNO_DCHECK_OWNED(self->thread_.owned());
  // Must come before onAnswer_, which may call send() from inside this handler: retiring
  // afterwards would drop the new request's subscription.
  self->thread_.retire(std::move(self->responseMatch_));
  uint32_t response = 2;
  std::optional<PortalResults> results;
  // The response code has to be read first, as it moves the read position on to the results.
  if (sd_bus_message_read_basic(m, 'u', &response) < 0 || !(results = readPortalResults(m))) {
    self->onFailure_("the answer could not be read");
    return 0;
  }
  self->onAnswer_(response, *results);
  return 0;
}

}  // namespace zyno
