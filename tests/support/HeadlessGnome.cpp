// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/HeadlessGnome.h"

#include <signal.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/linux/dbus/SdBus.h"
#include "tests/support/Pictures.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/TestClientPicture.h"

namespace zyno::test {

namespace fs = std::filesystem;

namespace {

// mutter 43 names its first virtual monitor so.
constexpr const char* kVirtualMonitor = "Meta-0";
// The constructor waits for an owner of this name, so that input() can call it as soon as the
// desktop is handed out.
constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kScreenCast = "org.gnome.Mutter.ScreenCast";

using dbus::BusError;

// Asks every 50 ms and once more after the deadline, so a condition that comes true during the
// last sleep still counts.
template <class Pred>
bool waitFor(double seconds, Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

// The exit status is the answer: busctl status fails when nobody owns the name, and its text is
// dropped.
bool hasOwner(const std::string& bus, const std::string& name) {
  std::string ignored;
  return run({"busctl", "--address=" + bus, "status", name}, &ignored, 5) == 0;
}

// The display gnome-shell names in its log ("Using public X11 display :1,"),
// which is the first free one on the machine, so only the log knows it.
std::string publicDisplay(const std::string& log) {
  const std::string marker = "Using public X11 display ";
  const auto at = log.find(marker);
  if (at == std::string::npos) return "";
  const auto start = at + marker.size();
  // The name ends at a comma, a space or the line's end, so "display :1, " gives ":1"; if the log
  // stops right behind the name, the rest is taken.
  const auto end = log.find_first_of(", \n", start);
  return log.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Sends input through mutter's remote desktop interface. The session is tied to a screen cast of
// the virtual monitor, because absolute pointer positions are given relative to a cast's stream.
class MutterInput final : public HeadlessGnome::Input {
 public:
  explicit MutterInput(const std::string& address) {
    bus_ = dbus::openBusAt(address);
    if (!bus_) throw std::runtime_error("cannot connect to the shell's bus");
    // The order is fixed: the cast needs this session's id, the monitor is recorded into that
    // cast, and only then is the session started. Starting it starts the cast too, so the cast
    // gets no Start of its own.
    session_ = callForPath(kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop",
                           "org.gnome.Mutter.RemoteDesktop", "CreateSession",
                           [](sd_bus_message*) { return 0; });
    BusError error;
    char* id = nullptr;
    int r = sd_bus_get_property_string(bus_.get(), kRemoteDesktop, session_.c_str(),
                                       "org.gnome.Mutter.RemoteDesktop.Session", "SessionId",
                                       error.get(), &id);
    if (r < 0 || !id) throw std::runtime_error("no SessionId: " + error.message(r));
    // Copied and freed here, as sd_bus_get_property_string hands its string to the caller.
    const std::string sessionId = id;
    free(id);
    const std::string cast = callForPath(
        kScreenCast, "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast", "CreateSession",
        [&](sd_bus_message* m) {
          return dbus::appendDict(m, [&](sd_bus_message* d) {
            return dbus::appendEntry(d, "remote-desktop-session-id", "s", sessionId.c_str());
          });
        });
    // The 0 is the number of entries in the a{sv}, so no options are given. The path that comes
    // back is the stream moveTo() names with each position.
    stream_ = callForPath(
        kScreenCast, cast, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
        [](sd_bus_message* m) { return sd_bus_message_append(m, "sa{sv}", kVirtualMonitor, 0); });
    r = dbus::callMethod(bus_.get(), kRemoteDesktop, session_.c_str(),
                         "org.gnome.Mutter.RemoteDesktop.Session", "Start", error, nullptr, "");
    if (r < 0) throw std::runtime_error("remote desktop Start failed: " + error.message(r));
    // A headless seat has a keyboard only once a key was pressed on it, and
    // clients see one only then: a Shift press and release makes it.
    key(42, true);
    key(42, false);
  }
  ~MutterInput() override {
    // The result is dropped: a destructor must not throw, and the shell may be gone already.
    BusError error;
    dbus::callMethod(bus_.get(), kRemoteDesktop, session_.c_str(),
                     "org.gnome.Mutter.RemoteDesktop.Session", "Stop", error, nullptr, "");
  }
  MutterInput(const MutterInput&) = delete;
  MutterInput& operator=(const MutterInput&) = delete;

  void moveTo(double x, double y) override {
    notify("NotifyPointerMotionAbsolute", "sdd", stream_.c_str(), x, y);
  }
  void button(int code, bool pressed) override {
    notify("NotifyPointerButton", "ib", code, int(pressed));
  }
  void key(uint32_t code, bool pressed) override {
    notify("NotifyKeyboardKeycode", "ub", code, int(pressed));
  }
  void wheel(uint32_t axis, int steps) override {
    notify("NotifyPointerAxisDiscrete", "ui", axis, steps);
  }

 private:
  // `types` must fit the arguments exactly, since sd-bus reads variable arguments by it: "sdd"
  // takes a string and two doubles, and an int in place of a double would be misread.
  template <typename... Args>
  void notify(const char* method, const char* types, Args... args) {
    BusError error;
    const int r = dbus::callMethod(bus_.get(), kRemoteDesktop, session_.c_str(),
                                   "org.gnome.Mutter.RemoteDesktop.Session", method, error, nullptr,
                                   types, args...);
    if (r < 0) throw std::runtime_error(std::string(method) + " failed: " + error.message(r));
  }

  // Calls a method that answers an object path.
  template <class Append>
  std::string callForPath(const char* service, const std::string& path, const char* interface,
                          const char* method, Append append) {
    dbus::MessagePtr call =
        dbus::newMethodCall(bus_.get(), service, path.c_str(), interface, method);
    BusError error;
    sd_bus_message* raw = nullptr;
    // r carries the first failure along: each later step runs only while it is not negative, and
    // one check at the end reports it.
    int r = call ? append(call.get()) : -ENOMEM;
    // The limit is in microseconds, so this waits up to 10 s.
    if (r >= 0) r = sd_bus_call(bus_.get(), call.get(), 10'000'000, error.get(), &raw);
    const dbus::MessagePtr reply(raw);
    const char* result = nullptr;
    if (r >= 0) r = sd_bus_message_read(reply.get(), "o", &result);
    if (r < 0 || !result)
      throw std::runtime_error(std::string(method) + " failed: " + error.message(r));
    // `result` points into the reply; returning it as a std::string copies it before the reply is
    // released.
    return result;
  }

  dbus::BusPtr bus_;
  std::string session_;
  std::string stream_;
};

}  // namespace

// mutter moves the pointer on its input thread and finds the surface under
// it on the main thread afterwards: a press sent right behind the motion goes
// to whatever was under the pointer before. A person's hand is never that
// quick, so neither is ours.
constexpr auto kHand = std::chrono::milliseconds(60);

// Blocks the caller for 120 ms, 60 before the press and 60 before the release, and leaves the
// pointer at the place clicked.
void HeadlessGnome::Input::click(double x, double y, int code) {
  moveTo(x, y);
  std::this_thread::sleep_for(kHand);
  button(code, true);
  std::this_thread::sleep_for(kHand);
  button(code, false);
}

void HeadlessGnome::Input::tap(uint32_t code) {
  key(code, true);
  std::this_thread::sleep_for(kHand);
  key(code, false);
}

// Brings the desktop up in the order its parts need each other: PipeWire, whose clientEnv() is the
// base of the environments here, the private system bus, the keyring, the shell, then the portal's
// backend and frontend. Each program started here must be up before the next one starts, and one
// that is not makes the constructor throw with the log so far.
HeadlessGnome::HeadlessGnome(Options options)
    : options_(std::move(options)), pipewire_(std::make_unique<PipeWireSession>()) {
  system_ = std::make_unique<PrivateBus>(PrivateBus::Type::system);
  // The caller's chance to put services such as FakeLogind on the system bus before the shell
  // looks for them.
  if (options_.beforeShell) options_.beforeShell(*system_);

  const fs::path dir = runtimeDir();
  auto env = pipewire_->clientEnv();
  // Home and the XDG folders lie in the runtime folder, so these programs do not work on the files
  // of the user who runs the tests.
  env["HOME"] = (dir / "home").string();
  env["XDG_CONFIG_HOME"] = (dir / "home/.config").string();
  env["XDG_DATA_HOME"] = (dir / "home/.local/share").string();
  env["XDG_CACHE_HOME"] = (dir / "home/.cache").string();
  env["XDG_STATE_HOME"] = (dir / "home/.local/state").string();
  env["DBUS_SYSTEM_BUS_ADDRESS"] = system_->address();
  // Its settings stay in memory, not in the user's dconf database.
  env["GSETTINGS_BACKEND"] = "memory";
  // Emptied so that the shell does not turn to the displays of a desktop the tests are run from.
  env["WAYLAND_DISPLAY"] = "";
  env["DISPLAY"] = "";
  env["XAUTHORITY"] = "";
  env["XDG_SESSION_TYPE"] = "wayland";
  env["XDG_CURRENT_DESKTOP"] = "GNOME";
  env["XDG_SESSION_DESKTOP"] = "gnome";

  if (options_.keyring) {
    // --unlock reads the login keyring's password from standard input and
    // makes that keyring (the default collection) on the first run.
    keyring_ =
        std::make_unique<Child>(std::vector<std::string>{"gnome-keyring-daemon", "--foreground",
                                                         "--unlock", "--components=secrets"},
                                env, "zyno-test-keyring");
    // A daemon that has died ends the wait early with true, so running() must be asked again
    // afterwards. The waits for the shell and the portal programs below have the same shape.
    if (!waitFor(15,
                 [&] {
                   return !keyring_->running() || hasOwner(sessionBus(), "org.freedesktop.secrets");
                 }) ||
        !keyring_->running()) {
      throw std::runtime_error("gnome-keyring did not start: " + log());
    }
  }

  // Copied before the shell starts, so that the entries are in its XDG_DATA_HOME when it first
  // looks for applications.
  if (!options_.applications.empty()) {
    const fs::path folder = dir / "home/.local/share/applications";
    fs::create_directories(folder);
    for (const auto& entry : options_.applications) {
      fs::copy_file(entry, folder / entry.filename(), fs::copy_options::overwrite_existing);
    }
  }

  // A headless shell has no monitor but the virtual one made here, which is the one MutterInput
  // records as kVirtualMonitor.
  std::vector<std::string> argv{
      "gnome-shell", "--headless", "--wayland", "--virtual-monitor",
      std::to_string(options_.width) + "x" + std::to_string(options_.height)};
  if (!options_.xwayland) argv.push_back("--no-x11");
  // A copy, so that options_.shellEnv reaches the shell alone; the portal programs are later
  // filled up from the unchanged `env`.
  auto shellEnv = env;
  for (const auto& [name, value] : options_.shellEnv) shellEnv[name] = value;
  shell_ = std::make_unique<Child>(argv, shellEnv);
  const bool up = waitFor(30, [&] {
    if (!shell_->running()) return true;
    // The socket by itself is not enough, as callers also use the shell's services on the bus. The
    // file is looked at first because each hasOwner() starts a process.
    if (!fs::exists(socket()) || !hasOwner(sessionBus(), "org.gnome.Shell") ||
        !hasOwner(sessionBus(), kRemoteDesktop)) {
      return false;
    }
    if (!options_.xwayland) return true;
    display_ = publicDisplay(shell_->errors() + shell_->output());
    // Shorter than a colon and one digit: the display is not in the log yet.
    if (display_.size() < 2) return false;
    // Only the beginning of the authority file's name is known beforehand, so the folder is
    // searched for it.
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0) {
        xauthority_ = entry.path().string();
      }
    }
    // For display ":1" this is /tmp/.X11-unix/X1, the socket X11 clients connect to.
    return !xauthority_.empty() && fs::exists("/tmp/.X11-unix/X" + display_.substr(1));
  });
  if (!up || !shell_->running()) throw std::runtime_error("gnome-shell did not start: " + log());
  // A session starts in the overview once the shell has started (it says
  // so in its log), and there the first click picks a window instead of
  // reaching it; a person at a desktop has left it.
  const auto overview = [&] {
    std::string out;
    run({"busctl", "--address=" + sessionBus(), "get-property", "org.gnome.Shell",
         "/org/gnome/Shell", "org.gnome.Shell", "OverviewActive"},
        &out, 5);
    // Anything but a clear "b false" counts as an open overview, so a call that failed or gave no
    // output does not pass for a ready desktop.
    return out.find("b false") == std::string::npos;
  };
  bool desktop = waitFor(
      20, [&] { return shell_->errors().find("GNOME Shell started at") != std::string::npos; });
  // Wants five looks in a row, 100 ms apart, without the overview. Seeing it again starts the
  // count over: closed, closed, open goes back to 0 and does not carry on from 2. It is then told
  // to close and given 10 s; if it stays, `desktop` turns false, which ends the loop and leads to
  // the throw below.
  for (int settled = 0; desktop && settled < 5;) {
    if (!overview()) {
      ++settled;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    settled = 0;
    run({"busctl", "--address=" + sessionBus(), "set-property", "org.gnome.Shell",
         "/org/gnome/Shell", "org.gnome.Shell", "OverviewActive", "b", "false"});
    desktop = waitFor(10, [&] { return !overview(); });
  }
  if (!desktop) throw std::runtime_error("gnome-shell stays in its overview: " + log());

  if (!options_.portal) return;
  auto session = clientEnv();
  // try_emplace fills in only what clientEnv() has not set: WAYLAND_DISPLAY stays the shell's
  // socket although `env` has it empty, while HOME and GSETTINGS_BACKEND come from `env`.
  for (const auto& [name, value] : env) session.try_emplace(name, value);
  // The backend is a GTK program of the shell's: its dialogs are Wayland
  // windows there. Started by hand, as the private bus activates nothing.
  backend_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/libexec/xdg-desktop-portal-gnome"}, session);
  if (!waitFor(15,
               [&] {
                 return !backend_->running() ||
                        hasOwner(sessionBus(), "org.freedesktop.impl.portal.desktop.gnome");
               }) ||
      !backend_->running()) {
    throw std::runtime_error("xdg-desktop-portal-gnome did not start: " + log());
  }
  // Started after the backend owns its name, because the frontend passes requests on to it over
  // the bus and nothing there would activate it.
  frontend_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/libexec/xdg-desktop-portal", "--verbose"}, session);
  if (!waitFor(15,
               [&] {
                 return !frontend_->running() ||
                        hasOwner(sessionBus(), "org.freedesktop.portal.Desktop");
               }) ||
      !frontend_->running()) {
    throw std::runtime_error("xdg-desktop-portal did not start: " + log());
  }
}

HeadlessGnome::~HeadlessGnome() {
  // gnome-shell starts IBus as a GNOME session has it, and the daemon and
  // its helpers outlive the shell: they are found while the shell still
  // runs, and stopped by process id too.
  std::vector<pid_t> ibus;
  if (shell_) {
    if (const pid_t daemon = childNamed(shell_->pid(), "ibus-daemon")) {
      // The helpers are listed before anything is stopped: once the daemon ends they get another
      // parent and can no longer be found through it.
      ibus = childrenOf(daemon);
      ibus.push_back(daemon);
    }
  }
  // By process id: SIGTERM, then SIGKILL.
  frontend_.reset();
  // From here on the parts go in the reverse of their start, so that none loses the shell or a bus
  // while it still runs.
  backend_.reset();
  shell_.reset();
  for (const pid_t pid : ibus) ::kill(pid, SIGTERM);
  // All of them have had SIGTERM by now and end side by side. Each gets up to 100 looks 20 ms
  // apart, about 2 s, before SIGKILL.
  for (const pid_t pid : ibus) {
    for (int tries = 0; tries < 100 && running(pid); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (running(pid)) ::kill(pid, SIGKILL);
  }
  keyring_.reset();
  system_.reset();
  pipewire_.reset();
}

// A full path and not a bare name, so that a client's libwayland does not look for it under
// XDG_RUNTIME_DIR. The constructor takes the file's existence as one sign that the shell is up.
std::string HeadlessGnome::socket() const { return (runtimeDir() / "wayland-0").string(); }

// Reads each file in the folder until one has the address line, as the files' names are not known
// here. While the folder does not exist yet, the error code makes the iteration empty instead of
// throwing, and the wait goes on. Returns an empty string when 15 s pass without an address.
std::string HeadlessGnome::ibusAddress() const {
  const fs::path folder = runtimeDir() / "home/.config/ibus/bus";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      std::ifstream file(entry.path());
      for (std::string line; std::getline(file, line);) {
        // "IBUS_ADDRESS=" is 13 characters long, so the rest of the line is the address, with
        // whatever '=' it holds.
        if (line.starts_with("IBUS_ADDRESS=")) return line.substr(13);
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::map<std::string, std::string> HeadlessGnome::clientEnv() const {
  auto env = pipewire_->clientEnv();
  env["WAYLAND_DISPLAY"] = socket();
  // The constructor looks for the display and its authority file only with options_.xwayland.
  env["DISPLAY"] = display_;
  env["XAUTHORITY"] = xauthority_;
  env["DBUS_SYSTEM_BUS_ADDRESS"] = system_->address();
  env["XDG_SESSION_TYPE"] = "wayland";
  env["XDG_CURRENT_DESKTOP"] = "GNOME";
  return env;
}

// Skips programs that have not been started, so the constructor can put it into its exceptions at
// every stage.
std::string HeadlessGnome::log() const {
  std::string text;
  if (shell_) text += "gnome-shell: " + shell_->output() + shell_->errors() + "\n";
  if (keyring_) text += "gnome-keyring: " + keyring_->output() + keyring_->errors() + "\n";
  if (backend_)
    text += "xdg-desktop-portal-gnome: " + backend_->output() + backend_->errors() + "\n";
  if (frontend_) text += "xdg-desktop-portal: " + frontend_->output() + frontend_->errors() + "\n";
  return text + pipewire_->log();
}

// Each object has a bus connection and a remote desktop session of its own, and stops that session
// when it goes.
std::unique_ptr<HeadlessGnome::Input> HeadlessGnome::input() {
  return std::make_unique<MutterInput>(sessionBus());
}

// Has the shell write a PNG file and reads it back. Failures of the bus, the name or the call give
// nullopt.
std::optional<RgbaImage> HeadlessGnome::screenshot(const fs::path& saveAs) {
  dbus::BusPtr bus = dbus::openBusAt(sessionBus());
  if (!bus) return std::nullopt;
  // The shell takes screenshots only for callers that own one of a few names, and this is one of
  // them. The name goes back when `bus` closes; while another connection holds it, the request
  // fails.
  if (sd_bus_request_name(bus.get(), "org.gnome.Screenshot", 0) < 0) return std::nullopt;
  TempDir dir;
  // The shell writes the file in its own process, so a path relative to the test's working folder
  // would not do. The temporary folder lasts until the return, when readPng() is done with it.
  const fs::path file = saveAs.empty() ? dir.path() / "screen.png" : fs::absolute(saveAs);
  if (!saveAs.empty()) fs::create_directories(file.parent_path());
  BusError error;
  dbus::MessagePtr reply;
  // The two zeros leave out the pointer, which would cover part of the picture, and the flash.
  const int r = dbus::callMethod(bus.get(), "org.gnome.Shell", "/org/gnome/Shell/Screenshot",
                                 "org.gnome.Shell.Screenshot", "Screenshot", error, &reply, "bbs",
                                 0, 0, file.c_str());
  int ok = 0;
  const char* used = nullptr;
  if (r < 0 || sd_bus_message_read(reply.get(), "bs", &ok, &used) < 0 || !ok) return std::nullopt;
  return readPng(used ? fs::path(used) : file);
}

// Here too the shell answers only owners of certain names. The GTK portal backend's is one, and it
// is free on this bus because the constructor starts the GNOME backend instead. An empty list can
// mean a failed call as well as no windows.
std::vector<HeadlessGnome::Window> HeadlessGnome::windows() {
  std::vector<Window> result;
  dbus::BusPtr bus = dbus::openBusAt(sessionBus());
  if (!bus || sd_bus_request_name(bus.get(), "org.freedesktop.impl.portal.desktop.gtk", 0) < 0) {
    return result;
  }
  BusError error;
  dbus::MessagePtr reply;
  if (dbus::callMethod(bus.get(), "org.gnome.Shell", "/org/gnome/Shell/Introspect",
                       "org.gnome.Shell.Introspect", "GetWindows", error, &reply, "") < 0) {
    return result;
  }
  sd_bus_message* m = reply.get();
  // The reply maps each window's id to a dictionary of its properties; the id is read only to get
  // past it.
  if (sd_bus_message_enter_container(m, 'a', "{ta{sv}}") <= 0) return result;
  while (sd_bus_message_enter_container(m, 'e', "ta{sv}") > 0) {
    uint64_t id = 0;
    Window window;
    if (sd_bus_message_read(m, "t", &id) < 0) break;
    const int r = dbus::readDict(m, [&](std::string_view key) {
      if (key == "has-focus") {
        window.focused = dbus::readVariant<bool>(m).value_or(false);
        return;
      }
      std::string* field = key == "title"      ? &window.title
                           : key == "wm-class" ? &window.wmClass
                           : key == "app-id"   ? &window.appId
                                               : nullptr;
      if (!field) return;
      if (auto value = dbus::readVariant<std::string>(m)) *field = *value;
    });
    // An entry that cannot be read ends the list: the windows before it are returned and the
    // broken one is not.
    if (r < 0 || sd_bus_message_exit_container(m) < 0) break;
    result.push_back(std::move(window));
  }
  return result;
}

// Compares each picture with the one before and returns once the colour's centre is the same in
// both, so a window still moving is not reported: (400,300), (410,300), (410,300) returns at the
// third. A picture without the colour clears `previous`, so two fresh matches are needed after it.
// It gives up after 50 pictures, at least 10 s, and at once when a screenshot fails.
std::optional<std::pair<int, int>> HeadlessGnome::settledCentreOf(uint32_t rgb,
                                                                  const fs::path& saveAs) {
  std::optional<std::pair<int, int>> previous;
  for (int tries = 0; tries < 50; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::optional<RgbaImage> picture = screenshot(saveAs);
    if (!picture) return std::nullopt;
    const std::optional<std::pair<int, int>> now = centreOf(*picture, rgb, 2);
    if (now && previous && *now == *previous) return now;
    previous = now;
  }
  return std::nullopt;
}

}  // namespace zyno::test
