// SPDX-License-Identifier: GPL-3.0-or-later
// What the session reads of a portal Response, from messages built here on a
// connection that reaches no bus daemon (one end of a socket pair): sealed
// and rewound, a message reads as if it had arrived.

#include "platform/linux/portal/PortalResults.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace zyno {
namespace {

class Messages {
 public:
  Messages() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer_ = fds[1];
    sd_bus* raw = nullptr;
    EXPECT_GE(sd_bus_new(&raw), 0);
    bus_.reset(raw);
    // The bus takes the descriptor; started, it makes messages (it never
    // gets past authentication, which nothing here needs).
    EXPECT_GE(sd_bus_set_fd(raw, fds[0], fds[0]), 0);
    EXPECT_GE(sd_bus_start(raw), 0);
  }
  ~Messages() { ::close(peer_); }

  // A Response-like signal whose body `body` appends, ready to read.
  std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> make(
      const std::function<void(sd_bus_message*)>& body) {
    sd_bus_message* m = nullptr;
    EXPECT_GE(sd_bus_message_new_signal(bus_.get(), &m, "/org/freedesktop/portal/desktop/request",
                                        "org.freedesktop.portal.Request", "Response"),
              0);
    body(m);
    EXPECT_GE(sd_bus_message_seal(m, ++cookie_, 0), 0);
    EXPECT_GE(sd_bus_message_rewind(m, 1), 0);
    return {m, &sd_bus_message_unref};
  }

 private:
  std::unique_ptr<sd_bus, decltype(&sd_bus_unref)> bus_{nullptr, &sd_bus_unref};
  int peer_ = -1;
  uint64_t cookie_ = 0;
};

PortalResults results(std::optional<std::string> handle, std::optional<uint32_t> devices,
                      std::optional<std::vector<PortalStream>> streams,
                      std::optional<std::string> token) {
  return {std::move(handle), devices, std::move(streams), std::move(token)};
}

TEST(PortalResultsTest, ReadsTheKeysTheSessionUsesAndRefusesWhatIsMisTyped) {
  using Append = std::function<void(sd_bus_message*)>;
  struct Case {
    const char* name;
    Append body;
    std::optional<PortalResults> expected;
  };
  const PortalStream placed{42, "monitor-1", true, -1280, 20, 1280, 720, 1};
  PortalStream unplaced;  // neither id nor position: the defaults stay
  unplaced.nodeId = 43;
  unplaced.width = 800;
  unplaced.height = 600;
  const Case cases[] = {
      {"nothing", [](sd_bus_message* m) { sd_bus_message_append(m, "a{sv}", 0); },
       results({}, {}, {}, {})},
      {"a session handle as documented",
       [](sd_bus_message* m) {
         sd_bus_message_append(m, "a{sv}", 1, "session_handle", "s", "/session/1_2/t");
       },
       results("/session/1_2/t", {}, {}, {})},
      {"a session handle as an object path",
       [](sd_bus_message* m) {
         sd_bus_message_append(m, "a{sv}", 1, "session_handle", "o", "/session/1_2/t");
       },
       results("/session/1_2/t", {}, {}, {})},
      {"Start's answer, other keys skipped wherever they are",
       [](sd_bus_message* m) {
         sd_bus_message_append(m, "a{sv}", 4, "devices", "u", 3u, "clipboard_enabled", "b", 1,
                               "streams", "a(ua{sv})", 2,
                               // node 42 with five properties, one of them unknown
                               42u, 5, "id", "s", "monitor-1", "position", "(ii)", -1280, 20,
                               "mapping_id", "s", "m", "size", "(ii)", 1280, 720, "source_type",
                               "u", 1u,
                               // node 43 with its size alone
                               43u, 1, "size", "(ii)", 800, 600,
                               // after the streams
                               "restore_token", "s", "token-1");
       },
       results({}, 3u, std::vector<PortalStream>{placed, unplaced}, "token-1")},
      {"no streams is an empty list, not a missing one",
       [](sd_bus_message* m) { sd_bus_message_append(m, "a{sv}", 1, "streams", "a(ua{sv})", 0); },
       results({}, {}, std::vector<PortalStream>{}, {})},
      {"devices as text",
       [](sd_bus_message* m) { sd_bus_message_append(m, "a{sv}", 1, "devices", "s", "3"); },
       std::nullopt},
      {"a position of doubles",
       [](sd_bus_message* m) {
         sd_bus_message_append(m, "a{sv}", 1, "streams", "a(ua{sv})", 1, 42u, 1, "position", "(dd)",
                               1.0, 2.0);
       },
       std::nullopt},
      {"streams without properties",
       [](sd_bus_message* m) { sd_bus_message_append(m, "a{sv}", 1, "streams", "au", 1, 42u); },
       std::nullopt},
      {"a stream id as an object path",
       [](sd_bus_message* m) {
         sd_bus_message_append(m, "a{sv}", 1, "streams", "a(ua{sv})", 1, 42u, 1, "id", "o",
                               "/monitor/1");
       },
       std::nullopt},
      {"a restore token as a number",
       [](sd_bus_message* m) { sd_bus_message_append(m, "a{sv}", 1, "restore_token", "u", 7u); },
       std::nullopt},
      {"not a dictionary", [](sd_bus_message* m) { sd_bus_message_append(m, "u", 0u); },
       std::nullopt},
  };
  Messages messages;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = messages.make(c.body);
    EXPECT_EQ(readPortalResults(m.get()), c.expected);
  }
}

}  // namespace
}  // namespace zyno
