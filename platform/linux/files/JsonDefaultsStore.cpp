// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/files/JsonDefaultsStore.h"

#include <nlohmann/json.hpp>

#include "base/Error.h"
#include "base/Log.h"
#include "platform/linux/files/AtomicFile.h"
#include "platform/linux/files/XdgPaths.h"

namespace zyno {

// Keeps the settings as one JSON object in memory, filled from the file at construction and used
// for every later lookup. Getters read that object and treat a value of another type as absent;
// setters change it and then write the whole object back to disk. One mutex guards the object and
// is held through the disk write, so saves from different threads cannot overtake each other.
struct JsonDefaultsStore::Values {
  nlohmann::json object = nlohmann::json::object();
};

JsonDefaultsStore::JsonDefaultsStore(std::filesystem::path file)
    : file_(std::move(file)), values_(std::make_unique<Values>()) {
  atomicFile::removeLeftovers(file_);
  std::optional<std::string> text;
  try {
    text = atomicFile::read(file_);
  } catch (const Error& e) {
    log("Zyno: cannot read settings: " + e.description);
    // The object stays empty, so the store still works after a failed read.
    return;
  }
  if (!text) return;
  auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) {
    // Replaced only by a real object, since the key lookups below depend on that type.
    values_->object = std::move(parsed);
  } else {
    log("Zyno: settings file is damaged, starting with empty settings: " + file_.string());
  }
}

JsonDefaultsStore::~JsonDefaultsStore() = default;

std::unique_ptr<JsonDefaultsStore> JsonDefaultsStore::createDefault() {
  return std::make_unique<JsonDefaultsStore>(xdg::appConfigDir() / "defaults.json");
}

std::optional<std::string> JsonDefaultsStore::string(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = values_->object.find(key);
  if (it == values_->object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> JsonDefaultsStore::boolean(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = values_->object.find(key);
  if (it == values_->object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

void JsonDefaultsStore::setString(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  // Changed in memory before saving: if save() throws, getters still return the new value.
  values_->object[key] = value;
  save();
}

void JsonDefaultsStore::setBoolean(const std::string& key, bool value) {
  std::lock_guard lock(mutex_);
  values_->object[key] = value;
  save();
}

// Call with mutex_ held; it does not lock, as std::mutex cannot be locked twice by one thread.
void JsonDefaultsStore::save() {
  // Text that is not UTF-8 is written with replacement characters rather than
  // failing the whole save.
  std::string text =
      values_->object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  atomicFile::makeDirectory(file_.parent_path(), 0700);
  atomicFile::write(file_, text, 0600);
}

}  // namespace zyno
