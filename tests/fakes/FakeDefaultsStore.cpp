// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/fakes/FakeDefaultsStore.h"

#include "base/Error.h"

namespace zyno::test {

// Keeps typed values in a map behind one mutex and logs the writes made through setString() and
// setBoolean(), which both end in store(). A read gives nullopt for a missing key and also for a
// value of the other type, with no conversion. put() changes the map without logging.
std::optional<std::string> FakeDefaultsStore::string(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&it->second)) return *s;
  return std::nullopt;
}

std::optional<bool> FakeDefaultsStore::boolean(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  if (auto* b = std::get_if<bool>(&it->second)) return *b;
  return std::nullopt;
}

void FakeDefaultsStore::setString(const std::string& key, const std::string& value) {
  store(key, value);
}

void FakeDefaultsStore::setBoolean(const std::string& key, bool value) { store(key, value); }

void FakeDefaultsStore::store(const std::string& key, Value value) {
  bool fail;
  {
    std::lock_guard lock(mutex_);
    values_[key] = value;
    writes_.push_back({key, value});
    fail = writeFails;
  }
  // Thrown after the lock is released, with the value and the log entry already in place.
  if (fail) throw Error("defaults", 1, "fake defaults store refuses writes");
}

void FakeDefaultsStore::put(const std::string& key, Value value) {
  std::lock_guard lock(mutex_);
  values_[key] = std::move(value);
}

// A copy, so the caller can go through it without holding the lock.
std::map<std::string, FakeDefaultsStore::Value> FakeDefaultsStore::values() const {
  std::lock_guard lock(mutex_);
  return values_;
}

std::vector<FakeDefaultsStore::Write> FakeDefaultsStore::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace zyno::test
