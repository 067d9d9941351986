// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The network parameters the host listens with, derived from the pairing key:
// TLS 1.2 with one pre-shared key and no certificates, over TCP tuned for an
// interactive stream. A client builds the same parameters from the same key.
// Stateless; any thread.

#include <string_view>

#include "base/Bytes.h"
#include "platform/NetParameters.h"

namespace zyno::ZynoSecurity {

// The HMAC message of the key derivation; the same on host and client.
inline constexpr std::string_view derivationLabel = "zyno-psk-v1";
inline constexpr std::string_view preSharedKeyIdentity = "zyno";
// TLS_PSK_WITH_AES_128_GCM_SHA256
inline constexpr uint16_t cipherSuite = 0x00A8;

// HMAC-SHA256 of derivationLabel under the normalised pairing key: 32 bytes.
Bytes preSharedKey(std::string_view pairingKey);

// Accepts the key in any form (display, normalised, lower case, spaced).
// Cannot fail.
NetParameters parameters(std::string_view pairingKey);

}  // namespace zyno::ZynoSecurity
