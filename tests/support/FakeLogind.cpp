// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/FakeLogind.h"

#include <poll.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace zyno::test {

namespace {

using namespace std::chrono_literals;

// Answers login1 calls from one thread that runs sd-bus's dispatch loop. The constructor connects,
// registers the three objects, takes the name and starts that thread last; from then until the
// destructor's join only that thread touches the connection. Handlers emit no signals themselves:
// they leave work under mutex_, in pending_ and hintChanged_, and the step after each dispatch
// round sends it. Other threads queue a signal through send(), which wakes the loop, or read the
// atomics.
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

// Connects by address, so the machine's own system bus is not involved. sd_bus_set_bus_client
// makes sd-bus send the Hello call that gives the connection its unique name; without it no
// well-known name could be requested.
sd_bus* connect(const std::string& address) {
  sd_bus* bus = nullptr;
  sd_bus_new(&bus);
  sd_bus_set_address(bus, address.c_str());
  sd_bus_set_bus_client(bus, 1);
  if (sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    throw std::runtime_error("cannot reach the test's system bus");
  }
  return bus;
}

// Closes the connection itself before throwing, because a constructor that throws does not run its
// destructor. With flags 0 the request neither queues nor replaces, so it fails when another peer
// has the name.
void own(sd_bus* bus, const char* name) {
  if (sd_bus_request_name(bus, name, 0) < 0) {
    sd_bus_flush_close_unref(bus);
    throw std::runtime_error(std::string("cannot own ") + name);
  }
}

// Processes what came in, runs `between` and sleeps until the bus or `wake`
// has more; until `stop`.
template <class Between>
void serveBus(sd_bus* bus, const EventFd& wake, const std::atomic<bool>& stop, Between between) {
  while (!stop) {
    // All that has arrived is handled first, so a signal queued by a handler goes out in the same
    // round, behind the reply to the call that asked for it.
    while (sd_bus_process(bus, nullptr) > 0) {
    }
    // Drained before `between` looks at the queue: a signal queued after that look notifies again
    // and ends the poll at once, while draining later could swallow its wake-up.
    wake.drain();
    between();
    sd_bus_flush(bus);
    pollfd fds[] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                    {wake.fd(), POLLIN, 0}};
    ::poll(fds, 2, 200);
  }
}

int answerSession(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "o", FakeLogind::sessionPath);
}

int answerNothing(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "");
}

int readSessionId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                  sd_bus_error*) {
  return sd_bus_message_append(reply, "s", FakeLogind::sessionId);
}

// The user's graphical session, which gnome-shell asks for when nothing
// names its session (no XDG_SESSION_ID).
int readDisplay(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                sd_bus_error*) {
  return sd_bus_message_append(reply, "(so)", FakeLogind::sessionId, FakeLogind::sessionPath);
}

int readSessions(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                 sd_bus_error*) {
  return sd_bus_message_append(reply, "a(so)", 1, FakeLogind::sessionId, FakeLogind::sessionPath);
}

int readTrue(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
             sd_bus_error*) {
  return sd_bus_message_append(reply, "b", 1);
}

}  // namespace

// Called by sd-bus also while serve() announces the change with mutex_ held, so it must read the
// atomic and not take that lock.
int FakeLogind::readLockedHint(sd_bus*, const char*, const char*, const char*,
                               sd_bus_message* reply, void* self, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", static_cast<FakeLogind*>(self)->lockedHint() ? 1 : 0);
}

// Every call that can be read counts, but only a change is announced: exchange returns the old
// value, so with the hint already true a second SetLockedHint(true) raises the count and leaves
// hintChanged_ alone. The new value is stored before the reply, so a caller that has its answer
// finds lockedHint() up to date.
int FakeLogind::onSetLockedHint(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* self = static_cast<FakeLogind*>(data);
  // An int and not a bool, since sd-bus writes a "b" as a whole int.
  int value = 0;
  const int r = sd_bus_message_read(m, "b", &value);
  if (r < 0) return r;
  ++self->setLockedHintCalls_;
  if (self->lockedHint_.exchange(value != 0) != (value != 0)) {
    std::lock_guard lock(self->mutex_);
    self->hintChanged_ = true;
  }
  return sd_bus_reply_method_return(m, "");
}

// Serves both the Manager's LockSession and the session's Lock. It needs no wake-up, as it runs on
// the serving thread, which empties the queue right after dispatching.
int FakeLogind::onLockSignal(sd_bus_message* m, void* data, sd_bus_error*) {
  static_cast<FakeLogind*>(data)->queueSignal("Lock");
  return sd_bus_reply_method_return(m, "");
}

int FakeLogind::onUnlockSignal(sd_bus_message* m, void* data, sd_bus_error*) {
  static_cast<FakeLogind*>(data)->queueSignal("Unlock");
  return sd_bus_reply_method_return(m, "");
}

FakeLogind::FakeLogind(const std::string& address) {
  // Static because sd-bus keeps a pointer to the table for as long as the object is registered,
  // not a copy.
  static const sd_bus_vtable manager[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetSession", "s", "o", answerSession, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetSessionByPID", "u", "o", answerSession, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("LockSession", "s", "", onLockSignal, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("UnlockSession", "s", "", onUnlockSignal, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
      SD_BUS_VTABLE_END,
  };
  static const sd_bus_vtable session[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Id", "s", readSessionId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Active", "b", readTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("LockedHint", "b", readLockedHint, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_METHOD("SetLockedHint", "b", "", onSetLockedHint, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Lock", "", "", onLockSignal, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Unlock", "", "", onUnlockSignal, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Activate", "", "", answerNothing, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("Lock", "", 0),
      SD_BUS_SIGNAL("Unlock", "", 0),
      SD_BUS_VTABLE_END,
  };
  static const sd_bus_vtable user[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Display", "(so)", readDisplay, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Sessions", "a(so)", readSessions, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END,
  };
  bus_ = connect(address);
  sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", manager, this);
  sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1/user/self",
                           "org.freedesktop.login1.User", user, this);
  sd_bus_add_object_vtable(bus_, nullptr, sessionPath, kSessionInterface, session, this);
  // Taken after the objects are registered, so a client that sees the name appear finds them
  // answering.
  own(bus_, "org.freedesktop.login1");
  thread_ = std::thread([this] { serve(); });
}

FakeLogind::~FakeLogind() {
  stop_ = true;
  // Ends the poll now instead of after up to 200 ms.
  wake_.notify();
  thread_.join();
  sd_bus_flush_close_unref(bus_);
}

void FakeLogind::queueSignal(const char* member) {
  std::lock_guard lock(mutex_);
  pending_.emplace_back(member);
}

// Waits, looking every 1 ms, until the whole queue is empty, signals queued by others included.
// serve() flushes each signal before it pops it and holds mutex_ meanwhile, so an empty queue
// means the signal has been sent. Calling this on the serving thread would wait for ever.
void FakeLogind::send(const char* member) {
  queueSignal(member);
  wake_.notify();
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return;
    }
    std::this_thread::sleep_for(1ms);
  }
}

// Returns true at once when the value is already right, even with a limit of zero. It sees the
// atomic, so it can return before PropertiesChanged has gone out.
bool FakeLogind::waitForLockedHint(bool value, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (lockedHint() != value) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void FakeLogind::serve() {
  serveBus(bus_, wake_, stop_, [this] {
    std::unique_lock lock(mutex_);
    // Changes within one round are announced once, with the value that holds when sd-bus reads it
    // here.
    if (hintChanged_) {
      hintChanged_ = false;
      sd_bus_emit_properties_changed(bus_, sessionPath, kSessionInterface, "LockedHint", nullptr);
    }
    while (!pending_.empty()) {
      sd_bus_emit_signal(bus_, sessionPath, kSessionInterface, pending_.front().c_str(), "");
      sd_bus_flush(bus_);
      pending_.pop_front();
    }
  });
}

}  // namespace zyno::test
