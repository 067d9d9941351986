// SPDX-License-Identifier: GPL-3.0-or-later
#include "system/Keychain.h"

namespace zyno::Keychain {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(ByteView bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    uint8_t c = bytes[i];
    size_t extra;
    // The smallest code point that needs this sequence length. The bytes C0 AF decode to 0x2F,
    // below the two-byte minimum 0x80, so that overlong form is refused.
    uint32_t min;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, cp = c & 0x07;
    } else {
      // A continuation byte (80 to BF) cannot start a character, and F8 and above start none.
      return false;
    }
    // Keeps the loop below inside the buffer: E2 82 at the very end leaves 2 bytes with extra = 2,
    // so the cut-off character is refused. The subtraction cannot wrap, since i < size here.
    if (bytes.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      uint8_t cc = bytes[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

Reading readItem(SecretStore& store, const std::string& account) {
  auto lookup = store.read(account);
  switch (lookup.status) {
    case SecretStore::Status::notFound: return {ReadStatus::missing, {}};
    case SecretStore::Status::failed: return {ReadStatus::unreadable, {}};
    case SecretStore::Status::ok: break;
  }
  // An empty value passes the check, so it comes back as found with empty text, distinct from
  // missing.
  if (!isValidUtf8(lookup.value)) return {ReadStatus::damaged, {}};
  return {ReadStatus::found, std::string(textOf(lookup.value))};
}

std::optional<std::string> read(SecretStore& store, const std::string& account) {
  auto reading = readItem(store, account);
  if (reading.status != ReadStatus::found) return std::nullopt;
  return reading.value;
}

bool write(SecretStore& store, const std::string& account, const std::string& value) {
  Bytes bytes = bytesOf(value);
  switch (store.update(account, bytes)) {
    case SecretStore::Status::ok: return true;
    case SecretStore::Status::failed: return false;
    case SecretStore::Status::notFound: return store.add(account, bytes);
  }
  // Every enumerator returns above; this covers a status outside them, as not saved.
  return false;
}

void deleteItem(SecretStore& store, const std::string& account) { store.remove(account); }

}  // namespace zyno::Keychain
