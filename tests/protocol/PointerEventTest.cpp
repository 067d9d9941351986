// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/PointerEvent.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>

namespace zyno {
namespace {

using Kind = PointerEvent::Kind;
using Button = PointerEvent::Button;

// Fixes the eleven-byte layout of a pointer event: a kind byte, x and y as big-endian floats, a
// button byte and a click count. This constant is a valid event with both coordinates at 0.5 (3F
// 00 00 00). Several tests copy it and change a few bytes, so that a failure points to the changed
// field.
const Bytes kCentre{0x00, 0x3F, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x01};

TEST(PointerEventTest, ParsesMoveToTheCentre) {
  const std::optional<PointerEvent> event = PointerEvent::parse(kCentre);
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, (PointerEvent{Kind::moveTo, 0.5F, 0.5F, Button::left, 1}));
}

TEST(PointerEventTest, NeedsElevenBytesAndIgnoresTheRest) {
  Bytes longer = kCentre;
  longer.push_back(0xEE);
  EXPECT_EQ(PointerEvent::parse(longer), PointerEvent::parse(kCentre));
  // Tries each length from 0 to 10, so a cut inside any field must give no event.
  for (size_t size = 0; size < PointerEvent::kSize; ++size) {
    EXPECT_FALSE(PointerEvent::parse(ByteView(kCentre).first(size))) << size;
  }
}

TEST(PointerEventTest, KindByteAboveFourIsNoEvent) {
  for (int kind = 0; kind <= 255; ++kind) {
    Bytes data = kCentre;
    data[0] = static_cast<uint8_t>(kind);
    const std::optional<PointerEvent> event = PointerEvent::parse(data);
    // An unknown kind rejects the whole event, unlike an unknown button, which falls back to left.
    EXPECT_EQ(event.has_value(), kind <= 4) << kind;
    if (event) {
      EXPECT_EQ(static_cast<int>(event->kind), kind);
    }
  }
}

TEST(PointerEventTest, ButtonByteOtherThanOneOrTwoIsLeft) {
  for (int raw = 0; raw <= 255; ++raw) {
    Bytes data = kCentre;
    data[0] = static_cast<uint8_t>(Kind::down);
    data[9] = static_cast<uint8_t>(raw);
    // Differs from the 1 in the copied bytes, so the click count check proves that byte 10 is
    // read.
    data[10] = 2;
    const Button expected = raw == 1 ? Button::right : raw == 2 ? Button::middle : Button::left;
    const std::optional<PointerEvent> event = PointerEvent::parse(data);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->button, expected) << raw;
    EXPECT_EQ(event->clickCount, 2);
  }
}

TEST(PointerEventTest, AnyFloatBitPatternPassesThrough) {
  const uint32_t patterns[] = {
      0x7FC00000,  // quiet NaN
      0x7F800001,  // signalling NaN
      0xFFC12345,  // negative NaN with payload
      0x7F800000,  // +infinity
      0xFF800000,  // -infinity
      0x80000000,  // -0
      0x00000001,  // smallest subnormal
      0x7F7FFFFF,  // largest finite
  };
  for (const uint32_t bits : patterns) {
    Bytes data{static_cast<uint8_t>(Kind::scroll)};
    appendBE(data, bits);
    // The complement gives y other bits than x, so swapped coordinates would show: 0x80000000 in x
    // goes with 0x7FFFFFFF in y.
    appendBE(data, ~bits);
    data.push_back(0);
    data.push_back(0);
    const std::optional<PointerEvent> event = PointerEvent::parse(data);
    ASSERT_TRUE(event);
    // Compared as bits because a NaN never equals itself and -0 equals +0, so comparing floats
    // would fail on the first and miss a lost sign on the second.
    EXPECT_EQ(std::bit_cast<uint32_t>(event->x), bits);
    EXPECT_EQ(std::bit_cast<uint32_t>(event->y), ~bits);
    EXPECT_EQ(event->encoded(), data);
  }
}

TEST(PointerEventTest, EncodedIsTheElevenByteLayout) {
  const PointerEvent event{Kind::moveBy, -2.0F, 0.25F, Button::middle, 3};
  EXPECT_EQ(event.encoded(),
            (Bytes{0x01, 0xC0, 0x00, 0x00, 0x00, 0x3E, 0x80, 0x00, 0x00, 0x02, 0x03}));
  EXPECT_EQ(PointerEvent::parse(event.encoded()), event);
}

}  // namespace
}  // namespace zyno
