// SPDX-License-Identifier: GPL-3.0-or-later
// Real TLS over loopback: the Asio listener and connections under
// ZynoConnection, with our own client and with `openssl s_client` as an
// independent peer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/support/TestSupport.h"
#include "tests/transport/NetTestSupport.h"

namespace zyno::test {
namespace {

// Checks ZynoConnection over real TLS sockets on loopback, judging each side by what its callbacks
// recorded. Each test builds a Server first, because the client, child process or raw socket needs
// its port, and then waits on the Events that the connection's callbacks fill. Assertions work on
// copies of those records, so a test reads a list after the wait that guarantees enough entries.
// The parameterised suites cover both address families, peers whose key or TLS settings must be
// refused, and openssl as a separate implementation. The waits carry time limits, so a stalled
// connection shows up as a failed assertion and not as a hang.
Bytes pattern(size_t size, uint8_t seed) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

std::string hex(const Bytes& bytes) {
  std::string out;
  // Two hex digits and the terminating null that snprintf writes; the zero padding keeps every
  // byte two digits wide, so 10 becomes "0a".
  char digits[3];
  for (uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    out += digits;
  }
  return out;
}

// The parameter is the address the client dials; the server is set up the same way for both.
class NetTlsHostTest : public ::testing::TestWithParam<const char*> {};

TEST_P(NetTlsHostTest, RightKeyExchangesFramesBothWays) {
  Server server;
  Client client(GetParam(), server.port());
  // Sent before the handshake is done: held until the connection is secured.
  client.connection->send(FrameType::control, bytesOf("{\"type\":\"hello\"}"));
  // An empty payload must still arrive as a frame of its own and not vanish between its
  // neighbours.
  client.connection->send(FrameType::videoAck, {});
  // The bytes step by 7 and wrap at 256, here 3, 10, 17 and so on, so a shifted or repeated
  // stretch does not compare equal.
  const Bytes pointer = pattern(17, 3);
  client.connection->send(FrameType::pointer, pointer);

  auto serverSide = server.accepted(0);
  // accepted() returns null when its wait runs out, so this check has to come before the first
  // dereference.
  ASSERT_TRUE(serverSide);
  ASSERT_TRUE(serverSide->waitForFrames(3)) << "frames: " << serverSide->frames().size();
  const auto received = serverSide->frames();
  // waitForFrames is content with three or more, so the exact count is checked separately, on one
  // copy that the comparisons below share.
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0], std::make_pair(FrameType::control, bytesOf("{\"type\":\"hello\"}")));
  EXPECT_EQ(received[1], std::make_pair(FrameType::videoAck, Bytes{}));
  EXPECT_EQ(received[2], std::make_pair(FrameType::pointer, pointer));
  EXPECT_EQ(serverSide->readies(), 1);
  EXPECT_EQ(client.events->readies(), 1);

  // A big frame and many small ones back, in order.
  auto host = server.connection(0);
  // The length, 3,145,739 bytes, is 192 full TLS records of 16 KiB plus 11 bytes, so the frame has
  // to be put together from many records and does not end on a record boundary.
  const Bytes big = pattern(3 * 1024 * 1024 + 11, 9);
  host->send(FrameType::videoFrame, big);
  // The one-byte payload doubles as a sequence number; 0 to 199 fits in a byte without wrapping.
  for (int i = 0; i < 200; ++i) host->send(FrameType::cursor, Bytes{static_cast<uint8_t>(i)});
  ASSERT_TRUE(client.events->waitForFrames(201));
  const auto back = client.events->frames();
  EXPECT_EQ(back[0].first, FrameType::videoFrame);
  EXPECT_TRUE(back[0].second == big);
  for (int i = 0; i < 200; ++i) {
    // Entry 0 is the big frame, so cursor frame i sits at 1 + i. This also shows that no small
    // frame overtook the big one.
    EXPECT_EQ(back[1 + i], std::make_pair(FrameType::cursor, Bytes{static_cast<uint8_t>(i)}));
  }
  // Has to be checked before the cancel below, which makes both sides report a close.
  EXPECT_TRUE(client.events->closes().empty());

  // The host ends it: both sides close once, without an error.
  host->connection()->cancel();
  ASSERT_TRUE(serverSide->waitForClose());
  ASSERT_TRUE(client.events->waitForClose());
  EXPECT_FALSE(serverSide->closes()[0].has_value());
  EXPECT_FALSE(client.events->closes()[0].has_value());
}

INSTANTIATE_TEST_SUITE_P(Loopback, NetTlsHostTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // The index follows the order of the Values list, so 0 is the IPv4
                           // address. The address itself cannot serve as the name, because
                           // GoogleTest allows no dots or colons there.
                           return std::string(info.index == 0 ? "IPv4" : "IPv6");
                         });

TEST(NetTlsTest, FramesSentJustBeforeCancelStillArrive) {
  Server server;
  Client client("127.0.0.1", server.port());
  auto serverSide = server.accepted(0);
  ASSERT_TRUE(serverSide);
  ASSERT_TRUE(client.events->waitForReady());
  // Both sides must be past the handshake, so that the cancel below ends a secured session and not
  // a half-made one.
  ASSERT_TRUE(serverSide->waitForReady());
  auto host = server.connection(0);
  // As when a client is told why it is being disconnected.
  server.queue->post([host] {
    // Posting puts both sends and the cancel into one task on the server's queue, with nothing
    // else from that queue in between. The lambda holds its own reference to the connection until
    // it has run.
    host->send(FrameType::control, bytesOf("{\"type\":\"notice\"}"));
    host->send(FrameType::videoFrame, Bytes(256 * 1024, 1));
    host->connection()->cancel();
  });
  ASSERT_TRUE(client.events->waitForClose());
  const auto frames = client.events->frames();
  // The close is the last thing waited for, so the list is complete here: both frames must have
  // come before it, including the 256 KiB one that cannot leave in a single TLS record.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].second, bytesOf("{\"type\":\"notice\"}"));
  EXPECT_EQ(frames[1].second.size(), 256u * 1024);
  EXPECT_FALSE(client.events->closes()[0].has_value());
}

TEST(NetTlsTest, UnsentByteCountIsKnownOnlyWhileTheSocketIsOpen) {
  Server server;
  Client client("127.0.0.1", server.port());
  ASSERT_TRUE(client.events->waitForReady());
  // A value means that the socket is open and its backlog could be read, even if that backlog is
  // zero.
  EXPECT_TRUE(client.net->unsentBytes().has_value());
  EXPECT_GE(client.connection->pendingBytes(), 0);
  client.net->cancel();
  ASSERT_TRUE(client.events->waitForClose());
  // The socket closes once close_notify is out (or after a short bound).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // onClose may run before the socket itself is closed, so the end of the value is polled for. The
  // loop also ends at the deadline, which is why the result is checked again after it.
  while (client.net->unsentBytes() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(client.net->unsentBytes().has_value());
}

// Senders on several threads while both queues read: every frame arrives
// whole, each thread's frames in its order, and the backlog drains.
TEST(NetTlsTest, SendAndPendingBytesFromOtherThreads) {
  Server server;
  Client client("127.0.0.1", server.port());
  auto serverSide = server.accepted(0);
  ASSERT_TRUE(serverSide);
  ASSERT_TRUE(client.events->waitForReady());
  constexpr int threads = 4;
  constexpr int perThread = 300;
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    // t is captured by value because the loop changes it while earlier threads run. The rest is
    // captured by reference and outlives the threads, which are joined below.
    senders.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        Bytes payload{static_cast<uint8_t>(t)};
        appendBE(payload, static_cast<uint32_t>(i));
        // Each payload is the sender's number, a four-byte index and filler. The length varies
        // with i: 5 bytes for i = 0, 102 for i = 1, and 12 for i = 31, where 3,007 wraps to 7.
        payload.resize(5 + static_cast<size_t>((i * 97) % 3000), 0x5A);
        client.connection->send(FrameType::videoFrame, payload);
        EXPECT_GE(client.connection->pendingBytes(), 0);
        // Traffic in the other direction at i = 0, 50, ... 250: six frames from each thread, 24 in
        // all, which is the 1,200 / 50 awaited below.
        if (i % 50 == 0) server.connection(0)->send(FrameType::videoAck, {});
      }
    });
  }
  for (auto& sender : senders) sender.join();
  ASSERT_TRUE(serverSide->waitForFrames(threads * perThread, 20));
  std::vector<uint32_t> next(threads, 0);
  for (const auto& [type, payload] : serverSide->frames()) {
    ASSERT_EQ(type, FrameType::videoFrame);
    ASSERT_GE(payload.size(), 5u);
    const int t = payload[0];
    ASSERT_LT(t, threads);
    // Frames of different threads may mix in any order, so each thread has its own counter. The
    // index starts at offset 1, after the sender's byte.
    EXPECT_EQ(readBE<uint32_t>(payload, 1), next[t]++);
  }
  ASSERT_TRUE(client.events->waitForFrames(threads * perThread / 50));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The peer can have a frame before the sender's completion has released its bytes, so the count
  // is given time to reach zero.
  while (client.connection->pendingBytes() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(client.connection->pendingBytes(), 0);
}

// A send made from a send's completion while other sends are queued from
// another thread: the writes must still go out one after another, never two
// at once, or the TLS stream is corrupted and the frames run together.
TEST(NetTlsTest, SendsFromACompletionNeverOverlapAQueuedWrite) {
  Server server;
  Client client("127.0.0.1", server.port());
  auto serverSide = server.accepted(0);
  ASSERT_TRUE(serverSide);
  ASSERT_TRUE(client.events->waitForReady());
  // Sending on the underlying connection gives the test the completion callback, which
  // ZynoConnection's own send does not take here.
  const std::shared_ptr<NetConnection> raw = client.connection->connection();
  auto frame = [](uint8_t source, uint32_t index) {
    Bytes payload{source};
    appendBE(payload, index);
    payload.resize(5 + (index * 131) % 20000, 0x33);
    // The wire form is built by hand: type byte, four-byte big-endian payload length, payload. For
    // index 1 the payload is 5 + 131 = 136 bytes and the whole frame 141.
    Bytes bytes{static_cast<uint8_t>(FrameType::videoFrame)};
    appendBE(bytes, static_cast<uint32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
  };
  constexpr uint32_t chained = 200, queued = 200;
  std::function<void(uint32_t)> sendChained = [&](uint32_t i) {
    // The completion of chained frame i sends frame i + 1, so the chain has at most one frame
    // under way. It stops at an error or after frame 199. The std::function is what lets the
    // lambda call itself by name.
    raw->send(frame(0, i), [&, i](const std::optional<NetError>& error) {
      if (!error && i + 1 < chained) sendChained(i + 1);
    });
  };
  sendChained(0);
  // These are handed over without waiting, so they pile up while the chain's completions add
  // frames of their own.
  for (uint32_t i = 0; i < queued; ++i) raw->send(frame(1, i), [](const auto&) {});
  ASSERT_TRUE(serverSide->waitForFrames(chained + queued, 20))
      << serverSide->frames().size() << " frames, closes: " << serverSide->closes().size();
  std::vector<uint32_t> next(2, 0);
  for (const auto& [type, payload] : serverSide->frames()) {
    ASSERT_EQ(type, FrameType::videoFrame);
    // Source 0 is the chain and 1 the queued batch. The check also keeps the byte within the two
    // counters used as an index below.
    ASSERT_LT(payload[0], 2);
    EXPECT_EQ(readBE<uint32_t>(payload, 1), next[payload[0]]++);
  }
  EXPECT_TRUE(serverSide->closes().empty());
}

TEST(NetTlsTest, ClientToAClosedPortFailsWithTheSystemsError) {
  uint16_t port = 0;
  {
    Server server;
    // The number is kept beyond the block, whose end destroys the listener, so the client dials a
    // port that was just given up.
    port = server.port();
  }  // closed again
  Client client("127.0.0.1", port);
  ASSERT_TRUE(client.events->waitForClose());
  const auto closes = client.events->closes();
  ASSERT_TRUE(closes[0].has_value());
  EXPECT_EQ(closes[0]->domain, "posix");
  EXPECT_EQ(closes[0]->code, ECONNREFUSED);
  // The connection fails before any handshake, so the close comes without a ready before it.
  EXPECT_EQ(client.events->readies(), 0);
  EXPECT_EQ(client.net->state(), NetConnection::State::failed);
}

struct Refusal {
  const char* name;
  NetParameters client;
  // GoogleTest finds PrintTo by overload and prints the case's name instead of the raw bytes of
  // the struct.
  friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
};

class NetTlsRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(NetTlsRefusalTest, HandshakeFailsAndNoFrameIsDelivered) {
  Server server;
  Client client("127.0.0.1", server.port(), GetParam().client);
  // Queued before the handshake is settled; if a refused client got through after all, this frame
  // would show up in the server's list.
  client.connection->send(FrameType::control, bytesOf("{\"type\":\"hello\"}"));
  auto serverSide = server.accepted(0);
  ASSERT_TRUE(serverSide);
  ASSERT_TRUE(serverSide->waitForClose());
  ASSERT_TRUE(client.events->waitForClose());

  ASSERT_TRUE(serverSide->closes()[0].has_value());
  // The server must name TLS as the cause, while the client is only required to report some error.
  EXPECT_EQ(serverSide->closes()[0]->domain, "tls") << serverSide->closes()[0]->description;
  EXPECT_TRUE(client.events->closes()[0].has_value());
  EXPECT_EQ(serverSide->readies(), 0);
  EXPECT_EQ(client.events->readies(), 0);
  EXPECT_TRUE(serverSide->frames().empty());
  EXPECT_EQ(serverSide->closes().size(), 1u);
}

NetParameters withKey(const char* key) { return ZynoSecurity::parameters(key); }

NetParameters withIdentity(const char* identity) {
  NetParameters p = ZynoSecurity::parameters(testKey);
  // The key stays right, so the identity alone can be the reason for a refusal.
  p.preSharedKeyIdentity = identity;
  return p;
}

NetParameters tls13Only() {
  NetParameters p = ZynoSecurity::parameters(testKey);
  // 0x0304 is the protocol's number for TLS 1.3. With the minimum equal to the maximum, the client
  // cannot fall back to an older version.
  p.minimumTlsVersion = 0x0304;
  p.maximumTlsVersion = 0x0304;
  return p;
}

// Both key cases change just the last character of the right key, so a single wrong character must
// be enough to fail.
INSTANTIATE_TEST_SUITE_P(Clients, NetTlsRefusalTest,
                         ::testing::Values(Refusal{"WrongKey", withKey("ABCD-EFGH-JKMN-PQRT")},
                                           Refusal{"LookAlikeKey", withKey("ABCD-EFGH-JKMN-PQR5")},
                                           Refusal{"OtherIdentity", withIdentity("zyn0")},
                                           Refusal{"Tls13Only", tls13Only()}),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           return std::string(info.param.name);
                         });

// `openssl s_client` as a peer that shares none of our code.
struct OpensslCase {
  const char* name;
  std::vector<std::string> arguments;  // after -connect
  // Selects the branch of the test: a frame delivered and exit code 0, or a failing exit code and
  // a close with an error.
  bool succeeds;
  friend void PrintTo(const OpensslCase& c, std::ostream* os) { *os << c.name; }
};

class NetTlsOpensslTest : public ::testing::TestWithParam<OpensslCase> {};

// s_client takes the key in hex. It is derived by the same function as the server's, so this peer
// does not test the derivation itself.
std::string pskHex(const char* key) { return hex(ZynoSecurity::preSharedKey(key)); }

TEST_P(NetTlsOpensslTest, JudgedByItsExitCode) {
  const OpensslCase& c = GetParam();
  Server server;
  // timeout ends the program after 20 seconds and then exits with 124, which the failing cases
  // tell apart from a refusal.
  std::vector<std::string> argv{"timeout",  "20",
                                "openssl",  "s_client",
                                "-connect", "127.0.0.1:" + std::to_string(server.port()),
                                "-quiet"};
  argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
  // A whole frame by hand: 01, then 00 00 00 02 as the length, then the two characters of an empty
  // JSON object.
  Bytes hello{1};
  appendBE(hello, uint32_t{2});
  hello.push_back('{');
  hello.push_back('}');
  // Building the string from a range keeps the zero bytes of the length field; a C string would
  // end at the first of them.
  Child child(argv, {}, std::string(hello.begin(), hello.end()));

  auto serverSide = server.accepted(0);
  ASSERT_TRUE(serverSide);
  if (c.succeeds) {
    ASSERT_TRUE(serverSide->waitForFrames(1)) << child.errors();
    EXPECT_EQ(serverSide->frames()[0], std::make_pair(FrameType::control, bytesOf("{}")));
    // s_client waits for the server to end the session, then exits cleanly.
    server.connection(0)->connection()->cancel();
    EXPECT_EQ(child.wait(15), 0) << child.errors();
  } else {
    const int code = child.wait(15);
    EXPECT_NE(code, 0) << child.errors();
    // A non-zero code alone is not enough: -1 and 124 would also pass the check above without any
    // refusal having taken place.
    EXPECT_NE(code, -1) << "still running";
    EXPECT_NE(code, 124) << "timed out instead of failing";
    ASSERT_TRUE(serverSide->waitForClose());
    ASSERT_TRUE(serverSide->closes()[0].has_value());
    EXPECT_TRUE(serverSide->frames().empty());
    EXPECT_EQ(serverSide->readies(), 0);
  }
}

// The first entry is the one combination that must work. The next four each depart from it in one
// respect: key, identity, protocol version or cipher suite. The last offers no pre-shared key at
// all, only a suite that needs a certificate.
INSTANTIATE_TEST_SUITE_P(
    Peers, NetTlsOpensslTest,
    ::testing::Values(OpensslCase{"RightKey",
                                  {"-psk", pskHex(testKey), "-psk_identity", "zyno", "-cipher",
                                   "PSK-AES128-GCM-SHA256", "-tls1_2"},
                                  true},
                      OpensslCase{"WrongKey",
                                  {"-psk", pskHex("ABCD-EFGH-JKMN-PQRT"), "-psk_identity", "zyno",
                                   "-cipher", "PSK-AES128-GCM-SHA256", "-tls1_2"},
                                  false},
                      OpensslCase{"OtherIdentity",
                                  {"-psk", pskHex(testKey), "-psk_identity", "client", "-cipher",
                                   "PSK-AES128-GCM-SHA256", "-tls1_2"},
                                  false},
                      OpensslCase{"Tls13Only",
                                  {"-psk", pskHex(testKey), "-psk_identity", "zyno", "-tls1_3"},
                                  false},
                      OpensslCase{"OtherPskSuite",
                                  {"-psk", pskHex(testKey), "-psk_identity", "zyno", "-cipher",
                                   "PSK-AES256-GCM-SHA384", "-tls1_2"},
                                  false},
                      OpensslCase{"CertificateSuitesOnly",
                                  {"-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-tls1_2"},
                                  false}),
    [](const ::testing::TestParamInfo<OpensslCase>& info) { return std::string(info.param.name); });

// A peer that connects and never starts TLS is dropped after the 6-second
// connection time-out. Real clock, generous bounds.
TEST(NetTlsTest, SilentClientIsClosedAfterAboutSixSeconds) {
  Server server;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Taken before connect, so the measured time cannot come out shorter than the server's own wait.
  const auto connected = std::chrono::steady_clock::now();
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  auto serverSide = server.accepted(0);
  ASSERT_TRUE(serverSide);
  // Longer than the 9-second bound below, so a close that is merely late fails on the measured
  // time and not here.
  ASSERT_TRUE(serverSide->waitForClose(15));
  // The socket is closed on the host: our read sees the end of the stream.
  char byte;
  // Blocks until the host closes the socket. It gives 0 at an orderly end and -1 after a reset,
  // and both count as closed.
  const ssize_t n = ::read(fd, &byte, 1);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - connected).count();
  ::close(fd);
  EXPECT_LE(n, 0);
  EXPECT_GE(elapsed, 5.5);
  EXPECT_LE(elapsed, 9.0);
  ASSERT_TRUE(serverSide->closes()[0].has_value());
  EXPECT_EQ(serverSide->closes()[0]->domain, "posix");
  EXPECT_EQ(serverSide->closes()[0]->code, ETIMEDOUT);
  EXPECT_EQ(serverSide->readies(), 0);
}

}  // namespace
}  // namespace zyno::test
