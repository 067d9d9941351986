// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/net/SocketOptions.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace zyno::SocketOptions {
namespace {

void setInt(int fd, int level, int name, int value) {
  ::setsockopt(fd, level, name, &value, sizeof value);
}

// DSCP AF41 (34), the class for interactive video, in the upper six bits of
// the IPv4 TOS byte and of the IPv6 traffic class.
constexpr int af41 = 34 << 2;

}  // namespace

void apply(int fd, const NetParameters& p) {
  if (p.noDelay) setInt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  if (p.enableKeepalive) {
    setInt(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    setInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(p.keepaliveIdle.count()));
    setInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(p.keepaliveInterval.count()));
    setInt(fd, IPPROTO_TCP, TCP_KEEPCNT, p.keepaliveCount);
    // Probes are only sent on an idle connection: one whose sent data waits
    // for an acknowledgement (a host streaming to a phone that left the
    // network) is otherwise held by retransmissions for many minutes. The
    // same bound ends it as the probes would have.
    const auto bound = p.keepaliveIdle + p.keepaliveInterval * p.keepaliveCount;
    setInt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT,
           static_cast<int>(std::chrono::milliseconds(bound).count()));
  }
  if (p.serviceClass == NetServiceClass::interactiveVideo) {
    // An IPv6 socket may carry IPv4-mapped traffic, which takes the IPv4 TOS:
    // set both and let the one that does not apply fail.
    setInt(fd, IPPROTO_IPV6, IPV6_TCLASS, af41);
    setInt(fd, IPPROTO_IP, IP_TOS, af41);
  }
}

std::optional<uint32_t> unsentBytes(int fd) {
  int bytes = 0;
  if (::ioctl(fd, SIOCOUTQNSD, &bytes) != 0 || bytes < 0) return std::nullopt;
  return static_cast<uint32_t>(bytes);
}

}  // namespace zyno::SocketOptions
