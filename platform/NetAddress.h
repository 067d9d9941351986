// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the host tells peers apart by when it shares out its handshake
// slots. Callable from any thread.

#include <string>
#include <string_view>

namespace zyno::net {

// The group of a peer endpoint as NetConnection::remoteEndpoint() writes it
// ("192.0.2.7:5000", "[2001:db8::1]:5000"): the IPv4 address itself, or the
// /64 prefix of an IPv6 address ("2001:db8:0:0::/64"), since one device is
// handed a whole prefix and may use any address in it. An IPv4 address
// mapped into IPv6 is that IPv4 address. Empty when the endpoint is empty or
// not an address.
std::string addressGroup(std::string_view endpoint);

}  // namespace zyno::net
