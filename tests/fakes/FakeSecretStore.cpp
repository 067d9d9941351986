// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fakes/FakeSecretStore.h"

namespace zyno::test {

// Keeps secrets in an in-memory map and logs each operation before its outcome is decided, so
// failed calls show up in the record too. Reads, writes and removals share one failure test, which
// settle skips. Items added while the store is closed go into the map and also into a side set,
// which settle clears once the store is open.
bool FakeSecretStore::fails(const std::string& account) const {
  return !available || failing.contains(account);
}

SecretStore::Lookup FakeSecretStore::read(const std::string& account) {
  note({"read", account, {}});
  if (fails(account)) return {Status::failed, {}};
  auto it = items.find(account);
  if (it == items.end()) return {Status::notFound, {}};
  return {Status::ok, it->second};
}

SecretStore::Status FakeSecretStore::update(const std::string& account, ByteView value) {
  // Runs before the record and the lookup, so a hook that changes items or the failure settings
  // affects this same call.
  if (whileWriting) whileWriting();
  note({"update", account, Bytes(value.begin(), value.end())});
  if (fails(account)) return Status::failed;
  auto it = items.find(account);
  if (it == items.end()) return Status::notFound;
  it->second.assign(value.begin(), value.end());
  return Status::ok;
}

bool FakeSecretStore::add(const std::string& account, ByteView value) {
  if (whileWriting) whileWriting();
  note({"add", account, Bytes(value.begin(), value.end())});
  if (fails(account) || addFails) return false;
  items[account] = Bytes(value.begin(), value.end());
  if (closed) aside.insert(account);
  return true;
}

bool FakeSecretStore::settle(const std::string& account) {
  note({"settle", account, {}});
  if (!aside.contains(account)) return false;
  // Still closed: the account stays aside. Once open, it is forgotten and the answer is false.
  if (closed) return true;
  aside.erase(account);
  return false;
}

void FakeSecretStore::remove(const std::string& account) {
  note({"remove", account, {}});
  if (fails(account)) return;
  items.erase(account);
}

void FakeSecretStore::note(Call call) {
  calls.push_back(std::move(call));
  if (onCall) onCall(calls.back());
}

std::vector<FakeSecretStore::Call> FakeSecretStore::callsOf(const std::string& op) const {
  std::vector<Call> out;
  for (const auto& c : calls) {
    if (c.op == op) out.push_back(c);
  }
  return out;
}

}  // namespace zyno::test
