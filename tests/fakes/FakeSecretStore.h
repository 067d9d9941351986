// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A secret store in memory that records every call. Tests set `available` to
// false to make every call fail as a locked or silent store does.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/SecretStore.h"

namespace zyno::test {

class FakeSecretStore : public SecretStore {
 public:
  struct Call {
    std::string op;  // "read", "update", "add", "remove"
    std::string account;
    Bytes value;
    bool operator==(const Call&) const = default;
  };

  Lookup read(const std::string& account) override;
  Status update(const std::string& account, ByteView value) override;
  bool add(const std::string& account, ByteView value) override;
  void remove(const std::string& account) override;

  // Calls of one kind, in order.
  std::vector<Call> callsOf(const std::string& op) const;

  std::map<std::string, Bytes> items;
  std::vector<Call> calls;
  bool available = true;          // false: every call fails
  std::set<std::string> failing;  // accounts whose calls fail
  bool addFails = false;
  // Runs at the start of every update and add, while the caller waits for
  // the store.
  std::function<void()> whileWriting;

 private:
  bool fails(const std::string& account) const;
};

}  // namespace zyno::test
