// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/net/TlsContext.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <cstring>
#include <mutex>
#include <string>

#include "base/Error.h"
#include "platform/linux/process/CoreDumps.h"

namespace zyno {
namespace {

// OpenSSL's names for the IANA cipher-suite numbers we can be asked for.
const char* cipherName(uint16_t suite) {
  switch (suite) {
    case 0x00A8: return "PSK-AES128-GCM-SHA256";
    case 0x00A9: return "PSK-AES256-GCM-SHA384";
    default: return nullptr;
  }
}

// The slot of an SSL_CTX that points back to its TlsContext.
int exDataIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

TlsContext* owner(SSL* ssl) {
  return static_cast<TlsContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), exDataIndex()));
}

void check(int ok, const char* what) {
  if (ok != 1) throw Error("net", 0, std::string("Could not configure TLS: ") + what);
}

}  // namespace

std::shared_ptr<TlsContext> TlsContext::create(const NetParameters& parameters, Role role) {
  return std::shared_ptr<TlsContext>(new TlsContext(parameters, role));
}

TlsContext::TlsContext(const NetParameters& parameters, Role role)
    : role_(role),
      context_(role == Role::server ? asio::ssl::context::tls_server
                                    : asio::ssl::context::tls_client),
      key_(parameters.preSharedKey),
      identity_(parameters.preSharedKeyIdentity) {
  if (key_.empty() || identity_.empty()) throw Error("net", 0, "No pre-shared key given");
  // Lives as long as the listener: out of any dump a crash still leaves.
  CoreDumps::excludeFromDumps(key_.data(), key_.size());
  SSL_CTX* ctx = context_.native_handle();

  check(SSL_CTX_set_min_proto_version(ctx, parameters.minimumTlsVersion), "minimum version");
  check(SSL_CTX_set_max_proto_version(ctx, parameters.maximumTlsVersion), "maximum version");

  std::string ciphers;
  for (uint16_t suite : parameters.cipherSuites) {
    const char* name = cipherName(suite);
    if (!name) throw Error("net", suite, "Unsupported TLS cipher suite");
    if (!ciphers.empty()) ciphers += ':';
    ciphers += name;
  }
  if (ciphers.empty()) throw Error("net", 0, "No TLS cipher suite given");
  check(SSL_CTX_set_cipher_list(ctx, ciphers.c_str()), "cipher suites");
  // TLS 1.3 suites are configured apart from the list above; with TLS 1.2 as
  // the highest version none is offered.
  if (parameters.maximumTlsVersion < TLS1_3_VERSION) {
    check(SSL_CTX_set_ciphersuites(ctx, ""), "TLS 1.3 cipher suites");
  }

  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);

  check(SSL_CTX_set_ex_data(ctx, exDataIndex(), this), "key slot");
  if (role == Role::server) {
    SSL_CTX_set_psk_server_callback(ctx, &TlsContext::serverKey);
  } else {
    SSL_CTX_set_psk_client_callback(ctx, &TlsContext::clientKey);
  }
}

TlsContext::~TlsContext() {
  if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
}

unsigned TlsContext::serverKey(SSL* ssl, const char* identity, unsigned char* psk,
                               unsigned maxLength) {
  TlsContext* self = owner(ssl);
  // An unknown identity fails the handshake (OpenSSL answers with
  // unknown_psk_identity), even when the peer happens to hold the key.
  if (!self || !identity || self->identity_ != identity) return 0;
  if (self->key_.size() > maxLength) return 0;
  std::memcpy(psk, self->key_.data(), self->key_.size());
  return static_cast<unsigned>(self->key_.size());
}

unsigned TlsContext::clientKey(SSL* ssl, const char* /*hint*/, char* identity,
                               unsigned maxIdentityLength, unsigned char* psk, unsigned maxLength) {
  TlsContext* self = owner(ssl);
  // OpenSSL's identity buffer holds maxIdentityLength characters and the NUL.
  if (!self || self->identity_.size() > maxIdentityLength || self->key_.size() > maxLength) {
    return 0;
  }
  std::memcpy(identity, self->identity_.c_str(), self->identity_.size() + 1);
  std::memcpy(psk, self->key_.data(), self->key_.size());
  return static_cast<unsigned>(self->key_.size());
}

}  // namespace zyno
