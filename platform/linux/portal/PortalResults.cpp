// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/portal/PortalResults.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>

namespace zyno {

namespace {

// One stream's properties: a{sv} with id, position, size, source_type.
bool readStreamProperties(sd_bus_message* m, PortalStream& stream) {
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return false;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read_basic(m, 's', &key) < 0 || !key) return false;
    int r = 0;
    if (std::strcmp(key, "id") == 0) {
      const char* id = nullptr;
      r = sd_bus_message_read(m, "v", "s", &id);
      if (r >= 0 && id) stream.id = id;
    } else if (std::strcmp(key, "position") == 0) {
      r = sd_bus_message_read(m, "v", "(ii)", &stream.x, &stream.y);
      if (r >= 0) stream.hasPosition = true;
    } else if (std::strcmp(key, "size") == 0) {
      r = sd_bus_message_read(m, "v", "(ii)", &stream.width, &stream.height);
    } else if (std::strcmp(key, "source_type") == 0) {
      r = sd_bus_message_read(m, "v", "u", &stream.sourceType);
    } else {
      r = sd_bus_message_skip(m, "v");
    }
    if (r < 0) return false;
    sd_bus_message_exit_container(m);
  }
  return sd_bus_message_exit_container(m) >= 0;
}

// The value of "streams": a(ua{sv}) in its variant.
int readStreams(sd_bus_message* m, std::vector<PortalStream>& streams) {
  int r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "(ua{sv})");
  while (r >= 0 && sd_bus_message_enter_container(m, 'r', "ua{sv}") > 0) {
    PortalStream stream;
    if (sd_bus_message_read_basic(m, 'u', &stream.nodeId) < 0 || !readStreamProperties(m, stream)) {
      return -EBADMSG;
    }
    sd_bus_message_exit_container(m);
    streams.push_back(std::move(stream));
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_exit_container(m);
  return r;
}

}  // namespace

std::optional<PortalResults> readPortalResults(sd_bus_message* m) {
  PortalResults out;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return std::nullopt;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read_basic(m, 's', &key) < 0 || !key) return std::nullopt;
    int r = 0;
    if (std::strcmp(key, "session_handle") == 0) {
      const char* handle = nullptr;
      // Documented as "s"; some portals send an object path.
      const char* contents = nullptr;
      sd_bus_message_peek_type(m, nullptr, &contents);
      r = sd_bus_message_read(m, "v", contents && contents[0] == 'o' ? "o" : "s", &handle);
      if (r >= 0 && handle) out.sessionHandle = handle;
    } else if (std::strcmp(key, "devices") == 0) {
      uint32_t devices = 0;
      r = sd_bus_message_read(m, "v", "u", &devices);
      if (r >= 0) out.devices = devices;
    } else if (std::strcmp(key, "restore_token") == 0) {
      const char* token = nullptr;
      r = sd_bus_message_read(m, "v", "s", &token);
      if (r >= 0 && token) out.restoreToken = token;
    } else if (std::strcmp(key, "streams") == 0) {
      std::vector<PortalStream> streams;
      r = readStreams(m, streams);
      if (r >= 0) out.streams = std::move(streams);
    } else {
      r = sd_bus_message_skip(m, "v");
    }
    if (r < 0) return std::nullopt;
    sd_bus_message_exit_container(m);
  }
  if (sd_bus_message_exit_container(m) < 0) return std::nullopt;
  return out;
}

}  // namespace zyno
