// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The OpenSSL side of NetParameters: a TLS context for one listener (shared by
// the connections it accepts) or one client connection. TLS with a single
// pre-shared key and no certificates; the server accepts only the configured
// identity, since OpenSSL leaves checking it to the application. No session
// tickets and no session cache, so every connection proves the key anew.
//
// Made on any thread; then used only by the connections' queue.

#include <asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "base/Bytes.h"
#include "platform/NetParameters.h"

namespace zyno {

class TlsContext {
 public:
  enum class Role { server, client };

  // Throws zyno::Error ("net") for parameters OpenSSL cannot express, such as
  // an unknown cipher suite or an empty key.
  static std::shared_ptr<TlsContext> create(const NetParameters& parameters, Role role);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  asio::ssl::context& context() { return context_; }
  Role role() const { return role_; }

 private:
  TlsContext(const NetParameters& parameters, Role role);
  static unsigned serverKey(SSL* ssl, const char* identity, unsigned char* psk, unsigned maxLength);
  static unsigned clientKey(SSL* ssl, const char* hint, char* identity, unsigned maxIdentityLength,
                            unsigned char* psk, unsigned maxLength);

  Role role_;
  asio::ssl::context context_;
  Bytes key_;
  std::string identity_;
};

}  // namespace zyno
