// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// User defaults as one JSON object in a file, by default
// $XDG_CONFIG_HOME/zyno-vivador/defaults.json. The file is read once when the
// store is made and replaced whole on every write. Any thread.

#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/DefaultsStore.h"

namespace zyno {

class JsonDefaultsStore : public DefaultsStore {
 public:
  // A missing file is an empty set; a damaged one too (it is then replaced at
  // the first write, and one line is logged).
  explicit JsonDefaultsStore(std::filesystem::path file);
  // The file in the user's configuration folder.
  static std::unique_ptr<JsonDefaultsStore> createDefault();
  ~JsonDefaultsStore() override;

  std::optional<std::string> string(const std::string& key) override;
  std::optional<bool> boolean(const std::string& key) override;
  void setString(const std::string& key, const std::string& value) override;
  void setBoolean(const std::string& key, bool value) override;

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Values;
  void save();

  std::filesystem::path file_;
  std::mutex mutex_;
  std::unique_ptr<Values> values_;
};

}  // namespace zyno
