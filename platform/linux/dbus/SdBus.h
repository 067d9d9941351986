// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// sd-bus made safe to hold: owners for connections, messages and slots, an
// error that frees itself and reads as a log line, calls that hand back an
// owned reply, and the a{sv} dictionaries every portal-style API passes.
// Header only, so a library that speaks D-Bus (the services, the portal, the
// tests' own peers) needs nothing but libsystemd.
//
// Nothing here keeps state: each function may be called on any thread that
// may use the bus it is given.

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace zyno::dbus {

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
// One bus connection; flushed and closed when dropped.
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// A match, an object or a pending call: dropping it removes it from its bus.
struct SlotUnref {
  void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotUnref>;

// What an error says, for a log line: the peer's message, else its error
// name, else the text of `r` (a negative sd-bus result); "error" when there
// is nothing at all.
inline std::string errorText(const sd_bus_error* error, int r = 0) {
  if (error && error->message && *error->message) return error->message;
  if (error && error->name && *error->name) return error->name;
  if (r < 0) return std::strerror(-r);
  return "error";
}

// The error of one call; freed when it goes. get() is what sd-bus fills.
class BusError {
 public:
  BusError() = default;
  ~BusError() { sd_bus_error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;

  sd_bus_error* get() { return &error_; }
  bool isSet() const { return sd_bus_error_is_set(&error_) != 0; }
  // The D-Bus error name ("org.freedesktop.DBus.Error.ServiceUnknown"), or empty.
  std::string_view name() const { return error_.name ? error_.name : ""; }
  std::string message(int r) const { return errorText(&error_, r); }

 private:
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// The system bus or the user's session bus; nothing when it cannot be reached.
inline BusPtr openBus(bool system) {
  sd_bus* bus = nullptr;
  if ((system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus)) < 0) return nullptr;
  return BusPtr(bus);
}

// The bus at `address` ("unix:path=..."), as a client that says Hello; the
// user's session bus when `address` is empty. Nothing when it cannot be
// reached, with the sd-bus result in `*result` when asked for.
inline BusPtr openBusAt(const std::string& address, int* result = nullptr) {
  int ignored = 0;
  int& r = result ? *result : ignored;
  sd_bus* raw = nullptr;
  if (address.empty()) {
    r = sd_bus_open_user(&raw);
    return BusPtr(r >= 0 ? raw : nullptr);
  }
  if ((r = sd_bus_new(&raw)) < 0) return nullptr;
  BusPtr bus(raw);
  if ((r = sd_bus_set_address(bus.get(), address.c_str())) < 0 ||
      (r = sd_bus_set_bus_client(bus.get(), 1)) < 0 || (r = sd_bus_start(bus.get())) < 0) {
    return nullptr;
  }
  return bus;
}

// A method call to fill and send; nothing when the bus refuses to make one.
inline MessagePtr newMethodCall(sd_bus* bus, const char* destination, const char* path,
                                const char* interface, const char* member) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member) < 0) {
    return nullptr;
  }
  return MessagePtr(raw);
}

// sd_bus_call_method with owners: blocks for the reply (sd-bus's default
// timeout), which lands in `*reply` when one is wanted. `args` are passed as
// sd_bus_message_append takes them, so only numbers and C strings.
template <typename... Args>
int callMethod(sd_bus* bus, const char* destination, const char* path, const char* interface,
               const char* member, BusError& error, MessagePtr* reply, const char* types,
               Args... args) {
  static_assert(((std::is_arithmetic_v<Args> || std::is_pointer_v<Args>)&&...),
                "sd-bus reads C varargs: pass numbers and C strings");
  sd_bus_message* raw = nullptr;
  const int r = sd_bus_call_method(bus, destination, path, interface, member, error.get(),
                                   reply ? &raw : nullptr, types, args...);
  if (reply) reply->reset(raw);
  return r;
}

// The descriptor at the read position ("h") as a duplicate of our own, since
// the message closes its copy when it goes; -1 when there is none.
inline int readFd(sd_bus_message* m) {
  int fd = -1;
  if (sd_bus_message_read_basic(m, 'h', &fd) < 0 || fd < 0) return -1;
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// Runs every callback the bus has input for without waiting; a negative
// result means the connection is gone and will stay quiet.
inline int processPending(sd_bus* bus) {
  int r;
  while ((r = sd_bus_process(bus, nullptr)) > 0) {
  }
  return r;
}

namespace detail {

template <typename T>
constexpr char basicType() {
  if constexpr (std::is_same_v<T, bool>) return 'b';
  if constexpr (std::is_same_v<T, uint8_t>) return 'y';
  if constexpr (std::is_same_v<T, int32_t>) return 'i';
  if constexpr (std::is_same_v<T, uint32_t>) return 'u';
  if constexpr (std::is_same_v<T, int64_t>) return 'x';
  if constexpr (std::is_same_v<T, uint64_t>) return 't';
  if constexpr (std::is_same_v<T, double>) return 'd';
  if constexpr (std::is_same_v<T, std::string>) return 's';
  return 0;
}

}  // namespace detail

// The variant at the read position when it holds a `T` (bool, uint8_t,
// int32_t, uint32_t, int64_t, uint64_t, double, or std::string for an "s"
// or an "o", which portals send interchangeably); otherwise nothing, with the
// variant left unread.
template <typename T>
std::optional<T> readVariant(sd_bus_message* m) {
  constexpr char wanted = detail::basicType<T>();
  static_assert(wanted != 0, "readVariant reads basic types only");
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || !contents ||
      contents[0] == 0 || contents[1] != 0) {
    return std::nullopt;
  }
  const bool fits = contents[0] == wanted || (wanted == 's' && contents[0] == 'o');
  if (!fits || sd_bus_message_enter_container(m, 'v', contents) <= 0) return std::nullopt;
  std::optional<T> out;
  if constexpr (std::is_same_v<T, std::string>) {
    const char* value = nullptr;
    if (sd_bus_message_read_basic(m, contents[0], &value) > 0 && value) out = value;
  } else if constexpr (std::is_same_v<T, bool>) {
    int value = 0;  // sd-bus reads a boolean as an int
    if (sd_bus_message_read_basic(m, 'b', &value) > 0) out = value != 0;
  } else {
    T value{};
    if (sd_bus_message_read_basic(m, wanted, &value) > 0) out = value;
  }
  if (sd_bus_message_exit_container(m) < 0) return std::nullopt;
  return out;
}

// Walks the a{sv} at the read position: `onEntry(key)` (a std::string_view)
// is called with the message at that entry's variant, which it may read
// (readVariant, sd_bus_message_read(m, "v", ...)) or leave; a variant left
// unread is skipped. `onEntry` returns void, or an int whose negative value
// stops the walk. Returns a negative result when the message holds no a{sv}
// there, breaks off inside it, or `onEntry` stops; the read position is then
// undefined.
template <typename OnEntry>
int readDict(sd_bus_message* m, OnEntry&& onEntry) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r <= 0) return r < 0 ? r : -ENXIO;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read_basic(m, 's', &key)) <= 0) return r < 0 ? r : -EBADMSG;
    if constexpr (std::is_void_v<decltype(onEntry(std::string_view()))>) {
      onEntry(std::string_view(key ? key : ""));
    } else if ((r = onEntry(std::string_view(key ? key : ""))) < 0) {
      return r;
    }
    char type = 0;
    if (sd_bus_message_peek_type(m, &type, nullptr) > 0 && type == 'v' &&
        (r = sd_bus_message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// One entry of an a{sv} being written: `key` and a variant of signature
// `type` holding `values`, as sd_bus_message_append takes them (a bool or an
// int for "b", a C string for "s" and "o", the members of a struct one by
// one). Returns the first negative sd-bus result, else a positive one.
template <typename... Values>
int appendEntry(sd_bus_message* m, const char* key, const char* type, Values... values) {
  static_assert(((std::is_arithmetic_v<Values> || std::is_pointer_v<Values>)&&...),
                "sd-bus reads C varargs: pass numbers and C strings");
  int r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0) r = sd_bus_message_append_basic(m, 's', key);
  if (r >= 0) r = sd_bus_message_open_container(m, 'v', type);
  if (r >= 0) r = sd_bus_message_append(m, type, values...);
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// An a{sv} whose entries `fill(m)` appends (with appendEntry); an empty one
// when it appends none. `fill` returns void, or an int whose negative value
// is returned as the result.
template <typename Fill>
int appendDict(sd_bus_message* m, Fill&& fill) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r < 0) return r;
  if constexpr (std::is_void_v<decltype(fill(m))>) {
    fill(m);
  } else if ((r = fill(m)) < 0) {
    return r;
  }
  return sd_bus_message_close_container(m);
}

// Whether `m` was sent by the connection that owns `name` at this moment;
// for the bus's own signals `name` is "org.freedesktop.DBus". A match rule on
// a well-known sender filters only broadcasts: a signal addressed to us
// directly is delivered whoever sent it, so every handler asks here. Makes
// a blocking call to the bus, which sd-bus allows inside a callback.
inline bool sentBy(sd_bus_message* m, const char* name) {
  const char* sender = sd_bus_message_get_sender(m);
  if (!sender || !name) return false;
  // The daemon stamps its own messages with its name, and no one else may.
  if (std::strcmp(name, "org.freedesktop.DBus") == 0) return std::strcmp(sender, name) == 0;
  BusError error;
  MessagePtr reply;
  if (callMethod(sd_bus_message_get_bus(m), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus", "GetNameOwner", error, &reply, "s", name) < 0) {
    return false;
  }
  const char* owner = nullptr;
  return sd_bus_message_read(reply.get(), "s", &owner) >= 0 && owner &&
         std::strcmp(owner, sender) == 0;
}

}  // namespace zyno::dbus
