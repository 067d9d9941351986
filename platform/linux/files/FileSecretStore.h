// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Secrets in a file only the user may read or write (folder 0700, file 0600),
// for a session that has no Secret Service. Each change replaces the whole
// file, so a key is never partly written; the temporary files a crash left
// in the middle of a change hold keys too, and go when the store is made.
// One thread at a time.

#include <filesystem>
#include <map>
#include <optional>

#include "platform/SecretStore.h"

namespace zyno {

class FileSecretStore : public SecretStore {
 public:
  explicit FileSecretStore(std::filesystem::path file);

  Lookup read(const std::string& account) override;
  Status update(const std::string& account, ByteView value) override;
  bool add(const std::string& account, ByteView value) override;
  void remove(const std::string& account) override;

  const std::filesystem::path& file() const { return file_; }

 private:
  // Every item in the file; nothing when the file cannot be read or parsed.
  std::optional<std::map<std::string, Bytes>> load();
  bool save(const std::map<std::string, Bytes>& items);

  std::filesystem::path file_;
};

}  // namespace zyno
