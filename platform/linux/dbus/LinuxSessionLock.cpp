// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/dbus/LinuxSessionLock.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "base/Error.h"
#include "base/Log.h"
#include "platform/linux/dbus/SdBus.h"

namespace zyno {

namespace {

using dbus::BusError;
using dbus::BusPtr;
using dbus::MessagePtr;

constexpr const char* login1 = "org.freedesktop.login1";
constexpr const char* screenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* screenSaverPath = "/org/freedesktop/ScreenSaver";
// gnome-shell serves its screen saver under a name of its own; the
// well-known org.gnome.ScreenSaver is a separate program started on demand,
// which a read must not start.
constexpr const char* gnomeScreenSaver = "org.gnome.ScreenSaver";
constexpr const char* gnomeShield = "org.gnome.Shell.ScreenShield";
constexpr const char* gnomeScreenSaverPath = "/org/gnome/ScreenSaver";
constexpr const char* gnomeShell = "org.gnome.Shell";
constexpr const char* gdm = "org.gnome.DisplayManager";
constexpr const char* gdmManagerPath = "/org/gnome/DisplayManager/Manager";
constexpr const char* displayConfig = "org.gnome.Mutter.DisplayConfig";
constexpr const char* displayConfigPath = "/org/gnome/Mutter/DisplayConfig";

using dbus::openBus;

// The object path of the logind session this process belongs to.
std::optional<std::string> currentSession(sd_bus* bus) {
  auto callForPath = [&](const char* method, const char* types,
                         auto... args) -> std::optional<std::string> {
    BusError error;
    MessagePtr reply;
    if (dbus::callMethod(bus, login1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         method, error, &reply, types, args...) < 0) {
      return std::nullopt;
    }
    const char* path = nullptr;
    if (sd_bus_message_read(reply.get(), "o", &path) < 0 || !path) return std::nullopt;
    return path;
  };
  if (const char* id = std::getenv("XDG_SESSION_ID"); id && *id) {
    if (auto p = callForPath("GetSession", "s", id)) return p;
  }
  if (auto p = callForPath("GetSessionByPID", "u", static_cast<uint32_t>(getpid()))) return p;
  return callForPath("GetSession", "s", "auto");
}

std::optional<bool> lockedHint(sd_bus* bus, const std::string& session) {
  int value = 0;
  BusError error;
  if (sd_bus_get_property_trivial(bus, login1, session.c_str(), "org.freedesktop.login1.Session",
                                  "LockedHint", error.get(), 'b', &value) < 0) {
    return std::nullopt;
  }
  return value != 0;
}

std::optional<bool> screenSaverActive(sd_bus* bus, const char* destination, const char* path,
                                      const char* interface) {
  BusError error;
  MessagePtr reply;
  if (dbus::callMethod(bus, destination, path, interface, "GetActive", error, &reply, "") < 0) {
    return std::nullopt;
  }
  int active = 0;
  if (sd_bus_message_read(reply.get(), "b", &active) < 0) return std::nullopt;
  return active != 0;
}

bool hasOwner(sd_bus* bus, const char* name) {
  BusError error;
  MessagePtr reply;
  if (dbus::callMethod(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameHasOwner", error, &reply, "s", name) < 0) {
    return false;
  }
  int owned = 0;
  return sd_bus_message_read(reply.get(), "b", &owned) >= 0 && owned != 0;
}

// Whether GDM runs and offers the channel gnome-shell checks a lock screen's
// password through. Asked of a running GDM only: nothing is started.
bool gdmReauthenticates(sd_bus* system) {
  if (!hasOwner(system, gdm)) return false;
  BusError error;
  MessagePtr reply;
  if (dbus::callMethod(system, gdm, gdmManagerPath, "org.freedesktop.DBus.Introspectable",
                       "Introspect", error, &reply, "") < 0) {
    return false;
  }
  const char* xml = nullptr;
  if (sd_bus_message_read(reply.get(), "s", &xml) < 0 || !xml) return false;
  return std::string_view(xml).find("\"OpenReauthenticationChannel\"") != std::string_view::npos;
}

// Whether every monitor mutter shows is one of its own virtual ones ("Meta-"
// connectors), as on a headless shell; false when it cannot tell.
bool mutterHeadless(sd_bus* session) {
  BusError error;
  MessagePtr reply;
  if (dbus::callMethod(session, displayConfig, displayConfigPath, displayConfig, "GetCurrentState",
                       error, &reply, "") < 0) {
    return false;
  }
  sd_bus_message* m = reply.get();
  uint32_t serial = 0;
  if (sd_bus_message_read(m, "u", &serial) < 0 ||
      sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})") <= 0) {
    return false;
  }
  int monitors = 0;
  while (sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}") > 0) {
    const char* connector = nullptr;
    const char* vendor = nullptr;
    const char* product = nullptr;
    const char* serialText = nullptr;
    if (sd_bus_message_read(m, "(ssss)", &connector, &vendor, &product, &serialText) < 0 ||
        !connector) {
      return false;
    }
    if (std::string_view(connector).rfind("Meta-", 0) != 0) return false;
    ++monitors;
    if (sd_bus_message_skip(m, "a(siiddada{sv})a{sv}") < 0 ||
        sd_bus_message_exit_container(m) < 0) {
      return false;
    }
  }
  return monitors > 0;
}

// Whether logind knows the login session this process runs in, as GDM looks
// for it: the process's own session, else the user's graphical one (a
// program of a systemd-managed session runs outside the session's scope).
bool inLoginSession() {
  char* session = nullptr;
  int r = sd_pid_get_session(0, &session);
  if (r < 0) r = sd_uid_get_display(::getuid(), &session);
  std::free(session);
  return r >= 0;
}

bool onPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string dirs(path);
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) {
      return true;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// Starts `xdg-screensaver lock` without waiting for it; a thread reaps it.
bool spawnScreensaverLock() {
  if (!onPath("xdg-screensaver")) return false;
  char program[] = "xdg-screensaver";
  char verb[] = "lock";
  char* argv[] = {program, verb, nullptr};
  // The host ignores SIGPIPE and blocks its stop signals; the helper, a shell
  // script, needs neither and must still stop when told to.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return false;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, program, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return false;
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return true;
}

}  // namespace

std::optional<std::string_view> whyTypingCannotUnlock(const GnomeLockScreen& gnome) {
  if (!gnome.gdmReauthentication) {
    return "GNOME's lock screen checks a password only through GDM, which does not run here";
  }
  if (!gnome.loginSession) {
    return "GDM checks a lock screen's password only for a session logind knows, and logind "
           "knows none for this one";
  }
  if (!gnome.headless) return "GNOME keeps remote input away from its lock screen";
  return std::nullopt;
}

struct LinuxSessionLock::Watch {
  BusPtr system;
  BusPtr session;
};

// The connections isLocked reads the state through, and the session's path.
struct LinuxSessionLock::Query {
  BusPtr system;
  std::optional<std::string> sessionPath;
  BusPtr session;
};

namespace {

// Keeps `bus` when it is still open, else tries once to open it again.
bool reopened(BusPtr& bus, bool system) {
  if (bus && sd_bus_is_open(bus.get()) > 0) return false;
  bus = openBus(system);
  return true;
}

}  // namespace

LinuxSessionLock::LinuxSessionLock(SerialQueue& mainQueue) : mainQueue_(mainQueue) {}

LinuxSessionLock::~LinuxSessionLock() {
  ZYNO_DCHECK_NOT_OWNED(watcherThread_);
  if (watcher_.joinable()) {
    stop_->notify();
    watcher_.join();
  }
}

bool LinuxSessionLock::isLocked() {
  std::lock_guard lock(queryMutex_);
  if (!query_) query_ = std::make_unique<Query>();
  Query& q = *query_;
  if (reopened(q.system, true)) q.sessionPath.reset();
  if (q.system) {
    if (!q.sessionPath) q.sessionPath = currentSession(q.system.get());
    if (q.sessionPath) {
      if (auto hint = lockedHint(q.system.get(), *q.sessionPath)) return *hint;
    }
  }
  reopened(q.session, false);
  if (q.session) {
    if (auto active = screenSaverActive(q.session.get(), gnomeShield, gnomeScreenSaverPath,
                                        gnomeScreenSaver)) {
      return *active;
    }
    if (auto active =
            screenSaverActive(q.session.get(), screenSaver, screenSaverPath, screenSaver)) {
      return *active;
    }
  }
  return false;
}

std::optional<GnomeLockScreen> LinuxSessionLock::gnomeLockScreen() {
  std::lock_guard lock(queryMutex_);
  return gnomeLockScreenLocked();
}

std::optional<GnomeLockScreen> LinuxSessionLock::gnomeLockScreenLocked() {
  if (!query_) query_ = std::make_unique<Query>();
  Query& q = *query_;
  reopened(q.session, false);
  if (!q.session || !hasOwner(q.session.get(), gnomeShell)) return std::nullopt;
  if (reopened(q.system, true)) q.sessionPath.reset();
  return GnomeLockScreen{q.system && gdmReauthenticates(q.system.get()), inLoginSession(),
                         mutterHeadless(q.session.get())};
}

bool LinuxSessionLock::canUnlockByTyping() {
  std::lock_guard lock(queryMutex_);
  std::optional<std::string_view> refusal;
  if (auto gnome = gnomeLockScreenLocked()) refusal = whyTypingCannotUnlock(*gnome);
  // Said once, and again only when the reason changes: it explains every
  // "unlockFailed" the device gets at once.
  if (refusal && refusal != loggedRefusal_) {
    log("Zyno: " + std::string(*refusal) +
        ", so an unlock from the device is answered as failed without typing");
  }
  loggedRefusal_ = refusal;
  return !refusal;
}

SessionLock::Token LinuxSessionLock::observe(std::function<void(bool)> onChange) {
  auto token = observers_.add(std::move(onChange));
  startWatching();
  return token;
}

bool LinuxSessionLock::lockNow() {
  if (BusPtr system = openBus(true)) {
    if (auto session = currentSession(system.get())) {
      char* id = nullptr;
      BusError error;
      if (sd_bus_get_property_string(system.get(), login1, session->c_str(),
                                     "org.freedesktop.login1.Session", "Id", error.get(),
                                     &id) >= 0) {
        const std::unique_ptr<char, decltype(&std::free)> owned(id, &std::free);
        BusError lockError;
        if (dbus::callMethod(system.get(), login1, "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "LockSession", lockError, nullptr,
                             "s", id) >= 0) {
          return true;
        }
      }
    }
  }
  if (BusPtr session = openBus(false); session && hasOwner(session.get(), gnomeShield)) {
    // gnome-shell answers Lock only once its lock screen is shown, which is
    // not worth holding the main thread for.
    dbus::MessagePtr call = dbus::newMethodCall(session.get(), gnomeShield, gnomeScreenSaverPath,
                                                gnomeScreenSaver, "Lock");
    if (call && sd_bus_message_set_expect_reply(call.get(), 0) >= 0 &&
        sd_bus_send(session.get(), call.get(), nullptr) >= 0) {
      return true;  // flushed as the connection closes
    }
  }
  return spawnScreensaverLock();
}

void LinuxSessionLock::startWatching() {
  if (watching_) return;
  watching_ = true;
  try {
    stop_.emplace();
  } catch (const Error&) {
    return;  // out of descriptors: no reports, as with neither bus
  }
  // The matches are in place before observe returns, so no change after it is
  // missed; the current state is the baseline that changes are told against.
  watch_ = std::make_unique<Watch>();
  auto handler = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
    auto* self = static_cast<LinuxSessionLock*>(userdata);
    // The rules keep other broadcasts away, but a signal addressed to us
    // directly passes them whatever its sender: only logind speaks on the
    // system bus, only the screen savers on the session bus.
    const bool system = sd_bus_message_get_bus(m) == self->watch_->system.get();
    const char* speaker = system                                                   ? login1
                          : sd_bus_message_is_signal(m, gnomeScreenSaver, nullptr) ? gnomeShield
                                                                                   : screenSaver;
    if (!dbus::sentBy(m, speaker)) return 0;
    const char* member = sd_bus_message_get_member(m);
    if (!member) return 0;
    const bool lock = std::strcmp(member, "Lock") == 0;
    if (lock || std::strcmp(member, "Unlock") == 0) {
      // logind's Lock and Unlock ask the session's locker; gnome-shell may not
      // do it (without GDM it has no lock screen at all) and says what it did
      // through LockedHint and ActiveChanged.
      if (self->watch_->session && hasOwner(self->watch_->session.get(), gnomeShell)) return 0;
      self->report(lock);
    } else if (std::strcmp(member, "ActiveChanged") == 0) {
      int active = 0;
      if (sd_bus_message_read(m, "b", &active) >= 0) self->report(active != 0);
    } else if (std::strcmp(member, "PropertiesChanged") == 0) {
      const char* iface = nullptr;
      if (sd_bus_message_read(m, "s", &iface) < 0) return 0;
      dbus::readDict(m, [&](std::string_view name) {
        if (name != "LockedHint") return;
        if (auto hint = dbus::readVariant<bool>(m)) self->report(*hint);
      });
    }
    return 0;
  };
  if (BusPtr system = openBus(true)) {
    if (auto path = currentSession(system.get())) {
      std::string rule = "type='signal',sender='org.freedesktop.login1',path='" + *path + "'";
      if (sd_bus_add_match(system.get(), nullptr, rule.c_str(), handler, this) >= 0) {
        watch_->system = std::move(system);
      }
    }
  }
  if (BusPtr session = openBus(false)) {
    bool matched = false;
    for (const char* interface : {screenSaver, gnomeScreenSaver}) {
      std::string rule =
          std::string("type='signal',interface='") + interface + "',member='ActiveChanged'";
      matched |= sd_bus_add_match(session.get(), nullptr, rule.c_str(), handler, this) >= 0;
    }
    if (matched) watch_->session = std::move(session);
  }
  bool now = isLocked();
  {
    std::lock_guard lock(mutex_);
    lastReported_ = now;
  }
  if (!watch_->system && !watch_->session) return;
  watcher_ = std::thread([this] { watch(); });
}

void LinuxSessionLock::report(bool locked) {
  ZYNO_DCHECK_OWNED(watcherThread_);
  {
    std::lock_guard lock(mutex_);
    // logind sends Lock and then changes LockedHint: one change, one report.
    if (lastReported_ == locked) return;
    lastReported_ = locked;
  }
  mainQueue_.post([notify = observers_.weakNotifier(), locked] { notify(locked); });
}

void LinuxSessionLock::watch() {
  watcherThread_.claim();
  sd_bus* buses[] = {watch_->system.get(), watch_->session.get()};
  while (true) {
    for (sd_bus*& bus : buses) {
      // A bus that went away stays quiet from now on rather than spinning.
      if (bus && dbus::processPending(bus) < 0) bus = nullptr;
    }
    std::vector<pollfd> fds{{stop_->fd(), POLLIN, 0}};
    for (sd_bus* bus : buses) {
      if (!bus) continue;
      int events = sd_bus_get_events(bus);
      if (events < 0) continue;
      fds.push_back({sd_bus_get_fd(bus), static_cast<short>(events), 0});
    }
    if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) break;
  }
  watcherThread_.release();
}

}  // namespace zyno
