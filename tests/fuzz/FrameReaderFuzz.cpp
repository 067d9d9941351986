// SPDX-License-Identifier: GPL-3.0-or-later
// The frame reader of ZynoConnection fed arbitrary byte streams, in pieces
// whose sizes the input chooses. Whatever the bytes, the frames delivered are
// exactly those a plain reading of the stream finds, and the end of the
// stream closes the connection once, without an error.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/ManualQueue.h"
#include "transport/ZynoConnection.h"
// The fuzz build has no fakes library; the fake is compiled in.
#include "tests/fakes/FakeNetConnection.cpp"

namespace {

using zyno::Bytes;
using zyno::FrameType;

struct Frame {
  FrameType type;
  Bytes payload;
  bool operator==(const Frame&) const = default;
};

// The stream read the simple way, for comparison.
std::vector<Frame> expectedFrames(const Bytes& stream) {
  std::vector<Frame> frames;
  size_t at = 0;
  while (stream.size() - at >= zyno::ZynoConnection::headerLength) {
    const uint8_t raw = stream[at];
    const uint32_t length = zyno::readBE<uint32_t>(stream, at + 1);
    at += zyno::ZynoConnection::headerLength;
    if (length > zyno::ZynoConnection::maxPayloadLength) break;
    if (stream.size() - at < length) break;
    if (auto type = zyno::frameType(raw)) {
      frames.push_back({*type, Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                     stream.begin() + static_cast<std::ptrdiff_t>(at + length))});
    }
    at += length;
  }
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks how the stream is cut into pieces.
  const uint8_t cut = data[0];
  const Bytes stream(data + 1, data + size);

  auto clock = zyno::VirtualClock::create();
  auto queue = std::make_shared<zyno::ManualQueue>(clock, "zyno.net");
  auto fake = zyno::test::FakeNetConnection::create();
  auto connection = zyno::ZynoConnection::create(fake, queue);
  std::vector<Frame> frames;
  int closes = 0;
  bool closedWithError = false;
  connection->onFrame = [&](FrameType type, Bytes payload) {
    frames.push_back({type, std::move(payload)});
  };
  connection->onClose = [&](const std::optional<zyno::NetError>& error) {
    ++closes;
    closedWithError = error.has_value();
  };
  connection->start();
  fake->becomeReady();
  clock->runUntilIdle();

  size_t at = 0;
  size_t piece = 0;
  while (at < stream.size()) {
    const size_t length = cut == 0 ? stream.size() - at : 1 + (piece++ * 31 + cut) % cut;
    const size_t take = std::min(length, stream.size() - at);
    fake->feed(zyno::ByteView(stream.data() + at, take));
    clock->runUntilIdle();
    at += take;
  }
  fake->endInput();
  clock->runUntilIdle();

  if (frames != expectedFrames(stream)) std::abort();
  if (closes != 1 || closedWithError) std::abort();
  // After the end nothing is sent or counted.
  connection->send(FrameType::control, Bytes(3));
  if (connection->pendingBytes() != 0 || !fake->sent().empty()) std::abort();
  return 0;
}
