// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Everything a listener or client connection needs to secure and tune its TCP
// stream: a plain record, built by the transport layer and read by the network
// implementation. Copyable and comparable; any thread.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Bytes.h"
#include "base/SerialQueue.h"

namespace zyno {

// How the socket's traffic is marked for the network (a DSCP class on Linux).
enum class NetServiceClass { bestEffort, interactiveVideo };

struct NetParameters {
  // TLS with one pre-shared key and no certificates. The key is secret: never
  // log it or show it.
  Bytes preSharedKey;
  std::string preSharedKeyIdentity;
  uint16_t minimumTlsVersion = 0x0303;  // TLS 1.2
  uint16_t maximumTlsVersion = 0x0303;
  // IANA cipher-suite numbers, in order of preference.
  std::vector<uint16_t> cipherSuites;

  // TCP.
  bool noDelay = false;
  bool enableKeepalive = false;
  std::chrono::seconds keepaliveIdle{0};
  std::chrono::seconds keepaliveInterval{0};
  int keepaliveCount = 0;
  // Bounds connection set-up: the TCP connect of a client and the whole TLS
  // handshake of both sides. Zero means no bound.
  Duration connectionTimeout{0};

  // Connection level.
  bool includePeerToPeer = false;
  NetServiceClass serviceClass = NetServiceClass::bestEffort;

  bool operator==(const NetParameters&) const = default;
};

}  // namespace zyno
