// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/PortalBus.h"

#include <cstring>

namespace zyno::portal {

namespace {

void appendEntry(sd_bus_message* m, const char* key, char type, const void* value) {
  const char contents[2] = {type, 0};
  sd_bus_message_open_container(m, 'e', "sv");
  sd_bus_message_append_basic(m, 's', key);
  sd_bus_message_open_container(m, 'v', contents);
  sd_bus_message_append_basic(m, type, value);
  sd_bus_message_close_container(m);
  sd_bus_message_close_container(m);
}

// A property of type "u" of the portal.
std::optional<uint32_t> property(sd_bus* bus, const char* interface, const char* name,
                                 uint64_t timeoutUsec, std::string* why) {
  MessagePtr m = newCall(bus, "org.freedesktop.DBus.Properties", "Get");
  if (!m) return std::nullopt;
  sd_bus_message_append(m.get(), "ss", interface, name);
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  std::optional<uint32_t> value;
  const int r = sd_bus_call(bus, m.get(), timeoutUsec, &error, &reply);
  if (r >= 0) {
    uint32_t v = 0;
    const int read = sd_bus_message_read(reply, "v", "u", &v);
    if (read >= 0) {
      value = v;
    } else if (why) {
      *why = std::strerror(-read);
    }
    sd_bus_message_unref(reply);
  } else if (why) {
    *why = errorText(&error, r);
  }
  sd_bus_error_free(&error);
  return value;
}

}  // namespace

void appendString(sd_bus_message* m, const char* key, const std::string& value) {
  appendEntry(m, key, 's', value.c_str());
}

void appendU32(sd_bus_message* m, const char* key, uint32_t value) {
  appendEntry(m, key, 'u', &value);
}

void appendBool(sd_bus_message* m, const char* key, bool value) {
  int v = value ? 1 : 0;
  appendEntry(m, key, 'b', &v);
}

std::string errorText(const sd_bus_error* error, int r) {
  if (error && error->message) return error->message;
  if (error && error->name) return error->name;
  return r != 0 ? std::strerror(r < 0 ? -r : r) : "error";
}

dbus::BusPtr openBus(const std::string& address, int& r) {
  sd_bus* raw = nullptr;
  if (address.empty()) {
    r = sd_bus_open_user(&raw);
    return dbus::BusPtr(r >= 0 ? raw : nullptr);
  }
  if ((r = sd_bus_new(&raw)) < 0) return nullptr;
  dbus::BusPtr bus(raw);
  if ((r = sd_bus_set_address(bus.get(), address.c_str())) < 0 ||
      (r = sd_bus_set_bus_client(bus.get(), 1)) < 0 || (r = sd_bus_start(bus.get())) < 0) {
    return nullptr;
  }
  return bus;
}

MessagePtr newCall(sd_bus* bus, const char* interface, const char* method, const char* path) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, kPortal, path ? path : kPortalPath, interface,
                                     method) < 0) {
    return nullptr;
  }
  return MessagePtr(raw);
}

PortalOffer readOffer(sd_bus* bus, uint64_t timeoutUsec) {
  PortalOffer offer;
  offer.version = property(bus, kRemoteDesktop, "version", timeoutUsec, &offer.why);
  if (!offer.version) return offer;
  offer.sourceTypes = property(bus, kScreenCast, "AvailableSourceTypes", timeoutUsec, nullptr);
  offer.cursorModes = property(bus, kScreenCast, "AvailableCursorModes", timeoutUsec, nullptr);
  return offer;
}

}  // namespace zyno::portal
