// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/dbus/AvahiServiceAdvertiser.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <optional>
#include <string>

#include "base/Log.h"

namespace zyno {

namespace {

class PollLock {
 public:
  explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) {
    if (poll_) avahi_threaded_poll_lock(poll_);
  }
  ~PollLock() {
    if (poll_) avahi_threaded_poll_unlock(poll_);
  }
  PollLock(const PollLock&) = delete;
  PollLock& operator=(const PollLock&) = delete;

 private:
  AvahiThreadedPoll* poll_;
};

class Advertiser final : public ServiceAdvertiser {
 public:
  Advertiser() {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) {
      log("Zyno: service discovery unavailable: out of memory");
      return;
    }
    // Callbacks may run inside avahi_client_new, before the poll thread
    // exists; they reach the client through their argument.
    connect();
    if (avahi_threaded_poll_start(poll_) < 0) {
      log("Zyno: service discovery unavailable: cannot start its thread");
      if (client_) avahi_client_free(client_);
      client_ = nullptr;
      group_ = nullptr;
      avahi_threaded_poll_free(poll_);
      poll_ = nullptr;
    }
  }

  ~Advertiser() override {
    if (!poll_) return;
    avahi_threaded_poll_stop(poll_);
    // Freeing the client frees its entry group and withdraws the service.
    if (client_) avahi_client_free(client_);
    avahi_threaded_poll_free(poll_);
  }

  void publish(const ServiceRecord& record) override {
    PollLock lock(poll_);
    if (!record_ || record_->name != record.name) name_ = record.name;
    record_ = record;
    if (client_ && avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING)
      registerService(client_);
  }

  void withdraw() override {
    PollLock lock(poll_);
    record_.reset();
    if (group_) avahi_entry_group_reset(group_);
  }

 private:
  // Poll lock held (or the poll thread not started yet).
  void connect() {
    int error = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, clientCallback,
                               this, &error);
    if (!client_)
      reportOnce(std::string("Zyno: service discovery unavailable: ") + avahi_strerror(error));
  }

  static void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata) {
    static_cast<Advertiser*>(userdata)->clientChanged(client, state);
  }

  void clientChanged(AvahiClient* client, AvahiClientState state) {
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        reported_ = false;
        registerService(client);
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The daemon renames its host; our records come back once it runs.
        if (group_) avahi_entry_group_reset(group_);
        break;
      case AVAHI_CLIENT_CONNECTING:
        reportOnce("Zyno: service discovery unavailable: " +
                   std::string(avahi_strerror(AVAHI_ERR_NO_DAEMON)));
        break;
      case AVAHI_CLIENT_FAILURE:
        if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
          // The daemon went away. A new client waits for it to come back;
          // the old one, and with it the entry group, is of no further use.
          avahi_client_free(client);
          client_ = nullptr;
          group_ = nullptr;
          connect();
        } else {
          reportOnce(std::string("Zyno: service discovery unavailable: ") +
                     avahi_strerror(avahi_client_errno(client)));
        }
        break;
    }
  }

  static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
    static_cast<Advertiser*>(userdata)->groupChanged(group, state);
  }

  void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state) {
    if (state == AVAHI_ENTRY_GROUP_COLLISION) {
      // Someone else on the network has the name: take the next alternative.
      rename();
      registerService(avahi_entry_group_get_client(group));
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
      log(std::string("Zyno: service discovery failed: ") +
          avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
    }
  }

  void rename() {
    char* next = avahi_alternative_service_name(name_.c_str());
    if (next) {
      name_ = next;
      avahi_free(next);
    }
  }

  // Poll lock held; the client is running.
  void registerService(AvahiClient* client) {
    if (!group_) {
      group_ = avahi_entry_group_new(client, groupCallback, this);
      if (!group_) {
        log(std::string("Zyno: service discovery failed: ") +
            avahi_strerror(avahi_client_errno(client)));
        return;
      }
    }
    avahi_entry_group_reset(group_);
    if (!record_ || record_->port == 0) return;

    AvahiStringList* txt = nullptr;
    for (const auto& [key, value] : record_->txt) {
      txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
    }
    // A local collision is reported at once rather than through the group.
    int result = AVAHI_ERR_COLLISION;
    for (int attempt = 0; attempt < 100 && result == AVAHI_ERR_COLLISION; ++attempt) {
      result = avahi_entry_group_add_service_strlst(
          group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(),
          record_->type.c_str(), nullptr, nullptr, record_->port, txt);
      if (result == AVAHI_ERR_COLLISION) rename();
    }
    avahi_string_list_free(txt);
    if (result >= 0) result = avahi_entry_group_commit(group_);
    if (result < 0) log(std::string("Zyno: service discovery failed: ") + avahi_strerror(result));
  }

  void reportOnce(const std::string& line) {
    if (reported_) return;
    reported_ = true;
    log(line);
  }

  AvahiThreadedPoll* poll_ = nullptr;
  // Everything below is guarded by the poll lock once the poll thread runs.
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  std::optional<ServiceRecord> record_;
  std::string name_;  // the name in use: the record's, or its alternative
  bool reported_ = false;
};

}  // namespace

std::shared_ptr<ServiceAdvertiser> AvahiServiceAdvertiser::create() {
  return std::make_shared<Advertiser>();
}

}  // namespace zyno
