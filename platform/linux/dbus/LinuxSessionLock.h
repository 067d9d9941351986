// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The lock state of the login session: the current logind session's
// LockedHint (and its Lock and Unlock signals) on the system bus, else
// GNOME's own screen saver (org.gnome.ScreenSaver, which gnome-shell serves)
// or org.freedesktop.ScreenSaver: GetActive and ActiveChanged on the session
// bus. With none the session counts as unlocked and nothing is reported.
// Locking asks logind to lock the session, else gnome-shell's screen saver,
// else xdg-screensaver.
//
// A typed password unlocks GNOME's lock screen only where it reaches it and
// can be checked there: gnome-shell asks GDM to check it (its
// reauthentication channel, which GDM opens only for a session logind knows)
// and stops every remote-desktop session while its lock screen shows, except
// on a headless shell, which has no screen of its own to protect. Other desktops are taken to check
// what is typed.
//
// isLocked: any thread; calls take turns on one pair of connections kept for
// them (opened on first use, opened again only once closed), so reading the
// state often, as the unlock flow does, opens no new connection. observe and
// lockNow: main thread. Changes are watched on a thread of this object and
// delivered on the main queue, which must outlive this object. The destructor
// stops and joins the watcher (so never runs on it).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/ObserverList.h"
#include "base/SerialQueue.h"
#include "base/ThreadCheck.h"
#include "platform/SessionLock.h"
#include "platform/linux/EventFd.h"

namespace zyno {

// What decides whether GNOME's lock screen can be unlocked by typing.
struct GnomeLockScreen {
  bool gdmReauthentication = false;  // GDM offers its reauthentication channel
  // logind knows this login session (by process, or as the user's display
  // session): GDM reauthenticates only a session it finds so.
  bool loginSession = false;
  bool headless = false;  // every monitor is one of mutter's virtual ones
  bool operator==(const GnomeLockScreen&) const = default;
};

// Why a password typed by the host cannot unlock such a lock screen, as a
// log line would say it; nothing when it can.
std::optional<std::string_view> whyTypingCannotUnlock(const GnomeLockScreen& gnome);

class LinuxSessionLock : public SessionLock {
 public:
  explicit LinuxSessionLock(SerialQueue& mainQueue);
  ~LinuxSessionLock() override;
  LinuxSessionLock(const LinuxSessionLock&) = delete;
  LinuxSessionLock& operator=(const LinuxSessionLock&) = delete;

  bool isLocked() override;
  bool canUnlockByTyping() override;
  // What decides whether typing can unlock GNOME's lock screen, read now;
  // nothing when the desktop is not GNOME. Any thread.
  std::optional<GnomeLockScreen> gnomeLockScreen();
  Token observe(std::function<void(bool locked)> onChange) override;
  bool lockNow() override;

 private:
  struct Watch;
  struct Query;
  std::optional<GnomeLockScreen> gnomeLockScreenLocked();  // under queryMutex_
  void startWatching();
  // The watcher thread's loop.
  void watch();
  // Called on the watcher thread with the state a signal reports.
  void report(bool locked);

  SerialQueue& mainQueue_;
  std::mutex mutex_;
  ObserverList<bool> observers_;  // main queue
  std::optional<bool> lastReported_;
  std::mutex queryMutex_;
  std::unique_ptr<Query> query_;                   // under queryMutex_
  std::optional<std::string_view> loggedRefusal_;  // under queryMutex_
  std::unique_ptr<Watch> watch_;                   // its buses, used only by the watcher thread
  OwnedThread watcherThread_{"zyno.session-lock"};
  std::thread watcher_;
  std::optional<EventFd> stop_;
  bool watching_ = false;
};

}  // namespace zyno
