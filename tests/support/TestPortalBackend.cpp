// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/TestPortalBackend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zyno::test {

namespace {

constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.impl.portal.ScreenCast";
constexpr const char* kRemoteDesktop = "org.freedesktop.impl.portal.RemoteDesktop";
constexpr const char* kSession = "org.freedesktop.impl.portal.Session";

sd_bus* connectTo(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

// The value of one variant, as text; the message is left after it.
std::string readVariant(sd_bus_message* m) {
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || !contents) return "?";
  std::string out = "?";
  sd_bus_message_enter_container(m, 'v', contents);
  switch (contents[0]) {
    case 'u': {
      uint32_t v = 0;
      sd_bus_message_read_basic(m, 'u', &v);
      out = std::to_string(v);
      break;
    }
    case 'i': {
      int32_t v = 0;
      sd_bus_message_read_basic(m, 'i', &v);
      out = std::to_string(v);
      break;
    }
    case 'b': {
      int v = 0;
      sd_bus_message_read_basic(m, 'b', &v);
      out = v ? "true" : "false";
      break;
    }
    case 's':
    case 'o': {
      const char* v = nullptr;
      sd_bus_message_read_basic(m, contents[0], &v);
      out = v ? v : "";
      break;
    }
    default: sd_bus_message_skip(m, contents); break;
  }
  sd_bus_message_exit_container(m);
  return out;
}

// An a{sv} as "key=value,..." sorted by key.
std::string readOptions(sd_bus_message* m) {
  std::vector<std::string> entries;
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0) return "?";
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read_basic(m, 's', &key);
    entries.push_back(std::string(key ? key : "") + "=" + readVariant(m));
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const auto& e : entries) out += (out.empty() ? "" : ",") + e;
  return out;
}

// The basic values left in the message, space-separated.
std::string readRest(sd_bus_message* m) {
  std::ostringstream out;
  char type = 0;
  const char* contents = nullptr;
  bool first = true;
  while (sd_bus_message_peek_type(m, &type, &contents) > 0) {
    if (!first) out << ' ';
    first = false;
    switch (type) {
      case 'u': {
        uint32_t v = 0;
        sd_bus_message_read_basic(m, 'u', &v);
        out << v;
        break;
      }
      case 'i': {
        int32_t v = 0;
        sd_bus_message_read_basic(m, 'i', &v);
        out << v;
        break;
      }
      case 'd': {
        double v = 0;
        sd_bus_message_read_basic(m, 'd', &v);
        out << v;
        break;
      }
      case 's':
      case 'o': {
        const char* v = nullptr;
        sd_bus_message_read_basic(m, type, &v);
        out << (v ? v : "");
        break;
      }
      default: {
        char sig[2] = {type, 0};
        sd_bus_message_skip(m, contents ? contents : sig);
        out << '?';
        break;
      }
    }
  }
  return out.str();
}

void appendEntry(sd_bus_message* m, const char* key, const char* type, auto... values) {
  sd_bus_message_open_container(m, 'e', "sv");
  sd_bus_message_append(m, "s", key);
  sd_bus_message_open_container(m, 'v', type);
  sd_bus_message_append(m, type, values...);
  sd_bus_message_close_container(m);
  sd_bus_message_close_container(m);
}

}  // namespace

struct TestPortalBackend::Impl {
  sd_bus* bus = nullptr;
  int wake = -1;
  std::thread thread;
  std::atomic<bool> quit{false};
  TempDir dir;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  Policy policy;
  std::vector<Call> calls;
  std::deque<std::function<void()>> commands;

  // The thread's own.
  std::vector<sd_bus_slot*> objectSlots;
  std::map<std::string, sd_bus_slot*> sessions;  // path -> its object
  std::atomic<size_t> sessionCount{0};
  std::map<std::string, bool> persist;  // session -> asked to persist
  sd_bus_message* heldStart = nullptr;
  uint64_t tokens = 0;

  void record(Call call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
    changed.notify_all();
  }

  Policy currentPolicy() {
    std::lock_guard lock(mutex);
    return policy;
  }

  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex);
      commands.push_back(std::move(fn));
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
  }

  void run() {
    while (!quit.load()) {
      std::deque<std::function<void()>> todo;
      {
        std::lock_guard lock(mutex);
        todo.swap(commands);
      }
      for (auto& fn : todo) fn();
      while (sd_bus_process(bus, nullptr) > 0) {
      }
      pollfd fds[2] = {{wake, POLLIN, 0}, {sd_bus_get_fd(bus), short(sd_bus_get_events(bus)), 0}};
      ::poll(fds, 2, 200);
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wake, &count, sizeof count);
    }
  }

  static Impl* self(void* userdata) { return static_cast<Impl*>(userdata); }

  // Reads "o handle, o session, s app_id, [s parent_window], a{sv} options".
  struct Head {
    std::string handle, session, options;
  };
  static Head readHead(sd_bus_message* m, bool withParent) {
    const char *handle = nullptr, *session = nullptr, *app = nullptr, *parent = nullptr;
    sd_bus_message_read(m, "oos", &handle, &session, &app);
    if (withParent) sd_bus_message_read(m, "s", &parent);
    Head head{handle ? handle : "", session ? session : "", ""};
    head.options = readOptions(m);
    return head;
  }

  static int replyEmpty(sd_bus_message* m, uint32_t response) {
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(m, &reply);
    sd_bus_message_append(reply, "u", response);
    sd_bus_message_open_container(reply, 'a', "{sv}");
    sd_bus_message_close_container(reply);
    int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static const sd_bus_vtable sessionVtable[];

  static int sessionClose(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Impl* s = self(userdata);
    const std::string path = sd_bus_message_get_path(m);
    s->record({"Session.Close", "", path});
    s->dropSession(path);
    return sd_bus_reply_method_return(m, "");
  }

  static int sessionVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                            void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", 1u);
  }

  void dropSession(const std::string& path) {
    auto it = sessions.find(path);
    if (it == sessions.end()) return;
    sd_bus_slot_unref(it->second);
    sessions.erase(it);
    sessionCount.store(sessions.size());
  }

  static int createSession(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Impl* s = self(userdata);
    Head head = readHead(m, false);
    s->record({"CreateSession", head.options, head.session});
    const uint32_t response = s->currentPolicy().createSession;
    if (response == 0) {
      sd_bus_slot* slot = nullptr;
      sd_bus_add_object_vtable(s->bus, &slot, head.session.c_str(), kSession, sessionVtable, s);
      s->sessions[head.session] = slot;
      s->sessionCount.store(s->sessions.size());
    }
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(m, &reply);
    sd_bus_message_append(reply, "u", response);
    sd_bus_message_open_container(reply, 'a', "{sv}");
    appendEntry(reply, "session_id", "s", "zynotest-session");
    sd_bus_message_close_container(reply);
    int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int selectDevices(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Impl* s = self(userdata);
    Head head = readHead(m, false);
    s->record({"SelectDevices", head.options, ""});
    if (head.options.find("persist_mode=2") != std::string::npos) s->persist[head.session] = true;
    return replyEmpty(m, s->currentPolicy().selectDevices);
  }

  static int selectSources(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Impl* s = self(userdata);
    Head head = readHead(m, false);
    s->record({"SelectSources", head.options, ""});
    return replyEmpty(m, s->currentPolicy().selectSources);
  }

  static int start(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Impl* s = self(userdata);
    Head head = readHead(m, true);
    s->record({"Start", head.options, head.session});
    if (s->currentPolicy().holdStart) {
      if (s->heldStart) sd_bus_message_unref(s->heldStart);
      s->heldStart = sd_bus_message_ref(m);
      return 1;
    }
    return s->answer(m, head.session);
  }

  int answer(sd_bus_message* m, const std::string& session) {
    const Policy p = currentPolicy();
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(m, &reply);
    sd_bus_message_append(reply, "u", p.start);
    sd_bus_message_open_container(reply, 'a', "{sv}");
    if (p.start == 0) {
      appendEntry(reply, "devices", "u", p.devices);
      sd_bus_message_open_container(reply, 'e', "sv");
      sd_bus_message_append(reply, "s", "streams");
      sd_bus_message_open_container(reply, 'v', "a(ua{sv})");
      sd_bus_message_open_container(reply, 'a', "(ua{sv})");
      for (const Stream& stream : p.streams) {
        sd_bus_message_open_container(reply, 'r', "ua{sv}");
        sd_bus_message_append(reply, "u", stream.nodeId);
        sd_bus_message_open_container(reply, 'a', "{sv}");
        if (!stream.id.empty()) appendEntry(reply, "id", "s", stream.id.c_str());
        if (stream.hasPosition) appendEntry(reply, "position", "(ii)", stream.x, stream.y);
        appendEntry(reply, "size", "(ii)", stream.width, stream.height);
        appendEntry(reply, "source_type", "u", stream.sourceType);
        sd_bus_message_close_container(reply);
        sd_bus_message_close_container(reply);
      }
      sd_bus_message_close_container(reply);
      sd_bus_message_close_container(reply);
      sd_bus_message_close_container(reply);
      if (persist.count(session)) {
        const std::string token = "zynotest-restore-" + std::to_string(++tokens);
        appendEntry(reply, "persist_mode", "u", 2u);
        sd_bus_message_open_container(reply, 'e', "sv");
        sd_bus_message_append(reply, "s", "restore_data");
        sd_bus_message_open_container(reply, 'v', "(suv)");
        sd_bus_message_append(reply, "(suv)", "zynotest", 1u, "s", token.c_str());
        sd_bus_message_close_container(reply);
        sd_bus_message_close_container(reply);
      }
    }
    sd_bus_message_close_container(reply);
    int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    if (p.start != 0) dropSession(session);
    return r;
  }

  static int notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Impl* s = self(userdata);
    const char* session = nullptr;
    sd_bus_message_read(m, "o", &session);
    const std::string options = readOptions(m);
    s->record({sd_bus_message_get_member(m), options, readRest(m)});
    return sd_bus_reply_method_return(m, "");
  }

  static int property(sd_bus*, const char*, const char* interface, const char* name,
                      sd_bus_message* reply, void* userdata, sd_bus_error*) {
    Impl* s = self(userdata);
    const Policy p = s->currentPolicy();
    uint32_t value = 0;
    if (std::strcmp(name, "AvailableSourceTypes") == 0) value = p.sourceTypes;
    if (std::strcmp(name, "AvailableCursorModes") == 0) value = p.cursorModes;
    if (std::strcmp(name, "AvailableDeviceTypes") == 0) value = 7;
    // The versions a Debian 12 desktop's backends have.
    if (std::strcmp(name, "version") == 0) value = std::strcmp(interface, kScreenCast) == 0 ? 4 : 1;
    return sd_bus_message_append(reply, "u", value);
  }

  static const sd_bus_vtable screenCastVtable[];
  static const sd_bus_vtable remoteDesktopVtable[];
};

const sd_bus_vtable TestPortalBackend::Impl::sessionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Close", "", "", &Impl::sessionClose, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Closed", "", 0),
    SD_BUS_PROPERTY("version", "u", &Impl::sessionVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

const sd_bus_vtable TestPortalBackend::Impl::screenCastVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CreateSession", "oosa{sv}", "ua{sv}", &Impl::createSession,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SelectSources", "oosa{sv}", "ua{sv}", &Impl::selectSources,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Start", "oossa{sv}", "ua{sv}", &Impl::start, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("AvailableSourceTypes", "u", &Impl::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AvailableCursorModes", "u", &Impl::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("version", "u", &Impl::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

const sd_bus_vtable TestPortalBackend::Impl::remoteDesktopVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("CreateSession", "oosa{sv}", "ua{sv}", &Impl::createSession,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SelectDevices", "oosa{sv}", "ua{sv}", &Impl::selectDevices,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Start", "oossa{sv}", "ua{sv}", &Impl::start, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("NotifyPointerMotion", "oa{sv}dd", "", &Impl::notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("NotifyPointerMotionAbsolute", "oa{sv}udd", "", &Impl::notify,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("NotifyPointerButton", "oa{sv}iu", "", &Impl::notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("NotifyPointerAxis", "oa{sv}dd", "", &Impl::notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("NotifyPointerAxisDiscrete", "oa{sv}ui", "", &Impl::notify,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("NotifyKeyboardKeycode", "oa{sv}iu", "", &Impl::notify,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("NotifyKeyboardKeysym", "oa{sv}iu", "", &Impl::notify,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("NotifyTouchDown", "oa{sv}uudd", "", &Impl::notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("NotifyTouchMotion", "oa{sv}uudd", "", &Impl::notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("NotifyTouchUp", "oa{sv}u", "", &Impl::notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("AvailableDeviceTypes", "u", &Impl::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("version", "u", &Impl::property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

TestPortalBackend::TestPortalBackend(const std::string& busAddress, Policy policy)
    : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.policy = std::move(policy);
  s.bus = connectTo(busAddress);
  if (!s.bus) throw std::runtime_error("the test portal backend cannot reach " + busAddress);
  s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  for (const auto& [interface, vtable] : {std::pair{kScreenCast, Impl::screenCastVtable},
                                          std::pair{kRemoteDesktop, Impl::remoteDesktopVtable}}) {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(s.bus, &slot, kObjectPath, interface, vtable, &s) < 0) {
      throw std::runtime_error(std::string("cannot serve ") + interface);
    }
    s.objectSlots.push_back(slot);
  }
  if (sd_bus_request_name(s.bus, busName, 0) < 0) {
    throw std::runtime_error(std::string("cannot own ") + busName);
  }
  std::ofstream(s.dir.path() / "zynotest.portal")
      << "[portal]\nDBusName=" << busName
      << "\nInterfaces=org.freedesktop.impl.portal.ScreenCast;"
         "org.freedesktop.impl.portal.RemoteDesktop;\nUseIn=zynotest\n";
  s.thread = std::thread([&s] { s.run(); });
}

TestPortalBackend::~TestPortalBackend() {
  Impl& s = *impl_;
  s.quit.store(true);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(s.wake, &one, sizeof one);
  s.thread.join();
  if (s.heldStart) sd_bus_message_unref(s.heldStart);
  for (auto& [path, slot] : s.sessions) sd_bus_slot_unref(slot);
  for (sd_bus_slot* slot : s.objectSlots) sd_bus_slot_unref(slot);
  sd_bus_flush_close_unref(s.bus);
  ::close(s.wake);
}

void TestPortalBackend::setPolicy(Policy policy) {
  std::lock_guard lock(impl_->mutex);
  impl_->policy = std::move(policy);
}

const std::filesystem::path& TestPortalBackend::portalDir() const { return impl_->dir.path(); }

std::vector<TestPortalBackend::Call> TestPortalBackend::calls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->calls;
}

std::vector<TestPortalBackend::Call> TestPortalBackend::calls(const std::string& method) const {
  std::vector<Call> out;
  for (auto& call : calls()) {
    if (call.method == method) out.push_back(call);
  }
  return out;
}

bool TestPortalBackend::waitForCalls(const std::string& method, size_t count,
                                     std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] {
    return size_t(std::count_if(impl_->calls.begin(), impl_->calls.end(),
                                [&](const Call& c) { return c.method == method; })) >= count;
  });
}

void TestPortalBackend::clearCalls() {
  std::lock_guard lock(impl_->mutex);
  impl_->calls.clear();
}

bool TestPortalBackend::answerStart() {
  std::promise<bool> done;
  auto result = done.get_future();
  impl_->post([&] {
    Impl& s = *impl_;
    if (!s.heldStart) {
      done.set_value(false);
      return;
    }
    sd_bus_message* m = s.heldStart;
    s.heldStart = nullptr;
    // The session path is the second argument.
    sd_bus_message_rewind(m, 1);
    const char *handle = nullptr, *session = nullptr;
    sd_bus_message_read(m, "oo", &handle, &session);
    s.answer(m, session ? session : "");
    sd_bus_message_unref(m);
    done.set_value(true);
  });
  return result.get();
}

void TestPortalBackend::closeSessions() {
  std::promise<void> done;
  auto result = done.get_future();
  impl_->post([&] {
    Impl& s = *impl_;
    std::vector<std::string> paths;
    for (const auto& [path, slot] : s.sessions) paths.push_back(path);
    for (const auto& path : paths) {
      sd_bus_emit_signal(s.bus, path.c_str(), kSession, "Closed", "");
      s.dropSession(path);
    }
    sd_bus_flush(s.bus);
    done.set_value();
  });
  result.get();
}

size_t TestPortalBackend::openSessions() const { return impl_->sessionCount.load(); }

bool waitForBusName(const std::string& busAddress, const std::string& name, double timeoutSeconds,
                    bool owned) {
  sd_bus* bus = connectTo(busAddress);
  if (!bus) return false;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(timeoutSeconds * 1000));
  bool now = !owned;
  while (now != owned && std::chrono::steady_clock::now() < deadline) {
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                           name.c_str()) >= 0) {
      int has = 0;
      sd_bus_message_read(reply, "b", &has);
      now = has != 0;
      sd_bus_message_unref(reply);
    }
    if (now != owned) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  sd_bus_flush_close_unref(bus);
  return now == owned;
}

TestPortalFrontend::TestPortalFrontend(const std::string& busAddress,
                                       const std::filesystem::path& portalDir,
                                       std::map<std::string, std::string> env)
    : busAddress_(busAddress) {
  env["DBUS_SESSION_BUS_ADDRESS"] = busAddress;
  env["XDG_DESKTOP_PORTAL_DIR"] = portalDir.string();
  env["XDG_CURRENT_DESKTOP"] = "zynotest";
  env["G_MESSAGES_DEBUG"] = "all";
  child_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/libexec/xdg-desktop-portal", "--verbose"}, env);
  if (!waitForBusName(busAddress, "org.freedesktop.portal.Desktop", 10)) {
    throw std::runtime_error("the portal frontend did not come up:\n" + log());
  }
}

TestPortalFrontend::~TestPortalFrontend() {
  child_.reset();
  // The next frontend must not find this one's name still taken.
  waitForBusName(busAddress_, "org.freedesktop.portal.Desktop", 5, false);
}

std::string TestPortalFrontend::log() const { return child_->output() + child_->errors(); }

}  // namespace zyno::test
