// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>

#include "base/Error.h"

namespace zyno::crypto {

// Draws random bytes and computes HMAC-SHA256 through OpenSSL, and formats random bytes as a UUID.
// A failure of the library is thrown as Error, so no caller receives a partly filled result;
// randomUUID() passes on what randomBytes() throws.
Bytes randomBytes(size_t count) {
  Bytes out(count);
  if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    throw Error("zyno.crypto", 1, "secure random source failed");
  }
  return out;
}

Bytes hmacSha256(ByteView key, ByteView data) {
  // Sized for the largest digest OpenSSL has, then cut to the length HMAC reports, 32 bytes for
  // SHA-256.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(),
           out.data(), &length) == nullptr) {
    throw Error("zyno.crypto", 2, "HMAC-SHA256 failed");
  }
  out.resize(length);
  return out;
}

std::string randomUUID() {
  Bytes b = randomBytes(16);
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // 32 hex digits, 4 hyphens and the terminating NUL.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

}  // namespace zyno::crypto
