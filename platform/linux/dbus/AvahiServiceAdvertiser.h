// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// ServiceAdvertiser on the Avahi daemon, reached over the D-Bus system bus
// (DBUS_SYSTEM_BUS_ADDRESS when set). The host only talks to a daemon that is
// already running; it never starts one. While there is none, it logs one line
// and waits: when a daemon appears (or comes back after a restart), the last
// record is published again.
//
// A name taken by another service on the network is replaced by Avahi's
// alternative ("Name #2", ...), kept across later publishes of the same name.
//
// Threads: create, publish() and withdraw() from the main thread. Avahi's own
// thread runs the callbacks under the poll lock, which publish() and withdraw()
// also take; the destructor stops that thread before freeing anything.

#include <memory>

#include "platform/ServiceAdvertiser.h"

namespace zyno {

namespace AvahiServiceAdvertiser {
std::shared_ptr<ServiceAdvertiser> create();
}  // namespace AvahiServiceAdvertiser

}  // namespace zyno
