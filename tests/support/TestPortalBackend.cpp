// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/TestPortalBackend.h"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "platform/linux/EventFd.h"
#include "platform/linux/dbus/SdBus.h"

namespace zyno::test {

namespace {

using dbus::BusError;
using dbus::BusPtr;
using dbus::MessagePtr;
using dbus::SlotPtr;

// These names are passed to sd-bus as written. The two root mutter names serve both as bus service
// and as interface, so kMutterRemoteDesktop and kMutterScreenCast appear twice in some calls,
// while the Session and Stream names are used as interfaces only.
constexpr const char* kObjectPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.impl.portal.ScreenCast";
constexpr const char* kRemoteDesktop = "org.freedesktop.impl.portal.RemoteDesktop";
constexpr const char* kSession = "org.freedesktop.impl.portal.Session";
constexpr const char* kMutterRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kMutterRemoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kMutterScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* kMutterScreenCastSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* kMutterStream = "org.gnome.Mutter.ScreenCast.Stream";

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
      // sd-bus stores a D-Bus boolean through an int pointer, so a C++ bool here would be overrun.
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
  if (dbus::readDict(m, [&](std::string_view key) {
        entries.push_back(std::string(key) + "=" + readVariant(m));
      }) < 0) {
    return "?";
  }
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

// The number after "key=" in joined options, if there is one.
std::optional<uint32_t> optionNumber(const std::string& options, const std::string& key) {
  for (size_t at = 0; (at = options.find(key + "=", at)) != std::string::npos; ++at) {
    if (at != 0 && options[at - 1] != ',') continue;
    try {
      return static_cast<uint32_t>(std::stoul(options.substr(at + key.size() + 1)));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// A method return of "u response, a{sv} results", the results appended by
// `results`, sent at once.
template <typename Results>
int replyResults(sd_bus_message* m, uint32_t response, Results&& results) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_return(m, &raw);
  if (r < 0) return r;
  const MessagePtr reply(raw);
  r = sd_bus_message_append(reply.get(), "u", response);
  if (r >= 0) r = dbus::appendDict(reply.get(), results);
  // With a null bus, sd-bus sends on the connection the message belongs to, so this helper needs
  // no access to Impl.
  if (r >= 0) r = sd_bus_send(nullptr, reply.get(), nullptr);
  return r;
}

}  // namespace

// Serves the portal backend interfaces on one thread. Handlers log each call, read the current
// policy and reply; with a mutter bus set, Start and the Notify calls are also carried out on
// mutter. Test threads share only `policy`, `calls` and `commands`, under `mutex`, plus the two
// atomics. Everything else belongs to the service thread once it runs, so other threads reach it
// by posting a command.
struct TestPortalBackend::Impl {
  BusPtr bus;
  // Interrupts the poll in run(), so that posted commands and shutdown need not wait for its
  // timeout.
  EventFd wake;
  std::thread thread;
  std::atomic<bool> quit{false};
  TempDir dir;

  mutable std::mutex mutex;
  // Signalled for each recorded call; waitForCalls sleeps on it.
  mutable std::condition_variable changed;
  Policy policy;
  std::vector<Call> calls;
  std::deque<std::function<void()>> commands;

  // One portal session's sessions on mutter, in bridge mode.
  struct Bridged {
    // The match callbacks receive only a Bridged pointer, so the entry carries its owner and its
    // own portal session path.
    Impl* owner = nullptr;
    std::string portalSession;
    std::string remoteDesktop;  // mutter's object paths
    std::string screenCast;
    std::string stream;
    uint32_t node = 0;  // 0 until mutter announces the stream
    // These two hold the signal subscriptions whose callbacks point at this entry, so they must be
    // released before the entry goes away.
    SlotPtr added;
    SlotPtr closed;
  };

  // The thread's own.
  BusPtr mutter;                                // bridge mode: our connection to mutter's bus
  std::map<std::string, Bridged> bridged;       // portal session -> its mutter sessions
  std::map<std::string, uint32_t> cursorModes;  // portal session -> mutter's cursor mode
  std::vector<SlotPtr> objectSlots;
  std::map<std::string, SlotPtr> sessions;  // path -> its object
  // Mirrors sessions.size(), so that openSessions can be answered from any thread without touching
  // the map.
  std::atomic<size_t> sessionCount{0};
  std::map<std::string, bool> persist;  // session -> asked to persist
  // The Start call still waiting for its reply, or null. Holding a reference keeps the message
  // readable after its handler has returned.
  MessagePtr heldStart;
  // Numbers the restore tokens. It is raised before use, so the first token ends in 1 and no token
  // repeats within one backend.
  uint64_t tokens = 0;

  // Takes the mutex itself, so it must not be called with it held. Handlers record before they act
  // or reply: a test that sees the call logged cannot yet assume that its effects have happened.
  void record(Call call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
    changed.notify_all();
  }

  // Returns a copy, so a handler works with one consistent policy even if a test replaces it
  // meanwhile.
  Policy currentPolicy() {
    std::lock_guard lock(mutex);
    return policy;
  }

  // Commands run on the service thread in the order posted, between message dispatches. Once a
  // test has seen a Start recorded, a command it posts therefore runs after that Start's handler
  // has finished.
  void post(std::function<void()> fn) {
    {
      std::lock_guard lock(mutex);
      commands.push_back(std::move(fn));
    }
    wake.notify();
  }

  // Each round runs the posted commands, dispatches what is pending on both connections, then
  // sleeps until a descriptor is ready or 200 ms have passed.
  void run() {
    while (!quit.load()) {
      std::deque<std::function<void()>> todo;
      {
        std::lock_guard lock(mutex);
        // Swapping the queue out lets the commands run without the mutex. Many of them call
        // record() or currentPolicy(), which lock it again and would deadlock.
        todo.swap(commands);
      }
      for (auto& fn : todo) fn();
      dbus::processPending(bus.get());
      if (mutter) dbus::processPending(mutter.get());
      // Read after dispatching, because a Start handled just above may have opened this
      // connection. Without one, the descriptor is -1, which poll ignores.
      sd_bus* m = mutter.get();
      pollfd fds[3] = {{wake.fd(), POLLIN, 0},
                       {sd_bus_get_fd(bus.get()), short(sd_bus_get_events(bus.get())), 0},
                       {m ? sd_bus_get_fd(m) : -1, short(m ? sd_bus_get_events(m) : 0), 0}};
      ::poll(fds, 3, 200);
      // Draining comes before the next swap of the queue. post() queues first and notifies second,
      // so a command whose wake-up is consumed here is already queued for that swap.
      wake.drain();
    }
  }

  static Impl* self(void* userdata) { return static_cast<Impl*>(userdata); }

  // Reads "o handle, o session, s app_id, [s parent_window], a{sv} options".
  struct Head {
    std::string handle, session, options;
  };
  // The reads must follow the wire order of the vtable signatures. Only Start carries a parent
  // window, so it passes withParent; a wrong flag would leave the cursor off the options
  // dictionary. Null strings become empty ones.
  static Head readHead(sd_bus_message* m, bool withParent) {
    const char *handle = nullptr, *session = nullptr, *app = nullptr, *parent = nullptr;
    sd_bus_message_read(m, "oos", &handle, &session, &app);
    if (withParent) sd_bus_message_read(m, "s", &parent);
    Head head{handle ? handle : "", session ? session : "", ""};
    head.options = readOptions(m);
    return head;
  }

  static int replyEmpty(sd_bus_message* m, uint32_t response) {
    return replyResults(m, response, [](sd_bus_message*) {});
  }

  // Defined after the class. sd-bus keeps a pointer to the table instead of a copy, so it has to
  // outlive each slot registered with it; static storage ensures that.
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

  // Ends a session from whichever side it was closed. The mutter sessions and cursor mode go
  // first, and a path that is no longer registered ends there, so calling it again for the same
  // path does no harm.
  void dropSession(const std::string& path) {
    stopMutter(path);
    cursorModes.erase(path);
    auto it = sessions.find(path);
    if (it == sessions.end()) return;
    sessions.erase(it);
    sessionCount.store(sessions.size());
  }

  // Serves CreateSession of both interfaces. Only a policy response of 0 puts a Session object at
  // the path the caller chose; any other response is sent back without creating one.
  static int createSession(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Impl* s = self(userdata);
    Head head = readHead(m, false);
    s->record({"CreateSession", head.options, head.session});
    const uint32_t response = s->currentPolicy().createSession;
    if (response == 0) {
      sd_bus_slot* slot = nullptr;
      sd_bus_add_object_vtable(s->bus.get(), &slot, head.session.c_str(), kSession, sessionVtable,
                               s);
      s->sessions[head.session].reset(slot);
      s->sessionCount.store(s->sessions.size());
    }
    return replyResults(m, response, [](sd_bus_message* reply) {
      return dbus::appendEntry(reply, "session_id", "s", "zynotest-session");
    });
  }

  // Remembers the session for answer() only when persist_mode is 2. Other values are logged but
  // produce no restore data.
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
    // The portal's hidden / embedded / metadata bits as mutter's 0 / 1 / 2.
    const uint32_t mode = optionNumber(head.options, "cursor_mode").value_or(1);
    s->cursorModes[head.session] = mode == 4 ? 2 : mode == 2 ? 1 : 0;
    return replyEmpty(m, s->currentPolicy().selectSources);
  }

  static int start(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Impl* s = self(userdata);
    Head head = readHead(m, true);
    s->record({"Start", head.options, head.session});
    if (s->currentPolicy().holdStart) {
      // The extra reference keeps the call alive for answerStart. Returning 1 tells sd-bus that
      // the message is handled although no reply has been sent, so the caller goes on waiting.
      s->heldStart.reset(sd_bus_message_ref(m));
      return 1;
    }
    return s->answer(m, head.session);
  }

  // Completes a Start, either at once or when a test releases a held one. The policy is read here,
  // so a held Start gets the policy in force when it is answered, not when it arrived.
  int answer(sd_bus_message* m, const std::string& session) {
    const Policy p = currentPolicy();
    uint32_t response = p.start;
    std::vector<Stream> streams = p.streams;
    // With a mutter bus set, the single stream mutter delivers replaces the policy's list. If that
    // fails, the reason is logged as "Mutter.error" and the response turns into 2.
    if (response == 0 && !p.mutterBus.empty()) {
      std::string error;
      if (auto stream = startMutter(session, p, &error)) {
        streams = {*stream};
      } else {
        record({"Mutter.error", "", "Start: " + error});
        response = 2;
      }
    }
    const int r = replyResults(m, response, [&](sd_bus_message* reply) {
      // A refused Start carries an empty result dictionary, with no devices, streams or restore
      // data.
      if (response != 0) return;
      dbus::appendEntry(reply, "devices", "u", p.devices);
      // The streams entry is built by hand because its array length varies. The nesting is
      // dictionary entry, variant, array, then one struct per stream, and the closes below must
      // mirror the opens exactly.
      sd_bus_message_open_container(reply, 'e', "sv");
      sd_bus_message_append(reply, "s", "streams");
      sd_bus_message_open_container(reply, 'v', "a(ua{sv})");
      sd_bus_message_open_container(reply, 'a', "(ua{sv})");
      for (const Stream& stream : streams) {
        sd_bus_message_open_container(reply, 'r', "ua{sv}");
        sd_bus_message_append(reply, "u", stream.nodeId);
        dbus::appendDict(reply, [&](sd_bus_message* d) {
          if (!stream.id.empty()) dbus::appendEntry(d, "id", "s", stream.id.c_str());
          if (stream.hasPosition) dbus::appendEntry(d, "position", "(ii)", stream.x, stream.y);
          dbus::appendEntry(d, "size", "(ii)", stream.width, stream.height);
          dbus::appendEntry(d, "source_type", "u", stream.sourceType);
        });
        sd_bus_message_close_container(reply);
      }
      sd_bus_message_close_container(reply);
      sd_bus_message_close_container(reply);
      sd_bus_message_close_container(reply);
      // Restore data goes only to sessions that asked for it in SelectDevices. Its "(suv)" holds a
      // name, a version and a variant; the trailing "s" in the arguments is the variant's
      // signature for the token.
      if (persist.count(session)) {
        const std::string token = "zynotest-restore-" + std::to_string(++tokens);
        dbus::appendEntry(reply, "persist_mode", "u", 2u);
        dbus::appendEntry(reply, "restore_data", "(suv)", "zynotest", 1u, "s", token.c_str());
      }
    });
    // Done after the reply is sent: a session whose Start failed is not kept open.
    if (response != 0) dropSession(session);
    return r;
  }

  // Calls a method of mutter's that answers an object path.
  template <class Append>
  std::optional<std::string> callForPath(const char* service, const std::string& path,
                                         const char* interface, const char* method, Append append,
                                         std::string* error) {
    const MessagePtr call =
        dbus::newMethodCall(mutter.get(), service, path.c_str(), interface, method);
    BusError e;
    sd_bus_message* raw = nullptr;
    int r = call ? append(call.get()) : -ENOMEM;
    if (r >= 0) r = sd_bus_call(mutter.get(), call.get(), 10'000'000, e.get(), &raw);
    const MessagePtr reply(raw);
    const char* result = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply.get(), "o", &result);
    std::optional<std::string> out;
    // Copies the path, because `result` points into the reply, which is freed on return.
    if (r >= 0 && result) out = result;
    if (!out) *error = std::string(method) + ": " + e.message(r);
    return out;
  }

  // What GNOME's backend does on Start: a remote desktop session, a screen
  // cast linked to it recording the monitor, both started, and mutter's
  // stream once its PipeWire node exists. Nullopt (with `error`) on failure,
  // with whatever was made stopped again.
  std::optional<Stream> startMutter(const std::string& session, const Policy& p,
                                    std::string* error) {
    // Opened on the first bridged Start and then reused for later sessions, whatever address a
    // later policy names.
    if (!mutter && !(mutter = dbus::openBusAt(p.mutterBus))) {
      *error = "cannot reach mutter's bus " + p.mutterBus;
      return std::nullopt;
    }
    // Clears what an earlier Start of the same session left, so the new entry begins with empty
    // paths and node 0.
    stopMutter(session);
    // The address of this entry is handed to the signal matches below. That works because a
    // std::map does not move its elements when others are added or removed.
    Bridged& link = bridged[session];
    link.owner = this;
    link.portalSession = session;
    // Stopping erases the entry, so `link` dangles once this has run and callers must return
    // straight away. `why` is taken by value, which lets them pass *error itself.
    const auto fail = [&](std::string why) -> std::optional<Stream> {
      *error = std::move(why);
      stopMutter(session);
      return std::nullopt;
    };
    auto remoteDesktop = callForPath(
        kMutterRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kMutterRemoteDesktop,
        "CreateSession", [](sd_bus_message*) { return 0; }, error);
    if (!remoteDesktop) return fail(*error);
    link.remoteDesktop = *remoteDesktop;
    sd_bus_slot* closedSlot = nullptr;
    sd_bus_match_signal(
        mutter.get(), &closedSlot, nullptr, link.remoteDesktop.c_str(), kMutterRemoteDesktopSession,
        "Closed",
        [](sd_bus_message*, void* data, sd_bus_error*) {
          auto* closed = static_cast<Bridged*>(data);
          // Not from inside the match being dispatched: the drop unrefs it.
          closed->owner->post([s = closed->owner, path = closed->portalSession] {
            if (!s->sessions.count(path)) return;
            s->record({"Mutter.Closed", "", path});
            sd_bus_emit_signal(s->bus.get(), path.c_str(), kSession, "Closed", "");
            s->dropSession(path);
          });
          return 0;
        },
        &link);
    link.closed.reset(closedSlot);
    char* sessionId = nullptr;
    BusError e;
    int r =
        sd_bus_get_property_string(mutter.get(), kMutterRemoteDesktop, link.remoteDesktop.c_str(),
                                   kMutterRemoteDesktopSession, "SessionId", e.get(), &sessionId);
    if (r < 0 || !sessionId) return fail("SessionId: " + e.message(r));
    // sd-bus allocates this string and leaves freeing it to the caller, so it is copied into a
    // std::string and released at once.
    const std::string id = sessionId;
    std::free(sessionId);
    auto screenCast = callForPath(
        kMutterScreenCast, "/org/gnome/Mutter/ScreenCast", kMutterScreenCast, "CreateSession",
        [&](sd_bus_message* m) {
          // One dictionary entry: its key, the variant's signature "s", then the value. This id is
          // what links the screen cast to the remote desktop session, so that starting or stopping
          // one covers both.
          return sd_bus_message_append(m, "a{sv}", 1, "remote-desktop-session-id", "s", id.c_str());
        },
        error);
    if (!screenCast) return fail(*error);
    link.screenCast = *screenCast;
    // Falls back to 0 when SelectSources was never called for this session; testing with count()
    // first avoids adding an entry.
    const uint32_t cursorMode = cursorModes.count(session) ? cursorModes[session] : 0;
    auto stream = callForPath(
        kMutterScreenCast, link.screenCast, kMutterScreenCastSession, "RecordMonitor",
        [&](sd_bus_message* m) {
          return sd_bus_message_append(m, "sa{sv}", p.mutterConnector.c_str(), 1, "cursor-mode",
                                       "u", cursorMode);
        },
        error);
    if (!stream) return fail(*error);
    link.stream = *stream;
    sd_bus_slot* addedSlot = nullptr;
    // Subscribed before Start is called, because the node is announced once and a match added
    // later could miss it. The callback stores the node id, which ends the wait below.
    r = sd_bus_match_signal(
        mutter.get(), &addedSlot, nullptr, link.stream.c_str(), kMutterStream,
        "PipeWireStreamAdded",
        [](sd_bus_message* m, void* data, sd_bus_error*) {
          uint32_t node = 0;
          if (sd_bus_message_read(m, "u", &node) >= 0) static_cast<Bridged*>(data)->node = node;
          return 0;
        },
        &link);
    if (r < 0) return fail("cannot watch mutter's stream");
    link.added.reset(addedSlot);
    // Starting the remote desktop session starts the screen cast linked to it.
    BusError started;
    r = dbus::callMethod(mutter.get(), kMutterRemoteDesktop, link.remoteDesktop.c_str(),
                         kMutterRemoteDesktopSession, "Start", started, nullptr, "");
    if (r < 0) return fail("Start: " + started.message(r));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Dispatches mutter's connection here, since run() cannot do so while this handler occupies
    // its thread. When nothing is pending it sleeps up to 100 ms (100,000 microseconds) and checks
    // again. The portal side is not served during the wait, which lasts at most about 10 seconds.
    while (!link.node && std::chrono::steady_clock::now() < deadline) {
      r = sd_bus_process(mutter.get(), nullptr);
      if (r < 0) break;
      if (r == 0) sd_bus_wait(mutter.get(), 100'000);
    }
    if (!link.node) return fail("mutter announced no PipeWire stream");
    Stream out;
    out.nodeId = link.node;
    out.hasPosition = false;
    readStreamParameters(link.stream, &out);
    return out;
  }

  // The stream's position and size in mutter's layout, where it tells them.
  void readStreamParameters(const std::string& stream, Stream* out) {
    sd_bus_message* raw = nullptr;
    BusError e;
    if (sd_bus_get_property(mutter.get(), kMutterScreenCast, stream.c_str(), kMutterStream,
                            "Parameters", e.get(), &raw, "a{sv}") < 0) {
      return;
    }
    const MessagePtr reply(raw);
    dbus::readDict(reply.get(), [&](std::string_view name) {
      int a = 0, b = 0;
      if ((name == "position" || name == "size") &&
          sd_bus_message_read(reply.get(), "v", "(ii)", &a, &b) >= 0) {
        if (name == "position") {
          out->hasPosition = true;
          out->x = a;
          out->y = b;
        } else {
          out->width = a;
          out->height = b;
        }
      }
    });
  }

  // Stops the mutter sessions of a portal session, if it has any.
  void stopMutter(const std::string& session) {
    auto it = bridged.find(session);
    if (it == bridged.end()) return;
    Bridged& link = it->second;
    // Both matches go before Stop is sent, so that a Closed signal caused by our own stop is not
    // taken for mutter ending the session.
    link.added.reset();
    link.closed.reset();
    // Stopping the remote desktop session also stops its screen cast.
    if (!link.remoteDesktop.empty()) {
      sd_bus_call_method(mutter.get(), kMutterRemoteDesktop, link.remoteDesktop.c_str(),
                         kMutterRemoteDesktopSession, "Stop", nullptr, nullptr, "");
    }
    // Comes last, because `link` refers into this element until here.
    bridged.erase(it);
  }

  // Sends a Notify* call on to mutter's session, in mutter's own arguments.
  void forward(sd_bus_message* m, const std::string& session, const std::string& options) {
    auto it = bridged.find(session);
    if (it == bridged.end()) return;
    const Bridged& link = it->second;
    const std::string method = sd_bus_message_get_member(m);
    // notify() has already read the message to its end for the log, so reading starts over,
    // stepping past the session path and options to the arguments proper.
    sd_bus_message_rewind(m, 1);
    const char* ignored = nullptr;
    sd_bus_message_read(m, "o", &ignored);
    sd_bus_message_skip(m, "a{sv}");
    const char* path = link.remoteDesktop.c_str();
    BusError e;
    int r = 0;
    // The values travel through C varargs, so each must have exactly the type its signature letter
    // implies. That is why booleans are passed as int.
    const auto call = [&](const char* name, const char* types, auto... values) {
      return dbus::callMethod(mutter.get(), kMutterRemoteDesktop, path, kMutterRemoteDesktopSession,
                              name, e, nullptr, types, values...);
    };
    if (method == "NotifyPointerMotionAbsolute") {
      uint32_t node = 0;
      double x = 0, y = 0;
      sd_bus_message_read(m, "udd", &node, &x, &y);
      // The portal addresses a stream by node id, mutter by object path. With node 42 linked, a
      // motion for node 7 is logged as an error and dropped instead of landing on the wrong
      // stream.
      if (node != link.node) {
        record({"Mutter.error", "", method + ": no stream of node " + std::to_string(node)});
        return;
      }
      r = call("NotifyPointerMotionAbsolute", "sdd", link.stream.c_str(), x, y);
    } else if (method == "NotifyPointerMotion") {
      double dx = 0, dy = 0;
      sd_bus_message_read(m, "dd", &dx, &dy);
      r = call("NotifyPointerMotionRelative", "dd", dx, dy);
    } else if (method == "NotifyPointerButton") {
      int32_t button = 0;
      uint32_t state = 0;
      sd_bus_message_read(m, "iu", &button, &state);
      // The portal's numeric state becomes mutter's boolean: 0 is released, anything else pressed.
      r = call("NotifyPointerButton", "ib", button, int(state != 0));
    } else if (method == "NotifyPointerAxis") {
      double dx = 0, dy = 0;
      sd_bus_message_read(m, "dd", &dx, &dy);
      // Mutter takes the end of a scroll as a flag, while the portal puts it in the options, where
      // readVariant has turned the boolean into the text "true".
      const uint32_t flags = options.find("finish=true") != std::string::npos ? 1 : 0;
      r = call("NotifyPointerAxis", "ddu", dx, dy, flags);
    } else if (method == "NotifyPointerAxisDiscrete") {
      uint32_t axis = 0;
      int32_t steps = 0;
      sd_bus_message_read(m, "ui", &axis, &steps);
      r = call("NotifyPointerAxisDiscrete", "ui", axis, steps);
    } else if (method == "NotifyKeyboardKeycode" || method == "NotifyKeyboardKeysym") {
      int32_t code = 0;
      uint32_t state = 0;
      sd_bus_message_read(m, "iu", &code, &state);
      // Both calls have the same name on either side; only the types differ, with the portal's
      // signed code passed on as unsigned.
      r = call(method.c_str(), "ub", static_cast<uint32_t>(code), int(state != 0));
    } else {
      return;  // touch: never granted here
    }
    if (r < 0) record({"Mutter.error", "", method + ": " + e.message(r)});
  }

  // One handler for all Notify methods, told apart by the message's member name. Session, options
  // and remaining arguments must be read in this order because the message is a forward cursor.
  // The log entry is written before the event is forwarded, so seeing it does not mean mutter has
  // the event yet.
  static int notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Impl* s = self(userdata);
    const char* session = nullptr;
    sd_bus_message_read(m, "o", &session);
    const std::string path = session ? session : "";
    const std::string options = readOptions(m);
    s->record({sd_bus_message_get_member(m), options, readRest(m)});
    s->forward(m, path, options);
    return sd_bus_reply_method_return(m, "");
  }

  // Shared by the properties of both interfaces and told apart by name; only "version" also looks
  // at the interface, giving 4 for ScreenCast and 1 for RemoteDesktop. The vtables mark these
  // properties constant, so a client may keep the values it read before a setPolicy.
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

// Registered once per session, at the path the caller supplied to CreateSession.
const sd_bus_vtable TestPortalBackend::Impl::sessionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Close", "", "", &Impl::sessionClose, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Closed", "", 0),
    SD_BUS_PROPERTY("version", "u", &Impl::sessionVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

// The input signatures must agree with what readHead reads: "oos" and the options, with an
// additional "s" before the options for Start.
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

// Each Notify signature begins with "oa{sv}", the part notify() reads and forward() skips. What
// follows must match the reads in forward() for that method.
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

// Throws if the bus cannot be reached, an interface cannot be registered or the name cannot be
// owned. The thread starts last: until then the connection is used from here, and a failure before
// that point leaves no running thread behind.
TestPortalBackend::TestPortalBackend(const std::string& busAddress, Policy policy)
    : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.policy = std::move(policy);
  s.bus = dbus::openBusAt(busAddress);
  if (!s.bus) throw std::runtime_error("the test portal backend cannot reach " + busAddress);
  // Both objects exist before the name is requested, so a client that sees the name can call them
  // at once.
  for (const auto& [interface, vtable] : {std::pair{kScreenCast, Impl::screenCastVtable},
                                          std::pair{kRemoteDesktop, Impl::remoteDesktopVtable}}) {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(s.bus.get(), &slot, kObjectPath, interface, vtable, &s) < 0) {
      throw std::runtime_error(std::string("cannot serve ") + interface);
    }
    s.objectSlots.emplace_back(slot);
  }
  // Flags of 0 mean neither queueing for the name nor replacing its owner, so a name already taken
  // is an error here.
  if (sd_bus_request_name(s.bus.get(), busName, 0) < 0) {
    throw std::runtime_error(std::string("cannot own ") + busName);
  }
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // frontend can read it. UseIn has to match the XDG_CURRENT_DESKTOP that TestPortalFrontend sets.
  std::ofstream(s.dir.path() / "zynotest.portal")
      << "[portal]\nDBusName=" << busName
      << "\nInterfaces=org.freedesktop.impl.portal.ScreenCast;"
         "org.freedesktop.impl.portal.RemoteDesktop;\nUseIn=zynotest\n";
  s.thread = std::thread([&s] { s.run(); });
}

// Once the thread is joined, its members can be touched from here without locking. Mutter's
// sessions are stopped while that connection is still open; each stopMutter removes one entry, so
// the loop ends.
TestPortalBackend::~TestPortalBackend() {
  Impl& s = *impl_;
  s.quit.store(true);
  s.wake.notify();
  s.thread.join();
  s.heldStart.reset();
  while (!s.bridged.empty()) s.stopMutter(s.bridged.begin()->first);
  s.mutter.reset();
  // The objects before the connection they are served on.
  s.sessions.clear();
  s.objectSlots.clear();
  s.bus.reset();
}

// Takes effect the next time a handler reads the policy. Sessions already started keep their
// streams.
void TestPortalBackend::setPolicy(Policy policy) {
  std::lock_guard lock(impl_->mutex);
  impl_->policy = std::move(policy);
}

const std::filesystem::path& TestPortalBackend::portalDir() const { return impl_->dir.path(); }

std::vector<TestPortalBackend::Call> TestPortalBackend::calls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->calls;
}

// Filters a snapshot, so the lock is not held while comparing, and the matches stay in the order
// they arrived.
std::vector<TestPortalBackend::Call> TestPortalBackend::calls(const std::string& method) const {
  std::vector<Call> out;
  for (auto& call : calls()) {
    if (call.method == method) out.push_back(call);
  }
  return out;
}

// Counts the calls logged since the last clearCalls, including those made before the wait began.
// More than `count` also satisfies it, and a count of 0 returns true at once. On timeout the
// condition is checked a last time.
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

// Gives the request path of the held Start, its first argument, or an empty string if none is
// held. The call stays held. Waiting on the future keeps the captured locals alive until the
// command has run, which also means this would deadlock if called on the service thread.
std::string TestPortalBackend::heldRequest() const {
  std::promise<std::string> done;
  auto result = done.get_future();
  impl_->post([&] {
    std::string path;
    if (sd_bus_message* m = impl_->heldStart.get()) {
      const char* handle = nullptr;
      sd_bus_message_rewind(m, 1);
      if (sd_bus_message_read(m, "o", &handle) >= 0 && handle) path = handle;
    }
    done.set_value(std::move(path));
  });
  return result.get();
}

// Returns false if no Start is held, and true once one has been answered, even if the policy made
// that answer a refusal.
bool TestPortalBackend::answerStart() {
  std::promise<bool> done;
  auto result = done.get_future();
  impl_->post([&] {
    Impl& s = *impl_;
    if (!s.heldStart) {
      done.set_value(false);
      return;
    }
    // Moved out first, so one Start is answered only once and a second call finds nothing held.
    const MessagePtr m = std::move(s.heldStart);
    // The session path is the second argument.
    sd_bus_message_rewind(m.get(), 1);
    const char *handle = nullptr, *session = nullptr;
    sd_bus_message_read(m.get(), "oo", &handle, &session);
    s.answer(m.get(), session ? session : "");
    done.set_value(true);
  });
  return result.get();
}

// Acts as if the desktop had ended every open session, and returns only after the signals are
// flushed to the bus.
void TestPortalBackend::closeSessions() {
  std::promise<void> done;
  auto result = done.get_future();
  impl_->post([&] {
    Impl& s = *impl_;
    // The paths are copied first because dropSession erases from the map, which would invalidate
    // an iteration over it.
    std::vector<std::string> paths;
    for (const auto& [path, slot] : s.sessions) paths.push_back(path);
    for (const auto& path : paths) {
      sd_bus_emit_signal(s.bus.get(), path.c_str(), kSession, "Closed", "");
      s.dropSession(path);
    }
    sd_bus_flush(s.bus.get());
    done.set_value();
  });
  result.get();
}

size_t TestPortalBackend::openSessions() const { return impl_->sessionCount.load(); }

// Uses its own short-lived connection and polls every 20 ms. With `owned` false it waits for the
// name to become free instead. Returns false if the bus cannot be reached or the time runs out.
bool waitForBusName(const std::string& busAddress, const std::string& name, double timeoutSeconds,
                    bool owned) {
  const BusPtr bus = dbus::openBusAt(busAddress);
  if (!bus) return false;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int>(timeoutSeconds * 1000));
  // Starting from the opposite of the wanted state forces at least one query while time remains. A
  // failed query leaves it unchanged and is simply retried.
  bool now = !owned;
  while (now != owned && std::chrono::steady_clock::now() < deadline) {
    BusError error;
    MessagePtr reply;
    if (dbus::callMethod(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", error, &reply, "s",
                         name.c_str()) >= 0) {
      int has = 0;
      sd_bus_message_read(reply.get(), "b", &has);
      now = has != 0;
    }
    if (now != owned) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return now == owned;
}

// Start it after the backend, whose constructor writes the description found in `portalDir`. The
// four variables set here override those in the caller's `env`. Returns once the frontend owns its
// bus name, or throws with its log after 10 seconds.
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

// Waits up to 5 seconds for the name to become free, then goes on regardless of the outcome.
TestPortalFrontend::~TestPortalFrontend() {
  child_.reset();
  // The next frontend must not find this one's name still taken.
  waitForBusName(busAddress_, "org.freedesktop.portal.Desktop", 5, false);
}

// Standard output comes first and the error text after it, so the order between the two streams is
// not kept.
std::string TestPortalFrontend::log() const { return child_->output() + child_->errors(); }

}  // namespace zyno::test
