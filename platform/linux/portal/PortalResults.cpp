// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/PortalResults.h"

#include <systemd/sd-bus.h>

#include <cerrno>

#include "platform/linux/dbus/SdBus.h"

namespace zyno {

namespace {

// Reads the variant at the read position into `out` when it holds a `T`;
// -EBADMSG when it holds anything else.
template <typename T>
int readInto(sd_bus_message* m, T& out) {
  auto value = dbus::readVariant<T>(m);
  if (!value) return -EBADMSG;
  out = std::move(*value);
  return 0;
}

// An "s" alone: the portal documents ids and tokens as strings, so an
// object path there is not taken for one.
int readString(sd_bus_message* m, std::optional<std::string>& out) {
  const char* value = nullptr;
  const int r = sd_bus_message_read(m, "v", "s", &value);
  if (r >= 0 && value) out = value;
  return r;
}

// One stream's properties: a{sv} with id, position, size, source_type.
int readStreamProperties(sd_bus_message* m, PortalStream& stream) {
  return dbus::readDict(m, [&](std::string_view key) {
    if (key == "id") {
      std::optional<std::string> id;
      const int r = readString(m, id);
      if (id) stream.id = *id;
      return r;
    }
    if (key == "position") {
      const int r = sd_bus_message_read(m, "v", "(ii)", &stream.x, &stream.y);
      if (r >= 0) stream.hasPosition = true;
      return r;
    }
    if (key == "size") return sd_bus_message_read(m, "v", "(ii)", &stream.width, &stream.height);
    if (key == "source_type") return readInto(m, stream.sourceType);
    return 0;
  });
}

// The value of "streams": a(ua{sv}) in its variant.
int readStreams(sd_bus_message* m, std::vector<PortalStream>& streams) {
  int r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(ua{sv})");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "ua{sv}")) > 0) {
    PortalStream stream;
    if ((r = sd_bus_message_read_basic(m, 'u', &stream.nodeId)) < 0 ||
        (r = readStreamProperties(m, stream)) < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
      return r;
    }
    streams.push_back(std::move(stream));
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_exit_container(m);
  return r;
}

}  // namespace

std::optional<PortalResults> readPortalResults(sd_bus_message* m) {
  PortalResults out;
  const int r = dbus::readDict(m, [&](std::string_view key) {
    if (key == "session_handle") {
      // Documented as "s"; some portals send an object path.
      std::string handle;
      const int read = readInto(m, handle);
      if (read >= 0) out.sessionHandle = std::move(handle);
      return read;
    }
    if (key == "devices") {
      uint32_t devices = 0;
      const int read = readInto(m, devices);
      if (read >= 0) out.devices = devices;
      return read;
    }
    if (key == "restore_token") return readString(m, out.restoreToken);
    if (key == "streams") {
      std::vector<PortalStream> streams;
      const int read = readStreams(m, streams);
      if (read >= 0) out.streams = std::move(streams);
      return read;
    }
    return 0;
  });
  if (r < 0) return std::nullopt;
  return out;
}

}  // namespace zyno
