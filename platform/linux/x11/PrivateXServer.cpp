// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/PrivateXServer.h"

#include <X11/Xauth.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/Error.h"
#include "platform/Crypto.h"
#include "platform/linux/x11/X11Support.h"

namespace zyno {
namespace {

using Failure = PrivateXServer::Failure;

Error failure(Failure code, std::string description) {
  return Error(PrivateXServer::errorDomain, static_cast<int>(code), std::move(description));
}
constexpr int kMaxWidth = 5120;
constexpr int kMaxHeight = 2160;

// Waits for the display number that Xvfb writes once it accepts connections.
std::string readDisplayNumber(int fd, pid_t pid) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      throw failure(Failure::noDisplayInTime, "Xvfb did not report a display in time");
    }
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[32];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        throw failure(Failure::quitBeforeReady,
                      "Xvfb exited before it was ready (is the xvfb package installed?)");
      }
      throw failure(Failure::quitBeforeReady, "Xvfb closed its display pipe");
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  // Not `":" + text.substr(...)`: GCC 12 at -O3 wrongly reports that as an
  // overlapping memcpy (-Werror=restrict), a known false positive.
  std::string display = ":";
  display.append(text, 0, text.find('\n'));
  return display;
}

// Adds a mode of the wanted size to the server's one output, switches to it and
// shrinks the screen to match.
void switchMode(const std::string& display, int width, int height) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) throw failure(Failure::cannotOpen, "cannot open the private X display " + display);
  Window root = DefaultRootWindow(dpy);
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
  bool done = false;
  if (res && res->noutput > 0 && res->ncrtc > 0) {
    RROutput output = res->outputs[0];
    RRCrtc crtc = res->crtcs[0];
    RRMode mode = 0;
    for (int i = 0; i < res->nmode; ++i) {
      if (static_cast<int>(res->modes[i].width) == width &&
          static_cast<int>(res->modes[i].height) == height) {
        mode = res->modes[i].id;
      }
    }
    if (!mode) {
      std::string name = std::to_string(width) + "x" + std::to_string(height);
      XRRModeInfo info{};
      info.width = static_cast<unsigned>(width);
      info.height = static_cast<unsigned>(height);
      info.hTotal = static_cast<unsigned>(width);
      info.vTotal = static_cast<unsigned>(height);
      info.dotClock = static_cast<unsigned long>(width) * static_cast<unsigned long>(height) * 60;
      info.name = name.data();
      info.nameLength = static_cast<unsigned>(name.size());
      mode = XRRCreateMode(dpy, root, &info);
      XRRAddOutputMode(dpy, output, mode);
    }
    // Smaller than the current screen: set the CRTC first, then the screen.
    done = XRRSetCrtcConfig(dpy, res, crtc, CurrentTime, 0, 0, mode, RR_Rotate_0, &output, 1) ==
           Success;
    if (done) {
      int mmWidth = width * 254 / 960;  // 96 dpi
      int mmHeight = height * 254 / 960;
      XRRSetScreenSize(dpy, root, width, height, mmWidth, mmHeight);
      // The pointer started in the middle of the large screen and was pushed
      // into a corner by the shrink; a person expects it in the middle.
      XWarpPointer(dpy, None, root, 0, 0, 0, 0, width / 2, height / 2);
    }
  }
  if (res) XRRFreeScreenResources(res);
  XSync(dpy, False);
  // A fresh connection sees the new screen size in its setup data.
  XCloseDisplay(dpy);
  dpy = XOpenDisplay(display.c_str());
  const bool sized = dpy && DisplayWidth(dpy, DefaultScreen(dpy)) == width &&
                     DisplayHeight(dpy, DefaultScreen(dpy)) == height;
  if (dpy) XCloseDisplay(dpy);
  if (!done || !sized) {
    throw failure(Failure::cannotSetMode, "cannot set the private X display's mode");
  }
}

}  // namespace

namespace {

constexpr char kCookieName[] = "MIT-MAGIC-COOKIE-1";
constexpr size_t kCookieSize = 16;

struct Cookie {
  std::string number;  // the display number, empty for any
  Bytes data;
};

// Replaces `path` with an authority file of `cookies`, mode 0600. A reader
// (a child opening a display) sees the old file or the new, never half.
void writeAuthority(const std::string& path, const std::vector<Cookie>& cookies) {
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());  // 0600, and never an existing file
  if (fd < 0) throw x11::posixError(errno, "cannot write the X authority file");
  FILE* file = ::fdopen(fd, "wb");
  bool written = file != nullptr;
  for (const Cookie& cookie : cookies) {
    // Any address: Xlib asks with the host name, which may change while we
    // run; the number keeps each cookie to its own server.
    Xauth entry{};
    entry.family = FamilyWild;
    entry.address = const_cast<char*>("");
    entry.number_length = static_cast<unsigned short>(cookie.number.size());
    entry.number = const_cast<char*>(cookie.number.data());
    entry.name_length = sizeof kCookieName - 1;
    entry.name = const_cast<char*>(kCookieName);
    entry.data_length = static_cast<unsigned short>(cookie.data.size());
    entry.data = reinterpret_cast<char*>(const_cast<uint8_t*>(cookie.data.data()));
    written = written && XauWriteAuth(file, &entry) == 1;
  }
  written = file ? ::fclose(file) == 0 && written : (::close(fd), false);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int failure = errno;
    ::unlink(temp.c_str());
    throw x11::posixError(failure, "cannot write the X authority file");
  }
}

// The cookies of this process's servers, in the one authority file that
// XAUTHORITY names. Made on first use, removed at exit.
class Authority {
 public:
  static Authority& shared() {
    // Never destroyed: a server held in a static may stop after exit's
    // handlers have run.
    static Authority* authority = [] {
      auto* made = new Authority();
      std::atexit([] { shared().removeFiles(); });
      return made;
    }();
    return *authority;
  }

  // A file of `cookie` alone for the server's -auth, which it reads once
  // at start; the caller removes it.
  std::string serverFile(const Bytes& cookie) {
    std::lock_guard lock(mutex_);
    prepare();
    std::string path = folder_ + "/zyno-vivador-" + std::to_string(owner_) + "-" +
                       std::to_string(++made_) + ".xauth";
    writeAuthority(path, {{"", cookie}});
    return path;
  }

  // Lets this process and the children it starts from now on reach display
  // `number`.
  std::string add(const std::string& number, const Bytes& cookie) {
    std::lock_guard lock(mutex_);
    prepare();
    std::erase_if(cookies_, [&](const Cookie& c) { return c.number == number; });
    cookies_.push_back({number, cookie});
    writeAuthority(path_, cookies_);
    const char* now = std::getenv("XAUTHORITY");
    if (!now || path_ != now) ::setenv("XAUTHORITY", path_.c_str(), 1);
    return path_;
  }

  void remove(const std::string& number) {
    std::lock_guard lock(mutex_);
    if (path_.empty() || ::getpid() != owner_) return;
    std::erase_if(cookies_, [&](const Cookie& c) { return c.number == number; });
    try {
      writeAuthority(path_, cookies_);
    } catch (const Error&) {
      // The server is gone; its cookie opens nothing.
    }
  }

 private:
  // $XDG_RUNTIME_DIR when only this user can enter it, else a folder of
  // our own: never a place where another user could read or swap the file.
  void prepare() {
    if (!path_.empty()) return;
    owner_ = ::getpid();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtime && runtime[0] == '/' && ::lstat(runtime, &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid() && (info.st_mode & 077) == 0) {
      folder_ = runtime;
    } else {
      const char* tmp = std::getenv("TMPDIR");
      std::string made = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/zyno-vivador-XXXXXX";
      if (!::mkdtemp(made.data())) {  // 0700
        throw x11::posixError(errno, "cannot make a private folder for the X authority");
      }
      folder_ = made;
      ownFolder_ = true;
    }
    path_ = folder_ + "/zyno-vivador-" + std::to_string(owner_) + ".xauth";
  }

  void removeFiles() {
    std::lock_guard lock(mutex_);
    // A forked child that exits without exec must leave its parent's file.
    if (path_.empty() || ::getpid() != owner_) return;
    ::unlink(path_.c_str());
    if (ownFolder_) ::rmdir(folder_.c_str());
    path_.clear();
    cookies_.clear();
  }

  std::mutex mutex_;
  pid_t owner_ = 0;
  std::string folder_;
  bool ownFolder_ = false;
  std::string path_;
  unsigned made_ = 0;
  std::vector<Cookie> cookies_;
};

}  // namespace

XServerCookie::XServerCookie()
    : cookie_(crypto::randomBytes(kCookieSize)),
      serverFile_(Authority::shared().serverFile(cookie_)) {}

XServerCookie::~XServerCookie() {
  dropServerFile();
  if (!number_.empty()) Authority::shared().remove(number_);
}

std::string XServerCookie::admit(const std::string& display) {
  number_ = display.substr(display.find(':') + 1);
  return Authority::shared().add(number_, cookie_);
}

void XServerCookie::dropServerFile() {
  if (serverFile_.empty()) return;
  ::unlink(serverFile_.c_str());
  serverFile_.clear();
}

namespace {

struct Launched {
  pid_t pid = -1;
  std::string display;
};

void kill(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Starts one Xvfb and waits for the display number it reports.
Launched launch(const std::string& authorityFile) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw x11::posixError(errno, "pipe failed");
  // Everything the child needs is prepared before fork: after it, only
  // async-signal-safe calls are allowed.
  const std::string fdText = std::to_string(fds[1]);
  const std::string screen = std::to_string(kMaxWidth) + "x" + std::to_string(kMaxHeight) + "x24";
  // -noreset: the server reads its -auth file only at start, and we remove it.
  std::vector<const char*> argv = {
      "Xvfb",  "-displayfd",          fdText.c_str(), "-screen",   "0",   screen.c_str(),
      "-auth", authorityFile.c_str(), "-noreset",     "-nolisten", "tcp", nullptr};
  const pid_t owner = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    const int forkFailure = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    throw x11::posixError(forkFailure, "fork failed");
  }
  if (pid == 0) {
    ::fcntl(fds[1], F_SETFD, 0);  // keep the write end across exec
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    ::setpgid(0, 0);  // a terminal's Ctrl-C reaches us, not the server
    // A server must not outlive its owner, even one that crashed or was
    // killed: an orphaned server holds its display and memory for good.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != owner) ::_exit(127);  // the owner died before the line above
    // The host ignores SIGPIPE (a paste reader may leave early); the server
    // gets the default that programs started from a shell expect.
    ::signal(SIGPIPE, SIG_DFL);
    ::execvp(argv[0], const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(fds[1]);
  try {
    std::string display = readDisplayNumber(fds[0], pid);
    ::close(fds[0]);
    return {pid, display};
  } catch (...) {
    ::close(fds[0]);
    kill(pid);
    throw;
  }
}

// Whether clients can connect, trying for up to a second.
bool answers(const std::string& display) {
  for (int i = 0; i < 20; ++i) {
    if (Display* dpy = XOpenDisplay(display.c_str())) {
      XCloseDisplay(dpy);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

std::unique_ptr<PrivateXServer> PrivateXServer::start(Options options) {
  if (options.width <= 0 || options.height <= 0 || options.width > kMaxWidth ||
      options.height > kMaxHeight) {
    throw failure(Failure::unsupportedSize, "unsupported private X display size");
  }
  // A server that has just taken a display number can find its sockets
  // removed by an older server of that number still shutting down (another
  // program's); it then reports ready but nobody reaches it. Start another.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto cookie = std::make_unique<XServerCookie>();
    Launched launched = launch(cookie->serverFile());
    std::string authorityFile;
    try {
      authorityFile = cookie->admit(launched.display);
    } catch (...) {
      kill(launched.pid);
      throw;
    }
    const bool reached = answers(launched.display);
    cookie->dropServerFile();
    if (!reached) {
      kill(launched.pid);
      continue;
    }
    std::unique_ptr<PrivateXServer> server(
        new PrivateXServer(launched.pid, launched.display, authorityFile, std::move(cookie)));
    switchMode(server->display(), options.width, options.height);
    return server;
  }
  throw failure(Failure::unreachable, "no private X server could be reached");
}

PrivateXServer::~PrivateXServer() { stop(); }

void PrivateXServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {  // up to 2 s, then force
    ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  cookie_.reset();
}

}  // namespace zyno
