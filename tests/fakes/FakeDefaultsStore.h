// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// User defaults in memory. Values keep their type, so a test can store a string
// under a key read as a boolean. Records every write.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/DefaultsStore.h"

namespace zyno::test {

class FakeDefaultsStore : public DefaultsStore {
 public:
  using Value = std::variant<std::string, bool>;
  struct Write {
    std::string key;
    Value value;
    bool operator==(const Write&) const = default;
  };

  std::optional<std::string> string(const std::string& key) override;
  std::optional<bool> boolean(const std::string& key) override;
  void setString(const std::string& key, const std::string& value) override;
  void setBoolean(const std::string& key, bool value) override;

  // Test setup and inspection; not recorded as writes.
  void put(const std::string& key, Value value);
  std::map<std::string, Value> values() const;
  std::vector<Write> writes() const;
  bool writeFails = false;  // writes throw zyno::Error (the value still changes)

 private:
  void store(const std::string& key, Value value);
  mutable std::mutex mutex_;
  std::map<std::string, Value> values_;
  std::vector<Write> writes_;
};

}  // namespace zyno::test
