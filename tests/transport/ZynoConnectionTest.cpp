// SPDX-License-Identifier: GPL-3.0-or-later
// ZynoConnection against a fake NetConnection that plays the peer byte by byte.

#include "transport/ZynoConnection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <thread>

#include "base/ManualQueue.h"
#include "tests/fakes/FakeNetConnection.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

using test::FakeNetConnection;
using State = NetConnection::State;

// Tests ZynoConnection without sockets: a fake connection plays the peer and records what is sent,
// while a manual queue on a virtual clock is stepped by the test. The usual path is to start the
// connection, make the fake ready, feed it bytes or a state change, run the queue until idle, and
// compare the collected frames and closes. Callbacks append to plain vectors, which works because
// the queue is run from the test's own thread. The cases cover the frame format, counting of
// unsent bytes, the bounds on them, reading in pieces, and the rule that an ended connection
// reports one close.
Bytes frame(uint8_t type, const Bytes& payload) {
  Bytes out{type};
  appendBE(out, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A header without its body, so a test can announce a length that the bytes after it do not match.
// header(3, 10) is 03 00 00 00 0A.
Bytes header(uint8_t type, uint32_t length) {
  Bytes out{type};
  appendBE(out, length);
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

struct Received {
  FrameType type;
  Bytes payload;
  // The defaulted comparison lets whole lists of frames be checked with one EXPECT_EQ.
  bool operator==(const Received&) const = default;
};

class ZynoConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Created but not started, so a test can still set onReady or replace onFrame before anything
    // runs.
    connection = ZynoConnection::create(fake, queue);
    connection->onFrame = [this](FrameType type, Bytes payload) {
      frames.push_back({type, std::move(payload)});
    };
    connection->onClose = [this](const std::optional<NetError>& error) { closes.push_back(error); };
  }

  // Leaves the connection open with its first header read outstanding, the point from which most
  // read tests go on.
  void startReady() {
    connection->start();
    fake->becomeReady();
    clock->runUntilIdle();
  }

  // Feeds the bytes one at a time, letting the connection run after each.
  void feedByteByByte(const Bytes& bytes) {
    // One-byte deliveries mean that header and body are spread over many arrivals, as a slow
    // network might do it.
    for (uint8_t byte : bytes) {
      fake->feed(Bytes{byte});
      clock->runUntilIdle();
    }
  }

  // Declaration order matters: the queue is built from the clock, so the clock has to be
  // initialised first.
  std::shared_ptr<VirtualClock> clock = VirtualClock::create();
  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>(clock, "zyno.net");
  std::shared_ptr<FakeNetConnection> fake = FakeNetConnection::create();
  std::shared_ptr<ZynoConnection> connection;
  std::vector<Received> frames;
  std::vector<std::optional<NetError>> closes;
};

TEST_F(ZynoConnectionTest, StartsNothingUntilStarted) {
  clock->runUntilIdle();
  // Creating the connection and running the queue must not touch the network side; the first call
  // comes from start().
  EXPECT_EQ(fake->startCalls(), 0);
  EXPECT_EQ(connection->pendingBytes(), 0);
  connection->start();
  EXPECT_EQ(fake->startCalls(), 1);
  EXPECT_EQ(fake->startedQueue(), queue);
}

TEST_F(ZynoConnectionTest, ReadyCallsOnReadyBeforeTheFirstRead) {
  // 99 is no count the test expects, so the check for 0 also fails if onReady never runs.
  size_t receivesAtReady = 99;
  connection->onReady = [&] { receivesAtReady = fake->receiveCalls(); };
  startReady();
  EXPECT_EQ(receivesAtReady, 0u);
  // One read is waiting, for exactly the five bytes of a header.
  EXPECT_EQ(fake->outstandingReceive(), std::make_pair(size_t{5}, size_t{5}));
}

TEST_F(ZynoConnectionTest, SendFramesPayloadInOneBufferAndAccountsPending) {
  startReady();
  Bytes payload(100);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
  connection->send(FrameType::videoFrame, payload);

  const auto sent = fake->sent();
  ASSERT_EQ(sent.size(), 1u);
  const Bytes& wire = sent[0];
  ASSERT_EQ(wire.size(), 105u);
  // Type 3, then the payload length as four big-endian bytes: 100 is 0x64.
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 5), (Bytes{3, 0x00, 0x00, 0x00, 0x64}));
  EXPECT_EQ(Bytes(wire.begin() + 5, wire.end()), payload);
  // The count covers the header as well: 100 + 5 = 105. The empty frame below adds its bare header
  // and makes it 110.
  EXPECT_EQ(connection->pendingBytes(), 105);

  connection->send(FrameType::videoAck, {});
  EXPECT_EQ(fake->sent()[1], (Bytes{5, 0, 0, 0, 0}));
  EXPECT_EQ(connection->pendingBytes(), 110);

  // Completing the sends and then running the queue brings the count back; the bytes stay pending
  // until their completion has been handled.
  fake->completeSends();
  clock->runUntilIdle();
  EXPECT_EQ(connection->pendingBytes(), 0);
}

TEST_F(ZynoConnectionTest, PayloadOverTheFrameLimitIsRefusedAndTheConnectionStays) {
  startReady();
  // The limit applies to the payload without its header. One byte more is refused through the
  // return value, with nothing sent, counted or closed.
  EXPECT_FALSE(connection->send(FrameType::control, Bytes(ZynoConnection::maxPayloadLength + 1)));
  EXPECT_TRUE(fake->sent().empty());
  EXPECT_EQ(connection->pendingBytes(), 0);
  clock->runUntilIdle();
  EXPECT_TRUE(closes.empty());
  EXPECT_EQ(fake->cancelCalls(), 0);

  // The limit itself is still allowed, and the length field must carry it unchanged.
  EXPECT_TRUE(connection->send(FrameType::control, Bytes(ZynoConnection::maxPayloadLength)));
  ASSERT_EQ(fake->sent().size(), 1u);
  EXPECT_EQ(readBE<uint32_t>(fake->sent()[0], 1), ZynoConnection::maxPayloadLength);
}

// Frames of exactly 1 MiB on the wire: 64 of them fill the queue to its bound.
class ZynoConnectionQueueTest : public ZynoConnectionTest {
 protected:
  // The length on the wire, 1,048,576 bytes. sendOne takes the header off the payload, so that
  // frames add up to the bound with no remainder.
  static constexpr int64_t frameLength = 1 << 20;
  static constexpr int framesToFill = ZynoConnection::maxQueuedBytes / frameLength;
  bool sendOne() {
    return connection->send(FrameType::control,
                            Bytes(frameLength - ZynoConnection::headerLength, 0x5A));
  }
};

TEST_F(ZynoConnectionQueueTest, APeerThatLetsTheQueuePassItsBoundIsClosedOnce) {
  static_assert(framesToFill == 64);
  test::LogCapture logs;
  startReady();
  for (int i = 0; i < framesToFill; ++i) ASSERT_TRUE(sendOne()) << i;
  // Exactly at the bound is still allowed; it takes a frame beyond it to end the connection.
  EXPECT_EQ(connection->pendingBytes(), ZynoConnection::maxQueuedBytes);
  EXPECT_EQ(fake->cancelCalls(), 0);

  // The 65th frame would pass the bound, so it is refused and the connection is cancelled within
  // this very call, before the queue runs.
  EXPECT_FALSE(sendOne());
  EXPECT_FALSE(connection->send(FrameType::videoAck, {})) << "nothing more once it overflowed";
  EXPECT_EQ(fake->sent().size(), static_cast<size_t>(framesToFill));
  EXPECT_EQ(fake->cancelCalls(), 1);
  clock->runUntilIdle();
  ASSERT_EQ(closes.size(), 1u);
  // The connection ended itself on purpose, so the close carries no error; the reason goes to the
  // log.
  EXPECT_FALSE(closes[0].has_value());
  EXPECT_EQ(connection->pendingBytes(), 0) << "the cancelled sends released their bytes";

  const auto lines = logs.lines();
  // Two sends were refused, yet there is one log line, written for the send that overflowed.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "Zyno: closing the connection of [::1]:50000: it left more than 64 MiB unread");
}

TEST_F(ZynoConnectionQueueTest, OnlyBytesNotYetSentCountTowardsTheBound) {
  startReady();
  // Three rounds move 192 MiB in total but never leave more than 64 MiB waiting. A count that was
  // not reduced on completion would end the connection in the second round.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < framesToFill; ++i) ASSERT_TRUE(sendOne());
    fake->completeSends();
    clock->runUntilIdle();
    EXPECT_EQ(connection->pendingBytes(), 0);
  }
  // The kernel's own backlog is the peer's window, not our queue.
  fake->setUnsentBytes(4'000'000);
  // pendingBytes includes the 4,000,000 bytes reported by the kernel, but the bound must not;
  // otherwise filling the queue up to the bound would fail here.
  for (int i = 0; i < framesToFill; ++i) ASSERT_TRUE(sendOne());
  EXPECT_EQ(fake->cancelCalls(), 0);
  EXPECT_TRUE(closes.empty());
}

// Connections sharing one budget of 1,000 bytes, none over its own cap.
struct ZynoConnectionBudgetTest : ::testing::Test {
  struct Peer {
    std::shared_ptr<FakeNetConnection> fake = FakeNetConnection::create();
    std::shared_ptr<ZynoConnection> connection;
  };
  Peer& add(std::string endpoint) {
    // The endpoint is set before the connection is created, and the log lines checked below name
    // it.
    auto& peer = peers.emplace_back();
    peer.fake->setRemoteEndpoint(std::move(endpoint));
    peer.connection = ZynoConnection::create(peer.fake, queue, budget);
    peer.connection->start();
    peer.fake->becomeReady();
    clock->runUntilIdle();
    return peer;
  }
  // `length` bytes on the wire.
  static bool send(Peer& peer, size_t length) {
    // length must be at least the header's, because the subtraction is unsigned and would wrap to
    // a huge size.
    return peer.connection->send(FrameType::control, Bytes(length - ZynoConnection::headerLength));
  }

  std::shared_ptr<VirtualClock> clock = VirtualClock::create();
  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>(clock, "zyno.net");
  std::shared_ptr<SendBudget> budget = std::make_shared<SendBudget>(1000);
  // A deque keeps references to its elements valid when more are added at the end. The test holds
  // on to the result of add() while adding further peers, which a growing vector would not allow.
  std::deque<Peer> peers;
};

TEST_F(ZynoConnectionBudgetTest, PastTheTotalTheConnectionHoldingTheMostIsClosed) {
  test::LogCapture logs;
  auto& a = add("192.0.2.1:1");
  auto& b = add("192.0.2.2:2");
  auto& c = add("192.0.2.3:3");
  // 400 + 300 + 300 is exactly the budget of 1,000, which is still within it, so nobody is closed
  // yet.
  ASSERT_TRUE(send(a, 400));
  ASSERT_TRUE(send(b, 300));
  ASSERT_TRUE(send(c, 300));
  EXPECT_EQ(budget->total(), 1000);
  for (auto* peer : {&a, &b, &c}) EXPECT_EQ(peer->fake->cancelCalls(), 0);

  // c's send passes the total: a, which holds the most, goes; c's frame goes out.
  EXPECT_TRUE(send(c, 50));
  EXPECT_EQ(a.fake->cancelCalls(), 1);
  EXPECT_EQ(b.fake->cancelCalls(), 0);
  EXPECT_EQ(c.fake->cancelCalls(), 0);
  // The total would have been 1,050. Closing a releases its 400 at once, without the queue being
  // run, and leaves 300 for b and 350 for c.
  EXPECT_EQ(budget->total(), 650);
  EXPECT_EQ(c.fake->sent().size(), 2u);
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0],
            "Zyno: closing the connection of 192.0.2.1:1: it held the most of what all "
            "connections left unread");

  // When the sender itself holds the most, its frame is not queued.
  EXPECT_FALSE(send(c, 400));
  EXPECT_EQ(c.fake->cancelCalls(), 1);
  EXPECT_EQ(b.fake->cancelCalls(), 0);
  EXPECT_EQ(c.fake->sent().size(), 2u);
  EXPECT_EQ(budget->total(), 300);

  // Sent bytes leave the total, and a connection gone takes its share along.
  b.fake->completeSends();
  clock->runUntilIdle();
  EXPECT_EQ(budget->total(), 0);
  ASSERT_TRUE(send(b, 600));
  EXPECT_EQ(budget->total(), 600);
  // The connection is destroyed with 600 bytes still unsent and without a close; its share has to
  // leave the shared total all the same, or it would count against the other peers.
  b.connection.reset();
  EXPECT_EQ(budget->total(), 0);
}

TEST_F(ZynoConnectionTest, FailedSendStillReleasesItsBytes) {
  startReady();
  connection->send(FrameType::control, bytesOf("{}"));
  // The completion releases the bytes whether the send worked or not. Otherwise a failed send
  // would keep counting towards the bound.
  fake->completeSends(NetError("posix", EPIPE, "Broken pipe"));
  clock->runUntilIdle();
  EXPECT_EQ(connection->pendingBytes(), 0);
  EXPECT_TRUE(closes.empty());  // send errors alone never end the connection
}

TEST_F(ZynoConnectionTest, PendingBytesAddsTheKernelsUnsentBytesWhenKnown) {
  startReady();
  connection->send(FrameType::control, Bytes(10));
  fake->setUnsentBytes(std::nullopt);
  // Without a figure from the kernel the count is the connection's own: 10 + 5 bytes. With one it
  // is added on top, 15 + 4,000.
  EXPECT_EQ(connection->pendingBytes(), 15);
  fake->setUnsentBytes(4000);
  EXPECT_EQ(connection->pendingBytes(), 4015);
}

struct ReadCase {
  const char* name;
  Bytes input;
  bool peerEnds;  // the peer ends its stream after the input
  std::vector<Received> frames;
  bool closed;  // onClose ran once, without an error
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

// The fixture already derives from ::testing::Test, so the parameter comes in through the
// interface class; TestWithParam would bring in a second Test base.
class ZynoConnectionReadTest : public ZynoConnectionTest,
                               public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ZynoConnectionReadTest, DeliversFramesAndEndsAsExpected) {
  const ReadCase& c = GetParam();
  startReady();
  feedByteByByte(c.input);
  if (c.peerEnds) {
    fake->endInput();
    clock->runUntilIdle();
  }
  EXPECT_EQ(frames, c.frames);
  if (c.closed) {
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_FALSE(closes[0].has_value());
    // Also holds when the peer ended the stream: the connection cancels its own side before it is
    // done.
    EXPECT_EQ(fake->state(), State::cancelled);
  } else {
    EXPECT_TRUE(closes.empty());
    // A read for five bytes shows that the connection is back at a frame boundary and ready for
    // the next header.
    EXPECT_EQ(fake->outstandingReceive(), std::make_pair(size_t{5}, size_t{5}));
  }
}

// Type bytes 1 to 8 are known; 0, 9 and 255 stand for the rest. The body of an unknown frame must
// still be consumed, or its bytes would be taken for the next header and the frame after it would
// be lost. A peer may end its stream at any point: the close is the same inside a header, inside a
// body (9 of 10 bytes) or between frames, and an incomplete frame is not delivered. A length over
// the limit closes the connection without the peer ending anything.
INSTANTIATE_TEST_SUITE_P(
    Streams, ZynoConnectionReadTest,
    ::testing::Values(
        ReadCase{"FramesInOrder",
                 concat({frame(1, bytesOf("{\"type\":\"hello\"}")), frame(4, Bytes(17, 7)),
                         frame(5, {})}),
                 false,
                 {{FrameType::control, bytesOf("{\"type\":\"hello\"}")},
                  {FrameType::pointer, Bytes(17, 7)},
                  {FrameType::videoAck, {}}},
                 false},
        ReadCase{"EveryKnownType",
                 concat({frame(1, {1}), frame(2, {2}), frame(3, {3}), frame(4, {4}), frame(5, {5}),
                         frame(6, {6}), frame(7, {7}), frame(8, {8})}),
                 false,
                 {{FrameType::control, {1}},
                  {FrameType::videoConfig, {2}},
                  {FrameType::videoFrame, {3}},
                  {FrameType::pointer, {4}},
                  {FrameType::videoAck, {5}},
                  {FrameType::cursor, {6}},
                  {FrameType::cursorImage, {7}},
                  {FrameType::videoConfigHEVC, {8}}},
                 false},
        ReadCase{"UnknownTypesAreReadInFullAndDropped",
                 concat({frame(0, {9, 9, 9}), frame(9, {9, 9, 9}),
                         frame(255, {1, 2, 3}), frame(0, {}), frame(1, bytesOf("ok"))}),
                 false,
                 {{FrameType::control, bytesOf("ok")}},
                 false},
        ReadCase{"PeerEndsBetweenFrames",
                 frame(1, bytesOf("a")),
                 true,
                 {{FrameType::control, bytesOf("a")}},
                 true},
        ReadCase{"PeerEndsInsideAHeader",
                 concat({frame(1, bytesOf("a")), Bytes{1, 0, 0}}),
                 true,
                 {{FrameType::control, bytesOf("a")}},
                 true},
        ReadCase{"PeerEndsInsideABodyWhichIsNotDelivered",
                 concat({header(3, 10), Bytes(9, 1)}),
                 true,
                 {},
                 true},
        ReadCase{"PeerEndsBeforeAnything", {}, true, {}, true},
        ReadCase{"LengthAboveTheLimitEndsTheConnection",
                 concat({header(3, ZynoConnection::maxPayloadLength + 1), Bytes(10, 0)}),
                 false,
                 {},
                 true},
        ReadCase{"HugeLengthEndsTheConnection", header(1, 0xFFFFFFFF), false, {}, true}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(ZynoConnectionTest, ZeroLengthFrameIsDeliveredWithoutABodyRead) {
  startReady();
  feedByteByByte(frame(5, {}));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], (Received{FrameType::videoAck, {}}));
  EXPECT_EQ(fake->receiveCalls(), 2u);  // the header just read, then the next header
  EXPECT_EQ(fake->outstandingReceive(), std::make_pair(size_t{5}, size_t{5}));
}

TEST_F(ZynoConnectionTest, BodyIsAskedForWithItsExactLength) {
  startReady();
  feedByteByByte(header(3, 1000));
  // The header is 03 00 00 03 E8. Asking for no more than those 1,000 bytes keeps the read from
  // running into the next frame's header.
  EXPECT_EQ(fake->outstandingReceive(), std::make_pair(size_t{1000}, size_t{1000}));
}

// An announced length costs nothing by itself: the body is asked for piece by
// piece as it arrives, so a header alone never makes a 32 MiB buffer.
TEST_F(ZynoConnectionTest, LengthAtTheLimitIsReadPieceByPiece) {
  startReady();
  const uint32_t limit = ZynoConnection::maxPayloadLength;
  const size_t chunk = ZynoConnection::bodyChunkLength;
  feedByteByByte(header(3, limit));
  EXPECT_EQ(fake->outstandingReceive(), std::make_pair(chunk, chunk));

  Bytes body(limit);
  // i * 7 alone repeats every 256 bytes, so chunks could change places unnoticed. Adding i / 65536
  // shifts the pattern by one for each 64 KiB: offset 0 holds 0, offset 65,536 holds 1.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7 + i / 65536);
  // Half of it, in odd pieces: each read still asks for at most one chunk.
  const size_t half = limit / 2 + 12'345;
  for (size_t at = 0; at < half;) {
    // 40,000 bytes at a time, and what is left of the half in the last step.
    const size_t take = std::min<size_t>(half - at, 40'000);
    fake->feed(ByteView(body.data() + at, take));
    clock->runUntilIdle();
    at += take;
    const auto asked = fake->outstandingReceive();
    ASSERT_TRUE(asked.has_value());
    EXPECT_LE(asked->second, chunk);
  }
  EXPECT_TRUE(frames.empty());
  // The second half arrives in one go, so here it is the connection that has to divide it into
  // reads.
  fake->feed(ByteView(body.data() + half, body.size() - half));
  clock->runUntilIdle();

  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, FrameType::videoFrame);
  EXPECT_TRUE(frames[0].payload == body);
  EXPECT_EQ(frames[0].payload.capacity(), limit) << "the body grows no further than announced";
  // This count fits a limit that is a whole number of chunks; a remainder would need one more
  // read.
  EXPECT_EQ(fake->receiveCalls(), 1 + limit / chunk + 1);  // header, the pieces, next header
  EXPECT_EQ(fake->outstandingReceive(), std::make_pair(size_t{5}, size_t{5}));
  EXPECT_TRUE(closes.empty());
}

TEST_F(ZynoConnectionTest, PeerEndingInsideALongBodyDeliversNothing) {
  startReady();
  // The peer stops 50,000 bytes short of the announced length. What has been read by then is
  // dropped, and the close is the ordinary one without an error.
  fake->feed(concat({header(1, 200'000), Bytes(150'000, 1)}));
  fake->endInput();
  clock->runUntilIdle();
  EXPECT_TRUE(frames.empty());
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_FALSE(closes[0].has_value());
}

TEST_F(ZynoConnectionTest, LengthAboveTheLimitIssuesNoBodyRead) {
  startReady();
  feedByteByByte(header(3, ZynoConnection::maxPayloadLength + 1));
  // The one read is the header's. The length is judged before any read for a body is made.
  EXPECT_EQ(fake->receiveCalls(), 1u);
  EXPECT_FALSE(fake->outstandingReceive().has_value());
  EXPECT_TRUE(fake->sent().empty());  // nothing is told to the peer
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_FALSE(closes[0].has_value());
}

TEST_F(ZynoConnectionTest, ReadErrorEndsWithThatError) {
  startReady();
  // Two of the five header bytes, so the error strikes while a read is partly filled.
  feedByteByByte(Bytes{1, 0});
  fake->failReceive(NetError("posix", ECONNRESET, "Connection reset by peer"));
  clock->runUntilIdle();
  ASSERT_EQ(closes.size(), 1u);
  ASSERT_TRUE(closes[0].has_value());
  EXPECT_EQ(closes[0]->domain, "posix");
  EXPECT_EQ(closes[0]->code, ECONNRESET);
  // After a failed read the connection cancels the underlying one itself, once.
  EXPECT_EQ(fake->cancelCalls(), 1);
}

struct StateCase {
  const char* name;
  State state;
  std::optional<NetError> error;
  // Tells whether onClose must carry an error; where it must, error above holds the one to compare
  // with.
  bool expectsError;
  friend void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }
};

class ZynoConnectionStateTest : public ZynoConnectionTest,
                                public ::testing::WithParamInterface<StateCase> {};

TEST_P(ZynoConnectionStateTest, EndingStatesFinishOnce) {
  const StateCase& c = GetParam();
  startReady();
  fake->setState(c.state, c.error);
  clock->runUntilIdle();
  // Whatever follows is not seen again.
  fake->setState(State::failed, NetError("posix", EIO, "Input/output error"));
  fake->failReceive(NetError("posix", EIO, "Input/output error"));
  clock->runUntilIdle();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].has_value(), c.expectsError);
  if (c.expectsError) {
    EXPECT_EQ(closes[0]->code, c.error->code);
  }
}

// Waiting counts as an end here, with its error passed on, and not as a pause to sit out. A cancel
// is the one ending in this list that reports no error.
INSTANTIATE_TEST_SUITE_P(
    States, ZynoConnectionStateTest,
    ::testing::Values(
        StateCase{"Waiting", State::waiting, NetError("posix", ENETUNREACH, "unreachable"), true},
        StateCase{"Failed", State::failed, NetError("posix", ETIMEDOUT, "timed out"), true},
        StateCase{"Cancelled", State::cancelled, std::nullopt, false}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST_F(ZynoConnectionTest, WaitingCancelsTheConnection) {
  startReady();
  fake->setState(State::waiting, NetError("posix", ENETUNREACH, "Network is unreachable"));
  clock->runUntilIdle();
  EXPECT_EQ(fake->cancelCalls(), 1);
  // The fake was put into waiting, so the cancelled state can only come from the connection's own
  // cancel.
  EXPECT_EQ(fake->state(), State::cancelled);
}

TEST_F(ZynoConnectionTest, OwnerCancelGivesExactlyOneCloseWithoutError) {
  startReady();
  fake->cancel();
  clock->runUntilIdle();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_FALSE(closes[0].has_value());
  EXPECT_EQ(fake->cancelCalls(), 1);  // finish saw it cancelled and did not cancel again

  // A late failure and a late frame after the end: neither may add a second close or reach
  // onFrame.
  fake->setState(State::failed, NetError("posix", EIO, "Input/output error"));
  fake->feed(frame(1, bytesOf("late")));
  clock->runUntilIdle();
  EXPECT_EQ(closes.size(), 1u);
  EXPECT_TRUE(frames.empty());
}

TEST_F(ZynoConnectionTest, CancelBeforeReadyAlsoClosesOnce) {
  connection->start();
  // The connection never became ready, so no read was under way to fail; the close has to come
  // from the state change.
  fake->cancel();
  clock->runUntilIdle();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_FALSE(closes[0].has_value());
}

TEST_F(ZynoConnectionTest, SendAfterCloseChangesNothing) {
  startReady();
  connection->send(FrameType::control, Bytes(20));
  fake->endInput();
  clock->runUntilIdle();
  ASSERT_EQ(closes.size(), 1u);
  // Both figures are taken after the close, so the check is for no change and does not depend on
  // what the first send left behind.
  const int64_t before = connection->pendingBytes();
  const size_t sentBefore = fake->sent().size();
  EXPECT_NO_THROW(connection->send(FrameType::control, Bytes(50)));
  EXPECT_EQ(connection->pendingBytes(), before);
  EXPECT_EQ(fake->sent().size(), sentBefore);
}

TEST_F(ZynoConnectionTest, ClosingFromOnFrameStopsReading) {
  connection->onFrame = [this](FrameType type, Bytes payload) {
    frames.push_back({type, std::move(payload)});
    // Cancels from within the connection's own callback, as an owner may do when it dislikes a
    // frame.
    fake->cancel();
  };
  startReady();
  // Both frames are fed together, so the second is already there when the first one's handler
  // cancels. The connection must notice that before it reads on.
  fake->feed(concat({frame(1, bytesOf("a")), frame(1, bytesOf("b"))}));
  clock->runUntilIdle();
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_EQ(closes.size(), 1u);
}

TEST_F(ZynoConnectionTest, ReleasedConnectionDeliversNothing) {
  startReady();
  std::weak_ptr<ZynoConnection> weak = connection;
  connection.reset();
  // Expiry proves that the outstanding read and the state handler hold no owning reference, which
  // would keep the connection alive for as long as the fake.
  EXPECT_TRUE(weak.expired());
  // The fake still has whatever callbacks were registered; they must find the object gone and do
  // nothing.
  fake->feed(frame(1, bytesOf("x")));
  fake->setState(State::failed, NetError("posix", EIO, "Input/output error"));
  clock->runUntilIdle();
  EXPECT_TRUE(frames.empty());
  EXPECT_TRUE(closes.empty());
  EXPECT_NE(fake->state(), State::cancelled);  // destroying it does not cancel
}

// Senders on other threads while the queue reads: frames never interleave,
// each thread's frames keep their order, and pending returns to zero.
TEST_F(ZynoConnectionTest, SendAndPendingBytesFromOtherThreadsWhileReading) {
  // Sends complete by themselves, since no one calls completeSends while the senders are running.
  fake->setAutoCompleteSends(true);
  startReady();
  constexpr int threads = 4;
  constexpr int perThread = 500;
  // Counts the senders still at work; the reading loop below runs until it reaches zero.
  std::atomic<int> running{threads};
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        Bytes payload{static_cast<uint8_t>(t)};
        appendBE(payload, static_cast<uint32_t>(i));
        // Sender's number, four-byte index, then 0 to 49 bytes of filler, so neighbouring frames
        // differ in length and a mixed-up one fails the length check.
        payload.resize(5 + static_cast<size_t>(i % 50), 0xEE);
        connection->send(FrameType::videoFrame, payload);
        EXPECT_GE(connection->pendingBytes(), 0);
      }
      --running;
    });
  }
  int fed = 0;
  // This thread alone steps the queue, so onFrame can append to the vector without a lock. If the
  // senders finish first, fed stays 0 and the comparison below still holds.
  while (running > 0) {
    fake->feed(frame(4, Bytes(10, static_cast<uint8_t>(fed++))));
    clock->runUntilIdle();
  }
  for (auto& sender : senders) sender.join();
  // Completions may have been queued after the loop's last run, so the queue is drained again once
  // all senders have been joined.
  clock->runUntilIdle();

  EXPECT_EQ(connection->pendingBytes(), 0);
  EXPECT_EQ(frames.size(), static_cast<size_t>(fed));
  std::vector<int> next(threads, 0);
  const auto sent = fake->sent();
  ASSERT_EQ(sent.size(), static_cast<size_t>(threads * perThread));
  for (const Bytes& wire : sent) {
    // The shortest frame is a five-byte header plus a five-byte payload. This also covers the
    // reads at offsets 5 and 6 below.
    ASSERT_GE(wire.size(), 10u);
    ASSERT_EQ(wire[0], 3);
    ASSERT_EQ(readBE<uint32_t>(wire, 1), wire.size() - 5);
    const int t = wire[5];
    ASSERT_LT(t, threads);
    // The sender's number is at offset 5 and its index at 6 to 9. Order is required within a
    // thread, not between threads, hence one counter for each.
    EXPECT_EQ(readBE<uint32_t>(wire, 6), static_cast<uint32_t>(next[t]));
    ++next[t];
  }
}

}  // namespace
}  // namespace zyno
