// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Secrets of this application in the Secret Service (libsecret), every item
// under one fixed service name. Only when the session has no Secret Service
// at all (no session bus, or nothing on it that provides or can start one)
// are they kept in a FileSecretStore instead; a key left in that file moves
// into the Secret Service once one is there. Whenever the Secret Service
// holds a key (it answers with it, or takes a new value), no copy of it stays
// in the file. A service that is present but locked or not answering makes
// reads and updates fail rather than fall back; a new item the service cannot
// take (its default collection is locked or missing, or it does not answer
// in time) is kept aside in the file until settle() can move it over.
//
// One thread at a time (the host asks from its task pool, never from the
// main thread, one call after another). Every Secret Service call runs on a
// thread of its own, and the caller waits for it at most callTimeout: a
// keyring that puts up a prompt holds only that thread. While one call is still stuck, the next
// ones fail at once instead of waiting again.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/SecretStore.h"

namespace zyno {

class FileSecretStore;

class LinuxSecretStore : public SecretStore {
 public:
  static constexpr const char* serviceName = "com.zynovivador.host";
  // The longest the caller waits for the Secret Service to answer one call.
  static constexpr std::chrono::milliseconds callTimeout{3000};

  // `fallbackFile` is where keys go without a Secret Service.
  explicit LinuxSecretStore(std::filesystem::path fallbackFile);
  // The fallback file in the user's configuration folder.
  static std::unique_ptr<LinuxSecretStore> createDefault();
  ~LinuxSecretStore() override;

  Lookup read(const std::string& account) override;
  Status update(const std::string& account, ByteView value) override;
  bool add(const std::string& account, ByteView value) override;
  void remove(const std::string& account) override;
  bool settle(const std::string& account) override;

 private:
  enum class Backend { secretService, file, none };
  // Where a value given to the Secret Service went: into it; nowhere, as it
  // could not take it without a prompt (or did not answer in time); nowhere,
  // as it failed.
  enum class Placing { stored, closed, failed };
  Placing storeInService(const std::string& account, ByteView value);
  // Decides per call, so a Secret Service that appears later is used.
  Backend backend();
  void announce(Backend backend);
  // Deletes the file's item for `account`; true when there was one and it is
  // gone. The second says so in the log.
  bool removeFileCopy(const std::string& account);
  void removeStaleFileCopy(const std::string& account);

  std::unique_ptr<FileSecretStore> file_;
  Backend announced_ = Backend::none;
};

}  // namespace zyno
