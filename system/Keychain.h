// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Short text values of this application kept in the secret store, one per
// account name; the host keeps its pairing key under "pairingKey".
//
// Stateless; every call goes to the store, and is made where the store may
// be called (one thread at a time, off the main thread: it may block).

#include <optional>
#include <string>

#include "platform/SecretStore.h"

namespace zyno::Keychain {

enum class ReadStatus {
  found,
  // The store answered that there is no item.
  missing,
  // An item exists but its bytes are not UTF-8 text: a damaged value, which the
  // caller may replace.
  damaged,
  // The store is there but could not be read now (locked, refused, silent).
  // An item may exist: the caller must not replace it.
  unreadable,
};

struct Reading {
  ReadStatus status = ReadStatus::unreadable;
  std::string value;  // only when found
  bool operator==(const Reading&) const = default;
};

Reading readItem(SecretStore& store, const std::string& account);

// The saved text, or nothing (missing, damaged or unreadable alike).
std::optional<std::string> read(SecretStore& store, const std::string& account);

// Saves `value`: updates the existing item, and adds one only when the store
// answered that there is none. When the update fails otherwise (a locked or
// silent store) nothing is added, so an item that could not be read is never
// shadowed or replaced. Returns whether the value was saved.
bool write(SecretStore& store, const std::string& account, const std::string& value);

// Removes the item if there is one; reports nothing.
void deleteItem(SecretStore& store, const std::string& account);

}  // namespace zyno::Keychain
