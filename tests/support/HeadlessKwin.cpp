// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/HeadlessKwin.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "platform/linux/dbus/SdBus.h"

namespace zyno::test {

namespace fs = std::filesystem;

namespace {

// Builds a private KDE session out of child processes and lets a test look into it. The
// constructor goes in dependency order: PipeWire session with its bus, notification server, kwin,
// portal backend, portal frontend. Each of the last three must own its bus name before the next
// step, and a child that exits or is too slow ends construction with an exception carrying the
// logs. Afterwards the test reads state from three sources: the notifications kept by a server
// thread, the frontend's verbose output, and pictures kwin sends through a pipe.
constexpr const char* kBackend = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde";
constexpr const char* kBackendName = "org.freedesktop.impl.portal.desktop.kde";
constexpr const char* kScreenShot = "org.kde.KWin.ScreenShot2";

// busctl exits with an error when nobody owns the name, so the exit status is the answer and the
// text is dropped.
bool owned(const std::string& busAddress, const std::string& name) {
  std::string out;
  return run({"busctl", "--address=" + busAddress, "status", name}, &out, 5) == 0;
}

template <class Pred>
bool waitFor(double seconds, Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last try after the deadline, so a condition that came true during the final 50 ms sleep
  // still counts.
  return pred();
}

// Returns the first line without its newline, or an empty string when the file cannot be opened.
std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// One a{sv} entry of kwin's answer whose value is an unsigned number.
std::optional<uint32_t> readUnsigned(sd_bus_message* m) {
  const char* contents = nullptr;
  char type = 0;
  if (sd_bus_message_peek_type(m, &type, &contents) < 0 || !contents) return std::nullopt;
  // A value of another type must still be skipped, or the message's read position would stay on it
  // and the next entry could not be read.
  if (std::string(contents) != "u") {
    sd_bus_message_skip(m, "v");
    return std::nullopt;
  }
  uint32_t value = 0;
  if (sd_bus_message_read(m, "v", "u", &value) < 0) return std::nullopt;
  return value;
}

}  // namespace

// org.freedesktop.Notifications as Plasma's shell serves it, minus the
// showing: each Notify is kept for the test to read.
struct HeadlessKwin::NotificationServer {
  explicit NotificationServer(const std::string& address) {
    bus = dbus::openBusAt(address);
    if (!bus) throw std::runtime_error("the notification server cannot reach " + address);
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(bus.get(), &slot, "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", vtable, this) < 0 ||
        sd_bus_request_name(bus.get(), "org.freedesktop.Notifications", 0) < 0) {
      throw std::runtime_error("cannot serve org.freedesktop.Notifications");
    }
    object.reset(slot);
    // Started last, when the object and the name are registered, so the constructor and the thread
    // never use the bus connection at the same time.
    thread = std::thread([this] {
      while (!quit.load()) {
        dbus::processPending(bus.get());
        // The 100 ms limit on the wait lets the loop notice quit even when no message arrives.
        pollfd fd{sd_bus_get_fd(bus.get()), short(sd_bus_get_events(bus.get())), 0};
        ::poll(&fd, 1, 100);
      }
    });
  }
  // The thread must have ended before the object is taken off the bus, because until then it may
  // be dispatching a call to it.
  ~NotificationServer() {
    quit.store(true);
    thread.join();
    object.reset();
  }

  static int notify(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<NotificationServer*>(data);
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    uint32_t replaces = 0;
    // Reads only the first five of Notify's eight arguments; actions, hints and timeout stay
    // unread. The replaced id is read just to get past it: a replacing Notify is appended like a
    // new one.
    int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
    if (r < 0) return r;
    uint32_t id = 0;
    {
      std::lock_guard lock(self->mutex);
      self->sent.push_back({app ? app : "", summary ? summary : "", body ? body : ""});
      // The id is the list's size after the append, so the first notification gets 1 and the
      // second 2. Zero is never handed out.
      id = static_cast<uint32_t>(self->sent.size());
    }
    return sd_bus_reply_method_return(m, "u", id);
  }
  static int capabilities(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "as", 2, "body", "actions");
  }
  static int information(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "ssss", "zyno-test", "zyno", "1", "1.2");
  }
  // Acknowledges the call and leaves the kept list as it is, so a test can still read a closed
  // notification.
  static int close(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
  }
  // sd-bus keeps a pointer to this table instead of a copy, so it has to outlive the registration;
  // being static it does.
  static constexpr sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", &notify, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetCapabilities", "", "as", &capabilities, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetServerInformation", "", "ssss", &information, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("CloseNotification", "u", "", &close, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("NotificationClosed", "uu", 0),
      SD_BUS_SIGNAL("ActionInvoked", "us", 0),
      SD_BUS_VTABLE_END};

  dbus::BusPtr bus;
  dbus::SlotPtr object;  // before the bus goes
  std::thread thread;
  std::atomic<bool> quit{false};
  // Guards sent, which the server thread appends to while the test's thread copies it.
  mutable std::mutex mutex;
  std::vector<Notification> sent;
};

HeadlessKwin::HeadlessKwin(Options options) : pipewire_(std::make_unique<PipeWireSession>()) {
  const fs::path dir = pipewire_->runtimeDir();
  // Comes before kwin and the portal, so the notification name is already owned when a program
  // that may notify starts.
  notifications_ = std::make_unique<NotificationServer>(pipewire_->busAddress());
  auto env = pipewire_->clientEnv();
  env["HOME"] = (dir / "home").string();
  env["XDG_CONFIG_HOME"] = (dir / "home/.config").string();
  env["XDG_DATA_HOME"] = (dir / "home/.local/share").string();
  env["XDG_CACHE_HOME"] = (dir / "home/.cache").string();
  env["XDG_STATE_HOME"] = (dir / "home/.local/state").string();
  env["XDG_CURRENT_DESKTOP"] = "KDE";
  env["XDG_SESSION_TYPE"] = "wayland";
  // Both stay blank for kwin itself, which has no display to connect to; the clients' copy further
  // down gets the real values.
  env["WAYLAND_DISPLAY"] = "";
  env["DISPLAY"] = "";

  // kwin reserves its restricted interfaces to programs whose desktop entry
  // names them; this one lets the test process take screenshots.
  char self[4096] = {};
  // readlink writes no terminating zero, so the path is later built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) throw std::runtime_error("cannot tell the test's own executable");
  fs::create_directories(dir / "home/.local/share/applications");
  std::ofstream(dir / "home/.local/share/applications/com.zynovivador.KdeTest.desktop")
      << "[Desktop Entry]\nType=Application\nName=Zyno Vivador KDE test\nNoDisplay=true\nExec="
      << std::string(self, static_cast<size_t>(length))
      << "\nX-KDE-DBUS-Restricted-Interfaces=" << kScreenShot << "\n";

  // Debian gives kwin_wayland the file capability cap_sys_resource, which
  // this machine's bounding set lacks, so exec of it fails (EPERM). A copy
  // carries no capabilities and keeps the name kwin's own Qt platform
  // plugin looks for in its executable's path.
  const fs::path kwin = programs_.path() / "kwin_wayland";
  fs::copy_file("/usr/bin/kwin_wayland", kwin);
  // The socket name at the end must match the one socket() returns, since the start check and the
  // clients look there.
  std::vector<std::string> argv{kwin.string(),      "--virtual",
                                "--width",          std::to_string(options.width),
                                "--height",         std::to_string(options.height),
                                "--no-lockscreen",  "--no-global-shortcuts",
                                "--no-kactivities", "--socket",
                                "wayland-0"};
  const fs::path displayFile = programs_.path() / "xdisplay";
  if (options.xwayland) {
    // kwin starts its arguments once XWayland is up, with DISPLAY set: the
    // one way it tells which display it took.
    const fs::path tell = programs_.path() / "tell-display";
    // Writes to a second name and renames it, so the display file appears only with its content
    // complete. The wait below takes its mere existence as the sign that it can be read.
    std::ofstream(tell) << "#!/bin/sh\necho \"$DISPLAY\" > " << displayFile.string()
                        << ".new && mv " << displayFile.string() << ".new " << displayFile.string()
                        << "\n";
    fs::permissions(tell, fs::perms::owner_all);
    argv.insert(argv.end(), {"--xwayland", tell.string()});
  }
  kwin_ = std::make_unique<Child>(argv, env);
  // Also ends the wait when kwin exits, so a crash is reported at once instead of after 20 s. That
  // is why running() is asked again afterwards: a true result alone does not mean kwin serves.
  const bool up = waitFor(20, [&] {
    return !kwin_->running() ||
           (fs::exists(socket()) && owned(pipewire_->busAddress(), kScreenShot) &&
            (!options.xwayland || fs::exists(displayFile)));
  });
  if (!up || !kwin_->running()) throw std::runtime_error("kwin did not start: " + log());
  if (options.xwayland) xDisplay_ = slurp(displayFile);

  auto clients = env;
  clients["WAYLAND_DISPLAY"] = socket();
  clients["DISPLAY"] = xDisplay_;
  clients["QT_QPA_PLATFORM"] = "wayland";
  // The frontend would start the backend through the bus, whose daemon has
  // none of kwin's variables; started here it has them.
  backend_ = std::make_unique<Child>(std::vector<std::string>{kBackend}, clients);
  if (!waitFor(
          15,
          [&] { return !backend_->running() || owned(pipewire_->busAddress(), kBackendName); }) ||
      !backend_->running()) {
    throw std::runtime_error("xdg-desktop-portal-kde did not start: " + log());
  }
  // The frontend is pointed at a folder holding only kde.portal, so the choice of backend does not
  // depend on which other portal files the machine has.
  fs::create_directories(programs_.path() / "portals");
  fs::copy_file("/usr/share/xdg-desktop-portal/portals/kde.portal",
                programs_.path() / "portals/kde.portal");
  auto frontend = clients;
  frontend["XDG_DESKTOP_PORTAL_DIR"] = (programs_.path() / "portals").string();
  // Turns on GLib's debug messages; remoteDesktopSessions() counts lines in this output.
  frontend["G_MESSAGES_DEBUG"] = "all";
  frontend_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/libexec/xdg-desktop-portal", "--verbose"}, frontend);
  if (!waitFor(15,
               [&] {
                 return !frontend_->running() ||
                        owned(pipewire_->busAddress(), "org.freedesktop.portal.Desktop");
               }) ||
      !frontend_->running()) {
    throw std::runtime_error("the portal frontend did not start: " + log());
  }
}

HeadlessKwin::~HeadlessKwin() {
  // SIGTERM, then SIGKILL, each by its process id; the portal before the
  // compositor it is a client of.
  frontend_.reset();
  backend_.reset();
  kwin_.reset();
  // Its thread is connected to the bus that the PipeWire session runs, so it stops before that
  // session goes.
  notifications_.reset();
  pipewire_.reset();
}

std::string HeadlessKwin::socket() const {
  return (pipewire_->runtimeDir() / "wayland-0").string();
}

// Starts from the PipeWire session's variables; the private HOME and XDG folders the constructor
// gives its own children are not added here.
std::map<std::string, std::string> HeadlessKwin::clientEnv() const {
  auto env = pipewire_->clientEnv();
  env["WAYLAND_DISPLAY"] = socket();
  env["DISPLAY"] = xDisplay_;
  env["XDG_CURRENT_DESKTOP"] = "KDE";
  env["XDG_SESSION_TYPE"] = "wayland";
  return env;
}

// The constructor calls this for its error messages when some children do not exist yet, hence the
// null checks.
std::string HeadlessKwin::log() const {
  std::string text;
  if (kwin_) text += "kwin: " + kwin_->output() + kwin_->errors();
  if (backend_) text += "\nxdg-desktop-portal-kde: " + backend_->output() + backend_->errors();
  if (frontend_) text += "\nxdg-desktop-portal: " + frontend_->errors();
  return text + "\n" + pipewire_->log();
}

// Counts sessions created since the frontend started, so one that has since closed is still
// included.
int HeadlessKwin::remoteDesktopSessions() const {
  // The frontend's own account, in its verbose output.
  const std::string text = frontend_->output() + frontend_->errors();
  int count = 0;
  for (size_t at = 0; (at = text.find("remote desktop session owned by", at)) != std::string::npos;
       ++at) {
    // Cuts the view at the line's end, or at the end of the text when no newline follows: with a
    // match at 40 in 90 characters, npos is reduced to 90 and the line is 50 long.
    const std::string_view line(text.data() + at, std::min(text.find('\n', at), text.size()) - at);
    if (line.ends_with("created")) ++count;
  }
  return count;
}

std::vector<HeadlessKwin::Notification> HeadlessKwin::notifications() const {
  std::lock_guard lock(notifications_->mutex);
  return notifications_->sent;
}

// Asks kwin for the workspace over D-Bus and receives the pixels through a pipe, while the reply
// describes their layout. The reason for a failure goes to why, which is left untouched on
// success.
std::optional<RgbaImage> HeadlessKwin::screenshot(std::string* why) const {
  const auto fail = [&](std::string reason) -> std::optional<RgbaImage> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  dbus::BusPtr bus = dbus::openBusAt(pipewire_->busAddress());
  if (!bus) return fail("cannot reach kwin's bus");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("no pipe");
  dbus::MessagePtr call = dbus::newMethodCall(bus.get(), kScreenShot, "/org/kde/KWin/ScreenShot2",
                                              kScreenShot, "CaptureWorkspace");
  int r = call ? sd_bus_message_append(call.get(), "a{sv}", 1, "include-cursor", "b", 0) : -ENOMEM;
  // sd-bus duplicates the descriptor into the message, so our own write end can be closed right
  // after, whether or not the append worked.
  if (r >= 0) r = sd_bus_message_append(call.get(), "h", fds[1]);
  ::close(fds[1]);
  dbus::BusError error;
  sd_bus_message* raw = nullptr;
  // The timeout is in microseconds, so this waits at most 10 s.
  if (r >= 0) r = sd_bus_call(bus.get(), call.get(), 10'000'000, error.get(), &raw);
  // The call holds a copy of the write end: the read below ends only once
  // every copy is closed.
  call.reset();
  const dbus::MessagePtr reply(raw);
  if (r < 0) {
    ::close(fds[0]);
    return fail("CaptureWorkspace failed: " + error.message(r));
  }
  uint32_t width = 0, height = 0, stride = 0, format = 0;
  r = dbus::readDict(reply.get(), [&](std::string_view key) {
    auto value = readUnsigned(reply.get());
    // Entries that are not unsigned numbers were already skipped; returning 0 carries on with the
    // next one.
    if (!value) return 0;
    if (key == "width") width = *value;
    if (key == "height") height = *value;
    if (key == "stride") stride = *value;
    if (key == "format") format = *value;
    return 0;
  });
  Bytes data;
  uint8_t chunk[65536];
  // Reads until every write end is closed, or until an error; a short picture is caught by the
  // size check below.
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
    data.insert(data.end(), chunk, chunk + n);
  ::close(fds[0]);
  // QImage's ARGB32 and its premultiplied form (5, 6): B, G, R, A bytes.
  if (r < 0 || (format != 5 && format != 6) || stride < width * 4 ||
      data.size() < static_cast<size_t>(stride) * height) {
    return fail("kwin sent " + std::to_string(width) + "x" + std::to_string(height) + " format " +
                std::to_string(format) + " in " + std::to_string(data.size()) + " bytes");
  }
  // From here the indexing relies on the check above: 1280x720 with a stride of 5120 needs at
  // least 3,686,400 bytes.
  RgbaImage image{static_cast<int>(width), static_cast<int>(height), {}};
  image.pixels.resize(static_cast<size_t>(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Source rows are stride bytes apart and may be padded, while the image's rows are packed.
      // With width 3 and stride 16, pixel x=1, y=2 is read at byte 36 and written at 28.
      const uint8_t* from = &data[static_cast<size_t>(y) * stride + x * 4];
      uint8_t* to = &image.pixels[(static_cast<size_t>(y) * width + x) * 4];
      // Swaps blue and red to get RGBA order and makes every pixel opaque, whatever alpha kwin
      // sent.
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      to[3] = 255;
    }
  }
  return image;
}

}  // namespace zyno::test
