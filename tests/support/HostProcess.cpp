// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace zyno::test {

// Builds the child's environment and arguments in full, starts the program on a pseudo-terminal or
// a pipe, and hands the reading end to a thread that collects the output. Everything is prepared
// before the fork, so the child only has to redirect and exec. env is taken by value, and
// try_emplace leaves entries the caller set untouched.
HostProcess::HostProcess(std::optional<std::string> display, bool terminal,
                         std::map<std::string, std::string> env) {
  env.try_emplace("XDG_CONFIG_HOME", (home_.path() / "config").string());
  env.try_emplace("XDG_RUNTIME_DIR", home_.path().string());
  // Nothing here creates these sockets, so the host reaches no real bus unless the caller names
  // one.
  env.try_emplace("DBUS_SYSTEM_BUS_ADDRESS",
                  "unix:path=" + (home_.path() / "no-system-bus").string());
  env.try_emplace("DBUS_SESSION_BUS_ADDRESS",
                  "unix:path=" + (home_.path() / "no-session-bus").string());
  std::vector<std::string> envText;
  // Inherited variables that env overrides are dropped, so no name appears twice. DISPLAY is never
  // inherited: it comes from the display argument or from env.
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    if (!env.count(name) && name != "DISPLAY") envText.push_back(entry);
  }
  for (auto& [k, v] : env) envText.push_back(k + "=" + v);
  if (display) envText.push_back("DISPLAY=" + *display);
  std::vector<char*> envp;
  // These pointers go into envText's strings, so nothing may be added to envText after this.
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = ZYNO_VIVADOR;
  // Benchmarks compare against another build of the host.
  if (const char* other = std::getenv("ZYNO_VIVADOR_UNDER_TEST")) program = other;
  char* argv[] = {program.data(), nullptr};

  if (terminal) {
    pid_ = ::forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
  } else {
    int fds[2];
    // Close-on-exec keeps the original descriptors out of the program; the copies dup2 makes as 1
    // and 2 don't carry the flag and survive.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
  reader_ = std::thread([this] { readLoop(); });
}

// Asks politely first, then kills after 10 seconds. The descriptor is closed only after the join,
// since the reader still polls it until then.
HostProcess::~HostProcess() {
  if (!exit_ && stop(SIGTERM, 10) < 0) stop(SIGKILL, 10);
  // The reader ends at the terminal's end of file, or once the exit is known
  // and nothing more arrives.
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) ::close(fd_);
}

// Polling in 100 ms slices lets the thread notice exit_ even when a descendant of the host keeps
// the output open and no end of file comes. Pending output is read before exit_ is looked at.
void HostProcess::readLoop() {
  char buffer[4096];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) {
      std::lock_guard lock(mutex_);
      if (exit_) return;
      continue;
    }
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) return;  // EIO once the terminal's last writer is gone
    std::lock_guard lock(mutex_);
    output_.append(buffer, static_cast<size_t>(n));
  }
}

std::string HostProcess::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

bool HostProcess::waitFor(const std::string& text, double seconds) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Searches everything collected so far, so a text split over two reads is found, as is one
  // printed before the call.
  while (output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::optional<std::string> HostProcess::field(const std::string& label, double seconds) const {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The leading newline ties the label to the start of a line that follows another one.
  const std::string prefix = "\n" + label + ": ";
  for (;;) {
    std::string out = output();
    size_t start = out.find(prefix);
    if (start != std::string::npos) {
      start += prefix.size();
      size_t end = out.find_first_of("\r\n", start);
      // A value counts only once its line end has arrived, so half a line is never returned:
      // "\nPort: 80\r\n" gives "80" for "Port".
      if (end != std::string::npos) return out.substr(start, end - start);
    }
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int HostProcess::stop(int signal, double seconds) {
  // Once reaped, the process id may belong to another process, so no further signal is sent.
  if (exit_) return *exit_;
  ::kill(pid_, signal);
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    // exit_ stays empty here, so a later call can try again with a stronger signal.
    if (std::chrono::steady_clock::now() > until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Follows the shell's convention for death by signal: SIGKILL, 9, gives 137.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::lock_guard lock(mutex_);
  exit_ = code;
  return code;
}

}  // namespace zyno::test
