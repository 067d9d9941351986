// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/ControlMessage.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "base/Error.h"

namespace zyno {
namespace {

using C = ControlMessage::Case;

// A failed decode throws out of here as an Error, so callers that expect one must catch it, as
// decodeError does; the other tests let it escape, and GoogleTest then fails them.
ControlMessage decodeText(std::string_view text) { return ControlMessage::decode(bytesOf(text)); }

// The error code decoding `text` fails with, or 0 when it decodes.
int decodeError(std::string_view text) {
  try {
    // The decoded message is dropped, so a 0 only says that nothing was thrown. Tests that care
    // what came out compare decodeText's result themselves.
    decodeText(text);
    return 0;
  } catch (const Error& error) {
    // Codes are only meaningful within a domain. Without this check an error from elsewhere with
    // the same number would pass as the expected one.
    EXPECT_EQ(error.domain, kControlMessageErrorDomain);
    return error.code;
  }
}

// The last optional is left empty on purpose: the expected JSON in ExactEncodings then has no
// member for it, while the three flags set to true are written out.
Hello sampleHello() {
  return Hello{"iPad", 1, StreamSettings{1920, 60, 12}, true, true, true, std::nullopt};
}

// Every optional is filled here, two of them with false. ExactEncodings expects those as `false`
// in the text, unlike empty optionals, which leave no member at all. The size test reuses this
// value with its own list of displays.
Welcome sampleWelcome() {
  return Welcome{
      "Mac",
      "6F1C2A3B-0D4E-4F50-8A61-7B8C9D0E1F23",
      {DisplayInfo{1, "Display", 1512, 982, true}, DisplayInfo{4, "Side", 1920, 1080, false}},
      1,
      false,
      "hevc",
      false,
      true};
}

// Pins the wire text to the byte, including the order of members, so reordering what the encoder
// writes fails here even though a decoder would not mind.
TEST(ControlMessageTest, ExactEncodings) {
  struct Case {
    ControlMessage message;
    std::string json;
  };
  // A payload sits under `_0`, and cases without one carry an empty object. Modifiers travel as a
  // bit sum: command is 1 and shift is 8, hence the 9. In the text row the accented letter stays
  // raw UTF-8 while the quote and the newline are escaped. The last row has empty optionals, and
  // its JSON stops after activeDisplay.
  const Case cases[] = {
      {msg::RequestKeyframe{}, R"({"requestKeyframe":{}})"},
      {msg::RequestClipboard{}, R"({"requestClipboard":{}})"},
      {msg::LockScreen{}, R"({"lockScreen":{}})"},
      {msg::Ping{12.25}, R"({"ping":{"_0":12.25}})"},
      {msg::Pong{0.1}, R"({"pong":{"_0":0.1}})"},
      {msg::Key{KeyEvent{0, KeyModifiers::command | KeyModifiers::shift}},
       R"({"key":{"_0":{"keyCode":0,"modifiers":9}}})"},
      {msg::SelectDisplay{2}, R"({"selectDisplay":{"_0":2}})"},
      {msg::Done{"unlocked"}, R"({"done":{"_0":"unlocked"}})"},
      {msg::Settings{StreamSettings{2560, 30, 8}},
       R"({"settings":{"_0":{"maxLongEdge":2560,"fps":30,"bitrateMbps":8}}})"},
      {msg::Text{"h\u00e9 \"x\"\n"}, "{\"text\":{\"_0\":\"h\u00e9 \\\"x\\\"\\n\"}}"},
      {msg::Clipboard{""}, R"({"clipboard":{"_0":""}})"},
      {msg::Notice{"bye"}, R"({"notice":{"_0":"bye"}})"},
      {msg::Unlock{"pw"}, R"({"unlock":{"_0":"pw"}})"},
      {msg::ScreenLocked{true}, R"({"screenLocked":{"_0":true}})"},
      {msg::VirtualDisplay{false}, R"({"virtualDisplay":{"_0":false}})"},
      {msg::Hello{sampleHello()},
       R"({"hello":{"_0":{"deviceName":"iPad","protocolVersion":1,"settings":{"maxLongEdge":1920,"fps":60,"bitrateMbps":12},"acknowledgesVideo":true,"localCursor":true,"hevc":true}}})"},
      {msg::Welcome{sampleWelcome()},
       R"({"welcome":{"_0":{"hostName":"Mac","hostID":"6F1C2A3B-0D4E-4F50-8A61-7B8C9D0E1F23","displays":[{"id":1,"name":"Display","width":1512,"height":982,"isMain":true},{"id":4,"name":"Side","width":1920,"height":1080,"isMain":false}],"activeDisplay":1,"screenLocked":false,"codec":"hevc","virtualDisplay":false,"keepAwake":true}}})"},
      {msg::Welcome{Welcome{"Mac", "h", {}, 0, {}, {}, {}, {}}},
       R"({"welcome":{"_0":{"hostName":"Mac","hostID":"h","displays":[],"activeDisplay":0}}})"},
  };
  // Each row is checked both ways, so one table covers the encoder as text, the encoder as bytes,
  // and the decoder.
  for (const Case& c : cases) {
    EXPECT_EQ(c.message.encodeText(), c.json);
    EXPECT_EQ(c.message.encode(), bytesOf(c.json));
    EXPECT_EQ(decodeText(c.json), c.message) << c.json;
  }
}

TEST(ControlMessageTest, EveryCaseHasItsKeyInDeclarationOrder) {
  // Row order matters: the loop below compares a row's index with kind(). A new case has to be
  // inserted at the position it has in the variant, not just appended.
  const std::pair<ControlMessage, std::string_view> cases[] = {
      {msg::Hello{}, "hello"},
      {msg::Welcome{}, "welcome"},
      {msg::SelectDisplay{}, "selectDisplay"},
      {msg::Settings{}, "settings"},
      {msg::RequestKeyframe{}, "requestKeyframe"},
      {msg::Key{}, "key"},
      {msg::Text{}, "text"},
      {msg::Clipboard{}, "clipboard"},
      {msg::RequestClipboard{}, "requestClipboard"},
      {msg::Ping{}, "ping"},
      {msg::Pong{}, "pong"},
      {msg::Notice{}, "notice"},
      {msg::LockScreen{}, "lockScreen"},
      {msg::Unlock{}, "unlock"},
      {msg::ScreenLocked{}, "screenLocked"},
      {msg::VirtualDisplay{}, "virtualDisplay"},
      {msg::Done{}, "done"},
  };
  // Catches a case added to the variant without a row here. It has to be an ASSERT, as the index
  // comparisons mean nothing once the counts differ.
  ASSERT_EQ(std::size(cases), std::variant_size_v<ControlMessage::Value>);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ControlMessage& message = cases[i].first;
    EXPECT_EQ(static_cast<size_t>(message.kind()), i);
    EXPECT_EQ(message.key(), cases[i].second);
    // The messages are default-constructed, so this also shows that empty names, zero numbers and
    // unset optionals survive a round trip.
    EXPECT_EQ(ControlMessage::decode(message.encode()), message) << cases[i].second;
  }
  // The loop compares bare numbers only. This ties one enumerator's name to its position: done is
  // the seventeenth case, index 16.
  EXPECT_EQ(ControlMessage(msg::Done{}).kind(), C::done);
}

// Checks which error wins, not merely that decoding fails. Text that does not parse gives notJSON,
// a root that is no object gives notObject, then the case keys are counted, and only then is the
// payload looked at.
TEST(ControlMessageTest, DecodingFailures) {
  struct Case {
    std::string json;
    int code;
  };
  // Some distinctions are easy to lose. An unknown key does not count as a case, so `{"x":{}}` has
  // zero keys, while a repeated `ping` counts as two. Null as a payload or required field is a
  // missing value, but null in place of the case's own object is a type mismatch. A number that is
  // fractional or too large is outOfRange, not typeMismatch: 1.5 for keyCode, or 4294967296 (2^32)
  // for a 32-bit display id. A boolean never passes as a number, nor a number as a boolean.
  const Case cases[] = {
      {"", ControlMessage::notJSON},
      {"{", ControlMessage::notJSON},
      {R"({"requestKeyframe":{}} x)", ControlMessage::notJSON},
      {"{\"text\":{\"_0\":\"\xFF\"}}", ControlMessage::notJSON},  // not UTF-8
      {R"({"text":{"_0":"\ud800"}})", ControlMessage::notJSON},   // lone surrogate
      {"[]", ControlMessage::notObject},
      {R"("requestKeyframe")", ControlMessage::notObject},
      {"null", ControlMessage::notObject},
      {"{}", ControlMessage::keyCount},
      {R"({"x":{}})", ControlMessage::keyCount},
      {R"({"ping":{"_0":1},"pong":{"_0":1}})", ControlMessage::keyCount},
      {R"({"ping":{"_0":1},"ping":{"_0":2}})", ControlMessage::keyCount},  // one key, twice
      {R"({"requestKeyframe":null})", ControlMessage::typeMismatch},
      {R"({"requestKeyframe":[]})", ControlMessage::typeMismatch},
      {R"({"lockScreen":true})", ControlMessage::typeMismatch},
      {R"({"text":{}})", ControlMessage::missingValue},
      {R"({"text":{"_0":null}})", ControlMessage::missingValue},
      {R"({"text":{"0":"a"}})", ControlMessage::missingValue},
      {R"({"text":{"_0":1}})", ControlMessage::typeMismatch},
      {R"({"notice":{"_0":["a"]}})", ControlMessage::typeMismatch},
      {R"({"ping":{"_0":"1"}})", ControlMessage::typeMismatch},
      {R"({"ping":{"_0":1e400}})", ControlMessage::notJSON},  // beyond a double
      {R"({"screenLocked":{"_0":1}})", ControlMessage::typeMismatch},
      {R"({"screenLocked":{"_0":"true"}})", ControlMessage::typeMismatch},
      {R"({"key":{"_0":{"keyCode":70000,"modifiers":0}}})", ControlMessage::outOfRange},
      {R"({"key":{"_0":{"keyCode":65536,"modifiers":0}}})", ControlMessage::outOfRange},
      {R"({"key":{"_0":{"keyCode":-1,"modifiers":0}}})", ControlMessage::outOfRange},
      {R"({"key":{"_0":{"keyCode":1,"modifiers":256}}})", ControlMessage::outOfRange},
      {R"({"key":{"_0":{"keyCode":1.5,"modifiers":0}}})", ControlMessage::outOfRange},
      {R"({"key":{"_0":{"keyCode":1}}})", ControlMessage::missingValue},
      {R"({"key":{"_0":{"keyCode":1,"modifiers":{}}}})", ControlMessage::typeMismatch},
      {R"({"selectDisplay":{"_0":-1}})", ControlMessage::outOfRange},
      {R"({"selectDisplay":{"_0":4294967296}})", ControlMessage::outOfRange},
      {R"({"selectDisplay":{"_0":18446744073709551615}})", ControlMessage::outOfRange},
      {R"({"selectDisplay":{"_0":0.5}})", ControlMessage::outOfRange},
      {R"({"selectDisplay":{"_0":1e300}})", ControlMessage::outOfRange},
      {R"({"selectDisplay":{"_0":true}})", ControlMessage::typeMismatch},
      {R"({"settings":{"_0":{"maxLongEdge":1920,"fps":60}}})", ControlMessage::missingValue},
      {R"({"settings":{"_0":{"maxLongEdge":1920,"fps":60,"bitrateMbps":9223372036854775808}}})",
       ControlMessage::outOfRange},
      {R"({"settings":{"_0":{"maxLongEdge":1920,"fps":60,"bitrateMbps":9.3e18}}})",
       ControlMessage::outOfRange},
      {R"({"settings":{"_0":[1920,60,12]}})", ControlMessage::typeMismatch},
      {R"({"hello":{"_0":{"deviceName":"iPad","settings":{"maxLongEdge":1,"fps":1,"bitrateMbps":1}}}})",
       ControlMessage::missingValue},
      {R"({"hello":{"_0":{"deviceName":"iPad","protocolVersion":1}}})",
       ControlMessage::missingValue},
      {R"({"hello":{"_0":{"deviceName":"iPad","protocolVersion":1,"settings":{"maxLongEdge":1,"fps":1,"bitrateMbps":1},"hevc":1}}})",
       ControlMessage::typeMismatch},
      {R"({"welcome":{"_0":{"hostName":"Mac","hostID":"h","displays":{},"activeDisplay":1}}})",
       ControlMessage::typeMismatch},
      {R"({"welcome":{"_0":{"hostName":"Mac","hostID":"h","displays":[{"id":1,"name":"D","width":1,"height":1}],"activeDisplay":1}}})",
       ControlMessage::missingValue},
      {R"({"welcome":{"_0":{"hostName":"Mac","hostID":"h","displays":[],"activeDisplay":1,"codec":5}}})",
       ControlMessage::typeMismatch},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeError(c.json), c.code) << c.json;
    // The variant without a thrown error must refuse exactly the same inputs, so it is run over
    // the whole table.
    EXPECT_FALSE(ControlMessage::tryDecode(bytesOf(c.json))) << c.json;
  }
}

// `depth` arrays, each inside the one before.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A ping with a member beside it that opens `depth` levels in all.
std::string pingBeside(size_t depth) {
  // The root object is itself one level, so pingBeside(16) holds 15 arrays. `depth` must be at
  // least 1, since the subtraction is unsigned and would wrap at 0.
  return R"({"ping":{"_0":1},"x":)" + nested(depth - 1) + "}";
}

// A ping with an array of zeros beside it: `values` values in all.
std::string pingWithValues(size_t values) {
  std::string zeros = "0";
  // Four values exist besides the zeros: the root object, the ping object, its 1 and the array.
  // With the zero already in the string, the loop brings the zeros to `values - 4`: for 4096 that
  // is 4092 zeros and 4096 in all. `values` must be at least 5, as one zero is always there and
  // the unsigned subtraction wraps below 4.
  for (size_t i = 1; i < values - 4; ++i) zeros += ",0";
  return R"({"ping":{"_0":1},"x":[)" + zeros + "]}";
}

TEST(ControlMessageTest, ShapesBeyondTheLimitsAreRefusedWhereverTheyAre) {
  // The rows below spell out 15, 16, 17, 4096 and 4097. If a limit changes, these two lines stop
  // the build instead of leaving rows that no longer test the boundary.
  static_assert(ControlMessage::maxDepth == 16);
  static_assert(ControlMessage::maxValues == 4096);
  struct Case {
    std::string json;
    int code;  // 0: decodes to a ping or a text
  };
  // Rows come in pairs around a limit: 4096 values pass and 4097 do not, 16 levels pass and 17 do
  // not. Levels add up along the path, so in the `y`/`z` row the root, ping and `y` objects make
  // 3, and 14 arrays bring it to 17. The row of 5000 braces is also malformed and has too many
  // values, yet must report tooDeep, which shows that the scan stops at the first limit it meets.
  const Case cases[] = {
      {pingWithValues(4096), 0},
      {pingWithValues(4097), ControlMessage::tooManyValues},
      {R"({"text":{"_0":")" + std::string(10'000, ',') + R"("}})", 0},  // commas in a string
      {"[" + std::string(5000, '{') + "]", ControlMessage::tooDeep},    // the first limit reached
      // A document of the limit's size with no nesting to speak of.
      {pingWithValues(16 << 20), ControlMessage::tooManyValues},
      {pingBeside(16), 0},
      {pingBeside(17), ControlMessage::tooDeep},
      {nested(17), ControlMessage::tooDeep},  // refused before its shape is looked at
      {R"({"ping":{"_0":1,"y":{"z":)" + nested(14) + "}}}", ControlMessage::tooDeep},
      // Brackets inside strings are text, also after escaped quotes and backslashes.
      {R"({"text":{"_0":")" + nested(100) + R"("}})", 0},
      {R"({"text":{"_0":"\")" + nested(100) + R"("}})", 0},
      {R"({"text":{"_0":"\\"},"x":)" + nested(16) + "}", ControlMessage::tooDeep},
      {R"({"text":{"_0":"\\"},"x":)" + nested(15) + "}", 0},
      // The frame of the limit's size that a hostile client would send.
      {nested(8 << 20), ControlMessage::tooDeep},
  };
  for (const Case& c : cases) {
    // Some rows are many megabytes long, so a failure prints only the first 80 characters.
    EXPECT_EQ(decodeError(c.json), c.code) << c.json.substr(0, 80);
  }
  // A 0 from decodeError does not say what was decoded. These repeat accepted rows at the limits
  // and check that the extra member left the message itself unchanged.
  EXPECT_EQ(decodeText(pingBeside(16)), ControlMessage(msg::Ping{1}));
  EXPECT_EQ(decodeText(pingWithValues(4096)), ControlMessage(msg::Ping{1}));
  EXPECT_EQ(decodeText(R"({"text":{"_0":"\\"},"x":)" + nested(15) + "}"),
            ControlMessage(msg::Text{"\\"}));
}

// The largest real message stays well inside the limits.
TEST(ControlMessageTest, AWelcomeWithSixHundredDisplaysDecodes) {
  Welcome welcome = sampleWelcome();
  welcome.displays.clear();
  // Counted as in pingWithValues, a display is 6 values: its object and five members. 600 of them
  // make 3600, and the three enclosing objects plus the welcome's eight members bring it to 3611,
  // below 4096. A new field in DisplayInfo would add 600 more.
  for (uint32_t id = 1; id <= 600; ++id) {
    welcome.displays.push_back(
        DisplayInfo{id, "Display " + std::to_string(id), 1920, 1080, id == 1});
  }
  const ControlMessage message(msg::Welcome{welcome});
  EXPECT_EQ(ControlMessage::decode(message.encode()), message);
}

TEST(ControlMessageTest, OneKeyErrorHasItsDescription) {
  // No key, only an unknown key, and two known keys all have to give the same code and the same
  // wording.
  for (const char* json : {"{}", R"({"x":{}})", R"({"ping":{"_0":1},"pong":{"_0":1}})"}) {
    try {
      decodeText(json);
      // Without this the test would pass silently if decoding stopped throwing.
      ADD_FAILURE() << json;
    } catch (const Error& error) {
      EXPECT_EQ(error.description, "Invalid number of keys found, expected one.");
      EXPECT_EQ(error.code, ControlMessage::keyCount);
    }
  }
}

TEST(ControlMessageTest, UnknownMembersAreIgnoredAnywhere) {
  // The extra member lies beside the case key here; the next check puts it first, so the case key
  // is not taken by position.
  EXPECT_EQ(decodeText(R"({"requestKeyframe":{},"x":1})"), ControlMessage(msg::RequestKeyframe{}));
  // A case without a payload ignores whatever its object holds, even a `_0`.
  EXPECT_EQ(decodeText(R"({"x":{"_0":1},"lockScreen":{"_0":5,"y":[]}})"),
            ControlMessage(msg::LockScreen{}));
  EXPECT_EQ(decodeText(R"({"text":{"_1":2,"_0":"a"}})"), ControlMessage(msg::Text{"a"}));
  EXPECT_EQ(decodeText(R"({"key":{"_0":{"extra":null,"modifiers":1,"keyCode":36}}})"),
            ControlMessage(msg::Key{KeyEvent{36, KeyModifiers::command}}));
  // A case key nested deeper is just data.
  EXPECT_EQ(decodeText(R"( {"ping" : {"_0": 3, "pong": {"_0":1}}} )"),
            ControlMessage(msg::Ping{3}));
}

TEST(ControlMessageTest, HelloOptionalFlagsCountOnlyWhenTrue) {
  const ControlMessage bare = decodeText(
      R"({"hello":{"_0":{"settings":{"fps":30,"bitrateMbps":5,"maxLongEdge":1280},"protocolVersion":2,"deviceName":"Phone"}}})");
  // Ends the test if another case came out, because the next line dereferences the result of get
  // without a check.
  ASSERT_TRUE(bare.is<msg::Hello>());
  const Hello& hello = bare.get<msg::Hello>()->value;
  EXPECT_EQ(hello.deviceName, "Phone");
  EXPECT_EQ(hello.protocolVersion, 2);
  EXPECT_EQ(hello.settings, (StreamSettings{1280, 30, 5}));
  // Checks that absence stays visible as an empty optional, and that the reader's default of false
  // applies to it.
  for (const std::optional<bool>& flag :
       {hello.acknowledgesVideo, hello.localCursor, hello.hevc, hello.commandOnly}) {
    EXPECT_FALSE(flag.has_value());
    EXPECT_FALSE(flag.value_or(false));
  }

  // An explicit null must mean the same as a member that is not there, not a type mismatch.
  const ControlMessage nulls = decodeText(
      R"({"hello":{"_0":{"deviceName":"P","protocolVersion":1,"settings":{"maxLongEdge":1,"fps":1,"bitrateMbps":1},"acknowledgesVideo":null,"localCursor":null,"hevc":null,"commandOnly":null}}})");
  EXPECT_EQ(nulls.get<msg::Hello>()->value.hevc, std::nullopt);
  // Absent and null re-encode alike: left out.
  EXPECT_EQ(nulls.encodeText().find("hevc"), std::string::npos);

  const ControlMessage mixed = decodeText(
      R"({"hello":{"_0":{"deviceName":"P","protocolVersion":1,"settings":{"maxLongEdge":1,"fps":1,"bitrateMbps":1},"acknowledgesVideo":false,"commandOnly":true}}})");
  const Hello& m = mixed.get<msg::Hello>()->value;
  EXPECT_FALSE(m.acknowledgesVideo.value_or(false));
  EXPECT_TRUE(m.commandOnly.value_or(false));
  // An optional holding false is not equal to an empty one, so this also shows that the explicit
  // false is written out and not dropped on encoding.
  EXPECT_EQ(ControlMessage::decode(mixed.encode()), mixed);
}

TEST(ControlMessageTest, WelcomeWithoutOptionalFieldsDecodes) {
  // Members come in a different order than the encoder writes them. The values are odd on purpose:
  // the largest 32-bit id, an empty name, width 0 and height -3 all decode, so whoever uses the
  // sizes cannot assume they are positive.
  const ControlMessage message = decodeText(
      R"({"welcome":{"_0":{"activeDisplay":7,"displays":[{"isMain":false,"height":-3,"width":0,"name":"","id":4294967295}],"hostID":"id","hostName":"Mac","codec":null}}})");
  const Welcome& welcome = message.get<msg::Welcome>()->value;
  EXPECT_EQ(welcome.activeDisplay, 7U);
  ASSERT_EQ(welcome.displays.size(), 1U);
  EXPECT_EQ(welcome.displays[0], (DisplayInfo{4294967295U, "", 0, -3, false}));
  // These test whether the optionals are empty, not what they hold: a screenLocked containing
  // false would fail here.
  EXPECT_FALSE(welcome.screenLocked);
  EXPECT_FALSE(welcome.codec);
  EXPECT_FALSE(welcome.virtualDisplay);
  EXPECT_FALSE(welcome.keepAwake);
}

TEST(ControlMessageTest, IntegerFieldsAtTheirLimits) {
  // The largest values each field takes; one more, 65536 or 256, is outOfRange in
  // DecodingFailures.
  const ControlMessage key = decodeText(R"({"key":{"_0":{"keyCode":65535,"modifiers":255}}})");
  const KeyEvent& event = key.get<msg::Key>()->value;
  EXPECT_EQ(event.keyCode, 65535);
  // Undefined bits are kept as received, and are masked only when meaningful() is asked.
  EXPECT_EQ(event.modifiers.rawValue, 255);
  // Only the five defined bits take effect.
  EXPECT_EQ(event.modifiers.meaningful(), KeyModifiers::all);
  EXPECT_TRUE(event.modifiers.contains(KeyModifiers::function));
  EXPECT_FALSE(KeyModifiers{32}.contains(KeyModifiers::command));
  // 0xE0 is the top three bits, which lie outside the five defined ones, so nothing remains after
  // masking.
  EXPECT_EQ(KeyModifiers{0xE0}.meaningful(), KeyModifiers{});

  EXPECT_EQ(decodeText(R"({"selectDisplay":{"_0":4294967295}})"),
            ControlMessage(msg::SelectDisplay{4294967295U}));
  // Whole values written as decimals are whole numbers.
  EXPECT_EQ(decodeText(R"({"selectDisplay":{"_0":2.0}})"), ControlMessage(msg::SelectDisplay{2}));
  // The minus sign does not make it negative: the value is zero and so within range, while -1 is
  // refused.
  EXPECT_EQ(decodeText(R"({"selectDisplay":{"_0":-0.0}})"), ControlMessage(msg::SelectDisplay{0}));
  EXPECT_EQ(decodeText(R"({"selectDisplay":{"_0":3e2}})"), ControlMessage(msg::SelectDisplay{300}));
  // The two ends of a signed 64-bit integer have to arrive exactly. Going through a double would
  // round 9223372036854775807 up to 2^63, which no longer fits.
  const ControlMessage wide = decodeText(
      R"({"settings":{"_0":{"maxLongEdge":-9223372036854775808,"fps":9223372036854775807,"bitrateMbps":0}}})");
  EXPECT_EQ(wide.get<msg::Settings>()->value,
            (StreamSettings{std::numeric_limits<int64_t>::min(),
                            std::numeric_limits<int64_t>::max(), 0}));
}

// Follows a number over the whole trip: ping to text, text to double, that double into a pong, and
// the pong to bytes and back. Any step that printed too few digits would change the last bits.
TEST(ControlMessageTest, PingNumberComesBackInPongBitForBit) {
  const double values[] = {
      0.1,
      12.25,
      0.30000000000000004,
      1e-300,
      5e-324,  // smallest subnormal
      2.2250738585072014e-308,
      1.7976931348623157e308,
      -0.0,
      0.0,
      -1.5,
      123456789012345678.0,
      9007199254740993.0,  // 2^53 + 1 rounds to 2^53 already in the literal
      1.0 / 3.0,
      std::nextafter(1.0, 2.0),
  };
  for (const double value : values) {
    const ControlMessage ping = decodeText(ControlMessage(msg::Ping{value}).encodeText());
    const double received = ping.get<msg::Ping>()->value;
    const ControlMessage pong =
        ControlMessage::decode(ControlMessage(msg::Pong{received}).encode());
    // Compares bit patterns because == treats -0.0 and 0.0 as equal and would miss a lost sign.
    EXPECT_EQ(std::bit_cast<uint64_t>(pong.get<msg::Pong>()->value), std::bit_cast<uint64_t>(value))
        << ControlMessage(msg::Pong{received}).encodeText();
  }
  // A client's own text: the number the host reads is the nearest double.
  const ControlMessage ping = decodeText(R"({"ping":{"_0":0.1}})");
  // The encoder has to print the shortest text that reads back as the same double, not a longer
  // expansion of 0.1.
  EXPECT_EQ(ControlMessage(msg::Pong{ping.get<msg::Ping>()->value}).encodeText(),
            R"({"pong":{"_0":0.1}})");
  EXPECT_EQ(decodeText(R"({"ping":{"_0":7}})"), ControlMessage(msg::Ping{7.0}));
  // 2^64 - 1 has no exact double, so both the JSON number and the literal round to 2^64. A ping
  // takes that, whereas selectDisplay refuses the same digits as outOfRange.
  EXPECT_EQ(decodeText(R"({"ping":{"_0":18446744073709551615}})"),
            ControlMessage(msg::Ping{18446744073709551615.0}));
}

TEST(ControlMessageTest, EncodingRefusesWhatJsonCannotCarry) {
  // The counterpart of decodeError for encoding: 0 means that encode() did not throw.
  const auto codeOf = [](const ControlMessage& message) {
    try {
      message.encode();
      return 0;
    } catch (const Error& error) {
      return error.code;
    }
  };
  // 0xC3 opens a two-byte UTF-8 sequence whose second byte is missing.
  EXPECT_EQ(codeOf(msg::Text{"\xC3"}), ControlMessage::invalidText);
  // The bad byte is in a display's name, inside an array inside the payload, so the check has to
  // reach nested strings as well.
  EXPECT_EQ(codeOf(msg::Welcome{
                Welcome{"Mac", "h", {DisplayInfo{1, "\xFF", 1, 1, true}}, 1, {}, {}, {}, {}}}),
            ControlMessage::invalidText);
  // JSON has no notation for NaN or infinity, so they have to fail here rather than produce text
  // the other end cannot parse.
  EXPECT_EQ(codeOf(msg::Ping{std::numeric_limits<double>::quiet_NaN()}),
            ControlMessage::invalidNumber);
  EXPECT_EQ(codeOf(msg::Pong{-std::numeric_limits<double>::infinity()}),
            ControlMessage::invalidNumber);
  // Control characters and NUL are escaped, not refused.
  const ControlMessage withNul = msg::Clipboard{std::string("a\0b\x1F", 4)};
  // The explicit length of 4 keeps the bytes after the NUL; built from the bare literal, the
  // string would end after the "a" and the check would prove nothing.
  EXPECT_EQ(ControlMessage::decode(withNul.encode()), withNul);
}

}  // namespace
}  // namespace zyno
