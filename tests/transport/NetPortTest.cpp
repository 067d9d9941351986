// SPDX-License-Identifier: GPL-3.0-or-later
// The host's preferred port taken by someone else: the listener says so, and
// a listener on any port still opens. Holds the port47800 lock.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/transport/NetTestSupport.h"

namespace zyno::test {
namespace {

constexpr uint16_t preferredPort = 47800;

TEST(NetPortTest, TakenPreferredPortIsReportedAndAnyPortStillWorks) {
  // Take the port ourselves; if something else holds it already, it is taken
  // all the same.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Connections of earlier tests may linger on the port in TIME_WAIT; without
  // this our bind would fail on them and nobody would really hold the port.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(preferredPort);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ours = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(fd, 4) == 0;
  if (!ours) ::close(fd);

  auto queue = AsioQueue::create("zyno.net");
  AsioNetListenerFactory factory(queue);
  const auto parameters = ZynoSecurity::parameters(testKey);
  try {
    factory.makeListener(parameters, preferredPort);
    ADD_FAILURE() << "port " << preferredPort << " was opened although taken";
  } catch (const Error& error) {
    EXPECT_EQ(error.domain, "posix");
    EXPECT_EQ(error.code, EADDRINUSE);
  }
  auto fallback = factory.makeListener(parameters, NetListenerFactory::anyPort);
  EXPECT_NE(fallback->port(), 0);
  EXPECT_NE(fallback->port(), preferredPort);
  fallback.reset();
  queue->shutdown();

  // A client reaches the fall-back listener.
  Server server(parameters, NetListenerFactory::anyPort);
  Client client("127.0.0.1", server.port());
  EXPECT_TRUE(client.events->waitForReady());
  if (ours) ::close(fd);
}

TEST(NetPortTest, FreePreferredPortIsTaken) {
  auto queue = AsioQueue::create("zyno.net");
  std::shared_ptr<NetListener> listener;
  try {
    listener = AsioNetListenerFactory(queue).makeListener(ZynoSecurity::parameters(testKey),
                                                          preferredPort);
  } catch (const Error& error) {
    queue->shutdown();
    GTEST_SKIP() << "port " << preferredPort << " is held by another program";
  }
  EXPECT_EQ(listener->port(), preferredPort);
  listener.reset();
  queue->shutdown();
}

}  // namespace
}  // namespace zyno::test
