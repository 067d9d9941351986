// SPDX-License-Identifier: GPL-3.0-or-later
#include "transport/ZynoSecurity.h"

#include <string>

#include "platform/Crypto.h"
#include "protocol/PairingKey.h"

namespace zyno::ZynoSecurity {

Bytes preSharedKey(std::string_view pairingKey) {
  const std::string normalized = PairingKey::normalize(pairingKey);
  // The pairing key is the HMAC key and the label the message.
  return crypto::hmacSha256(bytesOf(normalized), bytesOf(derivationLabel));
}

NetParameters parameters(std::string_view pairingKey) {
  NetParameters p;
  p.preSharedKey = preSharedKey(pairingKey);
  p.preSharedKeyIdentity = std::string(preSharedKeyIdentity);
  p.minimumTlsVersion = 0x0303;
  p.maximumTlsVersion = 0x0303;
  p.cipherSuites = {cipherSuite};

  p.noDelay = true;
  p.enableKeepalive = true;
  // A peer that vanishes without closing fails after about 4 + 3 * 2 = 10 s.
  p.keepaliveIdle = std::chrono::seconds(4);
  p.keepaliveInterval = std::chrono::seconds(2);
  p.keepaliveCount = 3;
  p.connectionTimeout = seconds(6);

  // Peer-to-peer Wi-Fi links have no Linux counterpart; the flag is kept so
  // the record says what the host asks for, and the Linux network layer
  // ignores it (every ordinary interface is used anyway).
  p.includePeerToPeer = true;
  // Marked as interactive video (DSCP AF41) on the socket.
  p.serviceClass = NetServiceClass::interactiveVideo;
  return p;
}

}  // namespace zyno::ZynoSecurity
