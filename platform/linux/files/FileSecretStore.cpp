// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/files/FileSecretStore.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/Error.h"
#include "base/Log.h"
#include "platform/linux/files/AtomicFile.h"

namespace zyno {

namespace {

// Values are stored in hexadecimal so any bytes survive the JSON text.
std::string toHex(ByteView bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    // High four bits first: 0xA5 becomes "a5".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::optional<Bytes> fromHex(const std::string& text) {
  // Each byte takes two digits, so an odd length cannot be valid. Empty text is valid and gives no
  // bytes.
  if (text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "a5", hi is 10 and lo is 5: 10 << 4 | 5 is 165, or 0xA5.
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path file) : file_(std::move(file)) {
  atomicFile::removeLeftovers(file_);
}

// Runs afresh for each operation, as no items are kept in memory. Nothing means the file could not
// be read, and callers must then not save; an empty map means missing or damaged, and saving over
// it is allowed.
std::optional<std::map<std::string, Bytes>> FileSecretStore::load() {
  std::optional<std::string> text;
  try {
    text = atomicFile::read(file_);
  } catch (const Error&) {
    return std::nullopt;
  }
  std::map<std::string, Bytes> items;
  if (!text) return items;
  // Someone may have widened the permissions by hand; a key others can read
  // is still better narrowed than left.
  struct stat st {};
  // 077 selects the group and other bits: 0644 leaves 044 and is narrowed, while 0600 leaves 0 and
  // is not touched. A failed chmod does not stop the load.
  if (::stat(file_.c_str(), &st) == 0 && (st.st_mode & 077) != 0) ::chmod(file_.c_str(), 0600);
  // With exceptions off, bad text gives a discarded value, which is not an object and so falls
  // into the branch below.
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (!json.is_object()) {
    // The key in it is lost either way; treating the file as empty lets a new
    // key replace it instead of leaving the host without a saved key for good.
    log("Zyno: the key file is damaged: " + file_.string());
    return items;
  }
  for (auto& [account, value] : json.items()) {
    // Entries that are not strings or not valid hexadecimal are left out, so one bad entry does
    // not hide the others.
    if (!value.is_string()) continue;
    if (auto bytes = fromHex(value.get<std::string>())) items[account] = std::move(*bytes);
  }
  return items;
}

bool FileSecretStore::save(const std::map<std::string, Bytes>& items) {
  try {
    // With no items left the file is deleted rather than written as an empty object. Removing a
    // file that is already gone sets no error and counts as success.
    if (items.empty()) {
      std::error_code ec;
      std::filesystem::remove(file_, ec);
      return !ec;
    }
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [account, value] : items) json[account] = toHex(value);
    atomicFile::makeDirectory(file_.parent_path(), 0700);
    atomicFile::write(file_, json.dump(2) + "\n", 0600);
    return true;
  } catch (const Error& e) {
    log("Zyno: cannot save the key file: " + e.description);
    return false;
  }
}

SecretStore::Lookup FileSecretStore::read(const std::string& account) {
  auto items = load();
  // Kept apart from notFound so a caller can tell an unreadable file from an absent key.
  if (!items) return {Status::failed, {}};
  auto it = items->find(account);
  if (it == items->end()) return {Status::notFound, {}};
  return {Status::ok, it->second};
}

SecretStore::Status FileSecretStore::update(const std::string& account, ByteView value) {
  auto items = load();
  if (!items) return Status::failed;
  auto it = items->find(account);
  // Never creates an item; that is left to add().
  if (it == items->end()) return Status::notFound;
  it->second.assign(value.begin(), value.end());
  return save(*items) ? Status::ok : Status::failed;
}

bool FileSecretStore::add(const std::string& account, ByteView value) {
  auto items = load();
  // Stopping here keeps an unreadable file from being replaced by one holding just this item.
  if (!items) return false;
  (*items)[account] = Bytes(value.begin(), value.end());
  return save(*items);
}

void FileSecretStore::remove(const std::string& account) {
  auto items = load();
  // An unknown account changes nothing, so the file is not rewritten.
  if (!items || !items->erase(account)) return;
  save(*items);
}

}  // namespace zyno
