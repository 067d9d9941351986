// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A secret store in memory that records every call. Tests set `available` to
// false to make every call fail as a locked or silent store does, and
// `closed` to have new items kept aside, as a locked keyring's are.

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
    std::string op;  // "read", "update", "add", "remove", "settle"
    std::string account;
    Bytes value;
    bool operator==(const Call&) const = default;
  };

  Lookup read(const std::string& account) override;
  Status update(const std::string& account, ByteView value) override;
  bool add(const std::string& account, ByteView value) override;
  void remove(const std::string& account) override;
  bool settle(const std::string& account) override;

  // Calls of one kind, in order.
  std::vector<Call> callsOf(const std::string& op) const;

  std::map<std::string, Bytes> items;
  std::vector<Call> calls;
  bool available = true;          // false: every call fails
  std::set<std::string> failing;  // accounts whose calls fail
  bool addFails = false;
  // The store proper takes no new items: add keeps them aside (they read
  // back all the same) until settle() finds it open again.
  bool closed = false;
  std::set<std::string> aside;
  // Runs at the start of every update and add, while the caller waits for
  // the store.
  std::function<void()> whileWriting;
  // Runs on every call, on the caller's thread, once it is recorded.
  std::function<void(const Call&)> onCall;

 private:
  bool fails(const std::string& account) const;
  void note(Call call);
};

}  // namespace zyno::test
