// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Persisted settings of the user ("user defaults"): typed values by key.
//
// Any thread; implementations serialise access. A value stored with another
// type than the one asked for reads as absent.

#include <optional>
#include <string>

namespace zyno {

class DefaultsStore {
 public:
  virtual ~DefaultsStore() = default;

  virtual std::optional<std::string> string(const std::string& key) = 0;
  virtual std::optional<bool> boolean(const std::string& key) = 0;

  // Each write is persisted before it returns, replacing the whole saved set at
  // once (never a partly written one). Throws zyno::Error when it could not be
  // persisted; the value is then still visible to later reads of this run.
  virtual void setString(const std::string& key, const std::string& value) = 0;
  virtual void setBoolean(const std::string& key, bool value) = 0;
};

}  // namespace zyno
