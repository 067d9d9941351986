// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/dbus/LinuxSecretStore.h"

#include <libsecret/secret.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "base/Log.h"
#include "platform/linux/files/FileSecretStore.h"
#include "platform/linux/files/XdgPaths.h"

namespace zyno {

namespace {

constexpr const char* secretsBusName = "org.freedesktop.secrets";
constexpr int probeTimeoutMs = 5000;

const SecretSchema* schema() {
  static const SecretSchema s = {LinuxSecretStore::serviceName,
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

struct ErrorPtr {
  GError* error = nullptr;
  ~ErrorPtr() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
};

struct Attributes {
  GHashTable* table;
  explicit Attributes(const std::string& account)
      : table(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table, const_cast<char*>("service"),
                        const_cast<char*>(LinuxSecretStore::serviceName));
    g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  }
  ~Attributes() { g_hash_table_unref(table); }
};

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct ServiceRef {
  SecretService* service = nullptr;
  ~ServiceRef() {
    if (service) g_object_unref(service);
  }
};

// Without an address in the environment GLib would try X11 autolaunch, which
// starts a new bus instead of finding the session's; only the standard
// per-user socket counts then.
bool sessionBusConfigured() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

enum class Probe { present, absent, silent };

// Asks the bus, not the service, so a service that hangs is told apart from one
// that does not exist.
Probe probeSecretService() {
  if (!sessionBusConfigured()) return Probe::absent;
  ErrorPtr error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  if (!bus) return Probe::absent;
  auto call = [&](const char* method, GVariant* args) -> GVariant* {
    ErrorPtr e;
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, probeTimeoutMs, nullptr, e.out());
  };
  Probe result = Probe::silent;
  if (GVariant* owner = call("NameHasOwner", g_variant_new("(s)", secretsBusName))) {
    gboolean has = FALSE;
    g_variant_get(owner, "(b)", &has);
    g_variant_unref(owner);
    result = has ? Probe::present : Probe::absent;
    if (!has) {
      if (GVariant* names = call("ListActivatableNames", nullptr)) {
        GVariantIter* iter = nullptr;
        const char* name = nullptr;
        g_variant_get(names, "(as)", &iter);
        while (g_variant_iter_loop(iter, "&s", &name)) {
          if (g_strcmp0(name, secretsBusName) == 0) result = Probe::present;
        }
        g_variant_iter_free(iter);
        g_variant_unref(names);
      } else {
        result = Probe::silent;
      }
    }
  }
  g_object_unref(bus);
  return result;
}

SecretService* connectService() {
  ErrorPtr error;
  return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
}

// Runs `op` on the shared service connection. libsecret keeps that connection
// and its transfer session for the life of the process; after the keyring
// daemon restarts, the session is gone and every call fails. So a failure is
// tried once more on a fresh connection before it counts.
template <typename Op, typename Result>
Result withService(Op op, Result failure, bool (*failed)(const Result&)) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) secret_service_disconnect();
    ServiceRef service{connectService()};
    if (!service.service) continue;
    Result result = op(service.service);
    if (!failed(result)) return result;
  }
  return failure;
}

// Set while a Secret Service call runs; one that never returns (a prompt
// nobody answers) keeps it set, so later calls do not pile up behind it.
std::atomic<bool> callRunning{false};

// Runs `op` on a thread of its own and waits at most callTimeout for it;
// nothing when it did not finish in time or another call is still stuck.
// `op` owns what it uses: it may outlive the caller.
template <typename Result>
std::optional<Result> bounded(std::function<Result()> op) {
  if (callRunning.exchange(true)) return std::nullopt;
  std::packaged_task<Result()> task([op = std::move(op)] {
    Result result = op();
    callRunning = false;
    return result;
  });
  auto result = task.get_future();
  std::thread(std::move(task)).detach();
  if (result.wait_for(LinuxSecretStore::callTimeout) != std::future_status::ready) {
    return std::nullopt;
  }
  return result.get();
}

// Whether a new item can go into the default collection without a prompt:
// storing into a locked or missing one makes the keyring ask the person (to
// unlock it, or to make a keyring with a password), and the call waits until
// someone answers.
bool defaultCollectionOpen(SecretService* service) {
  ErrorPtr error;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out());
  if (!collection) return false;
  const bool open = !secret_collection_get_locked(collection);
  g_object_unref(collection);
  return open;
}

SecretValue* secretOf(const Bytes& value) {
  return secret_value_new(reinterpret_cast<const gchar*>(value.data()),
                          static_cast<gssize>(value.size()), "text/plain");
}

// The items of `account`, without unlocking anything: a locked keyring must
// not pop up a prompt from the host's main thread.
bool search(SecretService* service, const std::string& account, ItemList& out) {
  Attributes attributes(account);
  ErrorPtr error;
  out.items = secret_service_search_sync(service, schema(), attributes.table, SECRET_SEARCH_ALL,
                                         nullptr, error.out());
  return error.error == nullptr;
}

}  // namespace

LinuxSecretStore::LinuxSecretStore(std::filesystem::path fallbackFile)
    : file_(std::make_unique<FileSecretStore>(std::move(fallbackFile))) {}

LinuxSecretStore::~LinuxSecretStore() = default;

std::unique_ptr<LinuxSecretStore> LinuxSecretStore::createDefault() {
  return std::make_unique<LinuxSecretStore>(xdg::appConfigDir() / "secrets.json");
}

LinuxSecretStore::Backend LinuxSecretStore::backend() {
  switch (probeSecretService()) {
    case Probe::present: announce(Backend::secretService); return Backend::secretService;
    case Probe::absent: announce(Backend::file); return Backend::file;
    case Probe::silent: return Backend::none;
  }
  return Backend::none;
}

void LinuxSecretStore::announce(Backend backend) {
  if (backend == announced_) return;
  announced_ = backend;
  if (backend == Backend::secretService) {
    log("Zyno: keys are kept in the Secret Service");
  } else {
    log("Zyno: no Secret Service; keys are kept in " + file_->file().string());
  }
}

SecretStore::Lookup LinuxSecretStore::read(const std::string& account) {
  Backend b = backend();
  if (b == Backend::file) return file_->read(account);
  if (b == Backend::none) return {Status::failed, {}};

  std::function<Lookup()> op = [account] {
    return withService(
        [&](SecretService* service) -> Lookup {
          ItemList items;
          if (!search(service, account, items)) return {Status::failed, {}};
          if (items.items == nullptr) return {Status::notFound, {}};
          auto* item = static_cast<SecretItem*>(items.items->data);
          if (secret_item_get_locked(item)) return {Status::failed, {}};
          ErrorPtr error;
          if (!secret_item_load_secret_sync(item, nullptr, error.out()))
            return {Status::failed, {}};
          SecretValue* value = secret_item_get_secret(item);
          if (!value) return {Status::failed, {}};
          gsize length = 0;
          const auto* data = reinterpret_cast<const uint8_t*>(secret_value_get(value, &length));
          Bytes bytes(data, data + length);
          secret_value_unref(value);
          return {Status::ok, std::move(bytes)};
        },
        Lookup{Status::failed, {}}, +[](const Lookup& l) { return l.status == Status::failed; });
  };
  Lookup found = bounded(std::move(op)).value_or(Lookup{Status::failed, {}});
  if (found.status == Status::ok) removeStaleFileCopy(account);
  if (found.status != Status::notFound) return found;
  // A key kept in the file (no Secret Service then, or a keyring that could
  // not take it) moves over now if it can, and is the key either way.
  Lookup kept = file_->read(account);
  if (kept.status != Status::ok) return {Status::notFound, {}};
  settle(account);
  return kept;
}

SecretStore::Status LinuxSecretStore::update(const std::string& account, ByteView value) {
  Backend b = backend();
  if (b == Backend::file) return file_->update(account, value);
  if (b == Backend::none) return Status::failed;

  std::function<Status()> op = [account, bytes = Bytes(value.begin(), value.end())] {
    return withService(
        [&](SecretService* service) -> Status {
          ItemList items;
          if (!search(service, account, items)) return Status::failed;
          if (items.items == nullptr) return Status::notFound;
          auto* item = static_cast<SecretItem*>(items.items->data);
          if (secret_item_get_locked(item)) return Status::failed;
          SecretValue* secret = secretOf(bytes);
          ErrorPtr error;
          gboolean ok = secret_item_set_secret_sync(item, secret, nullptr, error.out());
          secret_value_unref(secret);
          return ok ? Status::ok : Status::failed;
        },
        Status::failed, +[](const Status& st) { return st == Status::failed; });
  };
  const Status updated = bounded(std::move(op)).value_or(Status::failed);
  if (updated == Status::ok) removeStaleFileCopy(account);
  return updated;
}

LinuxSecretStore::Placing LinuxSecretStore::storeInService(const std::string& account,
                                                           ByteView value) {
  std::function<Placing()> op = [account, bytes = Bytes(value.begin(), value.end())] {
    return withService(
        [&](SecretService* service) -> Placing {
          ItemList items;
          if (!search(service, account, items)) return Placing::failed;
          if (items.items != nullptr) {
            // An item made meanwhile (the keyring was unlocked) takes the
            // value kept aside: that is the key the person was shown.
            auto* item = static_cast<SecretItem*>(items.items->data);
            if (secret_item_get_locked(item)) return Placing::closed;
            SecretValue* secret = secretOf(bytes);
            ErrorPtr error;
            gboolean ok = secret_item_set_secret_sync(item, secret, nullptr, error.out());
            secret_value_unref(secret);
            return ok ? Placing::stored : Placing::failed;
          }
          if (!defaultCollectionOpen(service)) return Placing::closed;
          Attributes attributes(account);
          SecretValue* secret = secretOf(bytes);
          std::string label = "Zyno Vivador " + account;
          ErrorPtr error;
          gboolean stored = secret_service_store_sync(service, schema(), attributes.table,
                                                      SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                      secret, nullptr, error.out());
          secret_value_unref(secret);
          return stored ? Placing::stored : Placing::failed;
        },
        Placing::failed, +[](const Placing& p) { return p == Placing::failed; });
  };
  // A call that did not come back in time may be a prompt after all.
  return bounded(std::move(op)).value_or(Placing::closed);
}

bool LinuxSecretStore::add(const std::string& account, ByteView value) {
  Backend b = backend();
  if (b == Backend::file) return file_->add(account, value);
  if (b == Backend::none) return false;

  switch (storeInService(account, value)) {
    case Placing::stored: removeFileCopy(account); return true;
    case Placing::failed: return false;
    case Placing::closed: break;
  }
  // The keyring cannot take it without asking the person: the file keeps it
  // until settle() finds the keyring open.
  return file_->add(account, value);
}

bool LinuxSecretStore::settle(const std::string& account) {
  Lookup kept = file_->read(account);
  if (kept.status != Status::ok) return false;
  // Without a Secret Service the file is where keys belong.
  Backend b = backend();
  if (b == Backend::file) return false;
  if (b == Backend::none) return true;
  if (storeInService(account, kept.value) != Placing::stored) return true;
  if (removeFileCopy(account)) log("Zyno: moved the saved key into the Secret Service");
  return false;
}

bool LinuxSecretStore::removeFileCopy(const std::string& account) {
  // The service holds the key; a copy in the file is stale, and would come
  // back as the key in a later run without a Secret Service.
  if (file_->read(account).status != Status::ok) return false;
  file_->remove(account);
  return file_->read(account).status == Status::notFound;
}

void LinuxSecretStore::removeStaleFileCopy(const std::string& account) {
  if (removeFileCopy(account)) {
    log("Zyno: removed a stale copy of a key from " + file_->file().string());
  }
}

void LinuxSecretStore::remove(const std::string& account) {
  Backend b = backend();
  if (b != Backend::none) file_->remove(account);
  if (b != Backend::secretService) return;
  std::function<bool()> op = [account] {
    ServiceRef service{connectService()};
    if (!service.service) return false;
    Attributes attributes(account);
    ErrorPtr error;
    return secret_service_clear_sync(service.service, schema(), attributes.table, nullptr,
                                     error.out()) != FALSE;
  };
  bounded(std::move(op));
}

}  // namespace zyno
