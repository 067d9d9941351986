// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/VideoPayload.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zyno {
namespace {

// Checks two video payloads: a parameter set list, which is a count byte and then a two-byte
// big-endian length and the data for each set, and a frame, which is a flag byte and then the
// data. Sizes are pushed to the limits of the count and length fields. The helper fills a buffer
// with bytes counting up from a start value, wrapping after 255, so that a lost or shifted byte
// shows.
Bytes filled(size_t size, uint8_t start) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(start + i);
  return bytes;
}

TEST(VideoPayloadTest, SpsAndPpsMakeNineteenBytes) {
  const std::vector<Bytes> sets{filled(10, 0x67), filled(4, 0x68)};
  const Bytes payload = VideoPayload::encodeParameterSets(sets);
  Bytes expected{0x02, 0x00, 0x0A};
  expected.insert(expected.end(), sets[0].begin(), sets[0].end());
  expected.insert(expected.end(), {0x00, 0x04});
  expected.insert(expected.end(), sets[1].begin(), sets[1].end());
  EXPECT_EQ(payload, expected);
  // One count byte, then 2 + 10 for the first set and 2 + 4 for the second.
  EXPECT_EQ(payload.size(), 19U);
  EXPECT_EQ(VideoPayload::parseParameterSets(payload), sets);
}

TEST(VideoPayloadTest, NoParameterSetsIsOneZeroByte) {
  EXPECT_EQ(VideoPayload::encodeParameterSets({}), Bytes{0x00});
  EXPECT_EQ(VideoPayload::parseParameterSets(Bytes{0x00}), std::vector<Bytes>{});
}

TEST(VideoPayloadTest, LimitsOfTheLayout) {
  // 255 is the most a count byte can hold; 256 sets must throw, as the count would otherwise wrap
  // to 0.
  const std::vector<Bytes> most(255, Bytes{0x40});
  const Bytes payload = VideoPayload::encodeParameterSets(most);
  EXPECT_EQ(payload[0], 255);
  EXPECT_EQ(VideoPayload::parseParameterSets(payload), most);
  EXPECT_THROW(VideoPayload::encodeParameterSets(std::vector<Bytes>(256, Bytes{0x40})),
               std::length_error);

  const std::vector<Bytes> longest{Bytes(65535, 0x42)};
  const Bytes big = VideoPayload::encodeParameterSets(longest);
  EXPECT_EQ(Bytes(big.begin(), big.begin() + 3), (Bytes{0x01, 0xFF, 0xFF}));
  // 1 count byte + 2 length bytes + 65535 bytes of data. One more data byte no longer fits the
  // length field and must throw.
  EXPECT_EQ(big.size(), 65538U);
  EXPECT_THROW(VideoPayload::encodeParameterSets(std::vector<Bytes>{Bytes(65536, 0x42)}),
               std::length_error);
}

TEST(VideoPayloadTest, ParseRejectsPayloadsThatDoNotAddUp) {
  // Six bytes: 01, 00 03, 01 02 03. The cases below cut it to five or extend it to seven, so both
  // missing and left-over bytes must be refused.
  const Bytes good = VideoPayload::encodeParameterSets(std::vector<Bytes>{filled(3, 1)});
  Bytes trailing = good;
  trailing.push_back(0);
  const Bytes cases[] = {
      {},                                   // no count byte
      Bytes(good.begin(), good.end() - 1),  // last byte of the set missing
      {0x01, 0x00},                         // half a length
      trailing,
  };
  for (const Bytes& payload : cases) {
    EXPECT_FALSE(VideoPayload::parseParameterSets(payload)) << payload.size();
  }
}

TEST(VideoPayloadTest, FramePayloadIsFlagThenData) {
  const Bytes encoded = filled(1000, 0);
  const Bytes delta = VideoPayload::encodeFrame(false, encoded);
  // Must hold before the comparison below, which reads 1000 bytes after the flag.
  ASSERT_EQ(delta.size(), 1001U);
  EXPECT_EQ(delta[0], 0x00);
  EXPECT_TRUE(std::equal(encoded.begin(), encoded.end(), delta.begin() + 1));

  const Bytes key = VideoPayload::encodeFrame(true, encoded);
  EXPECT_EQ(key[0], 0x01);

  const std::optional<VideoPayload::Frame> parsed = VideoPayload::parseFrame(key);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->keyFrame);
  EXPECT_TRUE(std::ranges::equal(parsed->data, encoded));
  // Without a flag byte there is no frame.
  EXPECT_FALSE(VideoPayload::parseFrame(Bytes{}));
}

}  // namespace
}  // namespace zyno
