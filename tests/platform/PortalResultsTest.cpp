// SPDX-License-Identifier: GPL-3.0-or-later
// What the session reads of a portal Response, from messages built here on a
// connection that reaches no bus daemon.

#include "platform/linux/portal/PortalResults.h"
#include "platform/linux/portal/PortalSession.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <functional>

#include "tests/platform/DaemonlessBus.h"

namespace zyno {
namespace {

// Messages are built with sd-bus and handed to readPortalResults, whose answer is compared as a
// whole with an expected value. An absent key leaves its field empty, an unknown key is skipped,
// and a known key of the wrong type makes the whole answer nullopt. A second test covers the state
// value that sessions pass on from phase to phase. This helper's arguments follow the order of the
// fields, with {} for a key that was not sent.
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
  // The fields are node, id, whether a position was given, x, y, width, height and source type.
  // The negative x checks that positions are read as signed numbers.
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
         // The handle is accepted as a string here and as an object path in the next case, and
         // both give the same text.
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
         // sd-bus reads these variadic arguments by the signatures, so the counts must match what
         // follows: 4 entries, 2 streams, then 5 properties and 1. Two unknown keys, one among the
         // entries and one inside a stream, sit before known ones, so a reader that does not step
         // over their values loses its place.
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
         // A position must be a pair of integers. One mistyped property refuses the whole message,
         // not just its stream.
         sd_bus_message_append(m, "a{sv}", 1, "streams", "a(ua{sv})", 1, 42u, 1, "position", "(dd)",
                               1.0, 2.0);
       },
       std::nullopt},
      {"streams without properties",
       [](sd_bus_message* m) { sd_bus_message_append(m, "a{sv}", 1, "streams", "au", 1, 42u); },
       std::nullopt},
      {"a stream id as an object path",
       [](sd_bus_message* m) {
         // Unlike the session handle, a stream's id is taken as a string alone.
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
  test::DaemonlessBus bus;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a message of its own, since reading moves a message's read position.
    auto m = bus.message(c.body);
    EXPECT_EQ(readPortalResults(m.get()), c.expected);
  }
}

// Both sessions move their state this way: a grant keeps what was granted,
// every other phase drops it, and the grant count stays.
TEST(PortalStateTest, OnlyAGrantKeepsItsStreamsAndDevices) {
  PortalState granted;
  granted.phase = PortalPhase::granted;
  PortalStream stream;
  stream.nodeId = 7;
  granted.streams = {stream};
  granted.devices = portalKeyboard | portalPointer;
  // A count other than 0 or 1 shows whether a move resets it or sets it anew.
  granted.grant = 3;
  const std::pair<PortalPhase, PortalRefusal> moves[] = {
      {PortalPhase::granted, PortalRefusal::none},
      {PortalPhase::asking, PortalRefusal::none},
      {PortalPhase::refused, PortalRefusal::cancelled},
      {PortalPhase::closed, PortalRefusal::none},
  };
  for (const auto& [phase, refusal] : moves) {
    // The move returns a new state, which carries the refusal passed in and, in any phase but
    // granted, empty streams and devices 0.
    const PortalState next = granted.movedTo(phase, refusal);
    const bool kept = phase == PortalPhase::granted;
    EXPECT_EQ(next.phase, phase);
    EXPECT_EQ(next.refusal, refusal);
    EXPECT_EQ(next.streams.size(), kept ? 1u : 0u) << int(phase);
    EXPECT_EQ(next.devices, kept ? granted.devices : 0u) << int(phase);
    // The count stays 3 even when moving to granted, so movedTo does not count a new grant itself.
    EXPECT_EQ(next.grant, 3u);
  }
}

}  // namespace
}  // namespace zyno
