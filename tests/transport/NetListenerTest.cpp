// SPDX-License-Identifier: GPL-3.0-or-later
// The Asio listener's own behaviour: ports, states, running out of file
// descriptors; and the TCP tuning applied to its sockets.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>

#include "platform/linux/net/SocketOptions.h"
#include "tests/transport/NetTestSupport.h"

namespace zyno::test {
namespace {

int listeningSocket(uint16_t* port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin6_port);
  return fd;
}

TEST(NetListenerTest, AnyPortGetsAPortFromTheSystem) {
  Server server;
  EXPECT_NE(server.port(), 0);
}

TEST(NetListenerTest, TakenPortIsReportedToTheCaller) {
  uint16_t port = 0;
  const int fd = listeningSocket(&port);
  ASSERT_GE(fd, 0);
  auto queue = AsioQueue::create("zyno.net");
  try {
    AsioNetListener::create(queue, ZynoSecurity::parameters(testKey), port);
    ADD_FAILURE() << "a taken port was opened";
  } catch (const Error& error) {
    EXPECT_EQ(error.domain, "posix");
    EXPECT_EQ(error.code, EADDRINUSE);
  }
  ::close(fd);
  queue->shutdown();
}

TEST(NetListenerTest, CancelFreesThePortBeforeItReturns) {
  auto queue = AsioQueue::create("zyno.net");
  const auto parameters = ZynoSecurity::parameters(testKey);
  auto first = AsioNetListener::create(queue, parameters, NetListenerFactory::anyPort);
  first->start();
  const uint16_t port = first->port();
  first->cancel();
  AsioNetListenerFactory factory(queue);
  std::shared_ptr<NetListener> second;
  EXPECT_NO_THROW(second = factory.makeListener(parameters, port));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->port(), port);
  first.reset();
  second.reset();
  queue->shutdown();
}

TEST(NetListenerTest, ReportsReadyThenCancelled) {
  auto queue = AsioQueue::create("zyno.net");
  auto listener = AsioNetListener::create(queue, ZynoSecurity::parameters(testKey),
                                          NetListenerFactory::anyPort);
  std::mutex mutex;
  std::vector<NetListener::State> states;
  std::promise<void> cancelled;
  listener->setStateHandler([&](NetListener::State state, const std::optional<Error>& error) {
    EXPECT_FALSE(error.has_value());
    EXPECT_TRUE(queue->isCurrent());
    std::lock_guard lock(mutex);
    states.push_back(state);
    if (state == NetListener::State::cancelled) cancelled.set_value();
  });
  listener->start();
  listener->cancel();
  listener->cancel();
  ASSERT_EQ(cancelled.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(states, (std::vector{NetListener::State::ready, NetListener::State::cancelled}));
  }
  listener.reset();
  queue->shutdown();
}

TEST(NetListenerTest, RejectsUnusableTlsParameters) {
  auto queue = AsioQueue::create("zyno.net");
  NetParameters parameters = ZynoSecurity::parameters(testKey);
  parameters.cipherSuites = {0x1301};
  EXPECT_THROW(AsioNetListener::create(queue, parameters, NetListenerFactory::anyPort), Error);
  parameters = ZynoSecurity::parameters(testKey);
  parameters.preSharedKey.clear();
  EXPECT_THROW(AsioNetListener::create(queue, parameters, NetListenerFactory::anyPort), Error);
  queue->shutdown();
}

// Running out of descriptors fails accepts for a while; the listener must
// not end but serve the waiting client once descriptors are free again.
TEST(NetListenerTest, KeepsAcceptingAfterRunningOutOfDescriptors) {
  Server server;
  std::atomic<int> failures{0};
  server.listener->setStateHandler([&](NetListener::State state, const std::optional<Error>&) {
    if (state == NetListener::State::failed) ++failures;
  });
  // The listener's first accept runs on its queue, and an accept holds the
  // lowest free descriptor for a moment even when nobody is waiting (EAGAIN).
  // Beside the filling below it would leave a hole in the table (the client is
  // then accepted at once) or take the one freed for the client's socket. Once
  // the queue has run the start, the listener calls accept only when a
  // connection waits or to retry a failed one.
  std::promise<void> started;
  server.queue->post([&started] { started.set_value(); });
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit low = original;
  low.rlim_cur = std::min<rlim_t>(original.rlim_cur, 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  // The client's socket is the last descriptor there is.
  std::vector<int> filler;
  int spare = ::dup(0);
  while (spare >= 0) {
    filler.push_back(spare);
    spare = ::dup(0);
  }
  ASSERT_EQ(errno, EMFILE);
  ASSERT_FALSE(filler.empty());
  ::close(filler.back());
  filler.pop_back();
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // The kernel completed the connection; the listener cannot take it yet.
  EXPECT_EQ(server.accepted(0, 1.0), nullptr);
  EXPECT_EQ(server.acceptedCount(), 0u);

  for (int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &original);
  EXPECT_NE(server.accepted(0, 5.0), nullptr);

  // And it still accepts newcomers.
  Client second("127.0.0.1", server.port());
  EXPECT_TRUE(second.events->waitForReady());
  EXPECT_EQ(failures, 0);
  ::close(client);
}

TEST(SocketOptionsTest, AppliesNoDelayKeepaliveItsTimeoutAndTheVideoMark) {
  for (int family : {AF_INET, AF_INET6}) {
    const int fd = ::socket(family, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    SocketOptions::apply(fd, ZynoSecurity::parameters(testKey));
    auto get = [fd](int level, int name) {
      int value = -1;
      socklen_t length = sizeof value;
      EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
      return value;
    };
    EXPECT_EQ(get(IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(get(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPIDLE), 4);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPINTVL), 2);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPCNT), 3);
    EXPECT_EQ(get(IPPROTO_TCP, TCP_USER_TIMEOUT), 10'000) << "unacknowledged data ends it as soon";
    EXPECT_EQ(get(IPPROTO_IP, IP_TOS), 0x88);  // DSCP AF41
    if (family == AF_INET6) {
      EXPECT_EQ(get(IPPROTO_IPV6, IPV6_TCLASS), 0x88);
    }
    ::close(fd);
  }
}

}  // namespace
}  // namespace zyno::test
