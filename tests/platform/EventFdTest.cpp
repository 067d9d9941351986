// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/EventFd.h"

#include <fcntl.h>
#include <poll.h>

#include <gtest/gtest.h>

namespace zyno {
namespace {

bool readable(const EventFd& wake) {
  pollfd p{wake.fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(EventFdTest, NotifiesUntilDrainedAndMovesItsDescriptor) {
  EventFd wake;
  EXPECT_NE(::fcntl(wake.fd(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_FALSE(readable(wake));
  EXPECT_FALSE(wake.drain());
  wake.notify();
  wake.notify();
  EXPECT_TRUE(readable(wake));
  EXPECT_TRUE(wake.drain());
  EXPECT_FALSE(readable(wake));

  int fd = wake.fd();
  EventFd moved(std::move(wake));
  EXPECT_EQ(moved.fd(), fd);
  EXPECT_EQ(wake.fd(), -1);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  {
    EventFd other;
    int otherFd = other.fd();
    other = std::move(moved);
    EXPECT_EQ(other.fd(), fd);
    EXPECT_EQ(::fcntl(otherFd, F_GETFD), -1);  // the replaced descriptor was closed
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // and the owner's own when it went
}

}  // namespace
}  // namespace zyno
