// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ForeignListener.h"

#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace zyno::test {

namespace {

// Puts a process of another user at one end of a Unix socket by forking: the child changes its ids
// and then listens (ForeignListener) or connects (askAs), so the kernel reports those ids to the
// other side. A pipe joins child and parent, carrying one byte for readiness in the first case and
// the whole answer in the second. Both need the right to change user ids.
sockaddr_un addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path has 108 bytes on Linux and the final zero needs one, so a path of 107 bytes fits and
  // one of 108 is refused.
  if (path.string().size() >= sizeof(address.sun_path)) {
    throw std::runtime_error("socket path too long: " + path.string());
  }
  std::strcpy(address.sun_path, path.c_str());
  return address;
}

}  // namespace

ForeignListener::ForeignListener(const std::filesystem::path& path, uid_t uid, std::string answer) {
  sockaddr_un address = addressOf(path);
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls: the test process has threads.
    ::close(ready[0]);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Mode 0777 lets callers of any user connect. The group changes before the user, because once
    // the child has given up root's uid it may no longer change its group.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(address.sun_path, 0777) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0 || ::listen(fd, 8) != 0) {
      ::_exit(1);
    }
    char byte = 1;
    // Sent only after listen(), so when the constructor returns a connecting caller is already
    // queued, even if accept() has not run yet.
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    ::close(ready[1]);
    // Never reads the request, so each caller gets the same answer whatever it sends.
    for (;;) {
      int peer = ::accept(fd, nullptr, nullptr);
      if (peer < 0) continue;
      ssize_t written = ::write(peer, answer.data(), answer.size());
      (void)written;
      ::close(peer);
    }
  }
  ::close(ready[1]);
  // A child that exits early closes the last write end and read() returns 0; this is why the
  // parent closes its own write end first.
  char byte = 0;
  const bool up = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (!up) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("the foreign listener did not start at " + path.string());
  }
}

ForeignListener::~ForeignListener() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

// The child's exit status names the step that failed and ends up in the exception: 2 for ids and
// capabilities, 3 for connecting, 4 for the request, 5 for passing the answer back.
std::string askAs(uid_t uid, const std::filesystem::path& path, const std::string& request) {
  sockaddr_un address = addressOf(path);
  int answer[2];
  if (::pipe(answer) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls: the test process has threads.
    ::close(answer[0]);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    // Version 3 capability sets are 64 bits wide and take two structs; both bits lie in the first.
    caps[0].permitted = caps[0].effective = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    // KEEPCAPS saves the permitted set across the change of user, but the effective set is still
    // cleared; capset raises these two again and drops the rest.
    if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0 || ::syscall(SYS_capset, &header, caps) != 0) {
      ::_exit(2);
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::_exit(3);
    }
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
      ::_exit(4);
    }
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) {
      if (::write(answer[1], buffer, static_cast<size_t>(n)) != n) ::_exit(5);
    }
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string out;
  char buffer[4096];
  // Read to the end before waitpid: a child with more to say than the pipe holds would block in
  // write() while the parent waited for it.
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof(buffer))) > 0;) {
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(answer[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the caller as user " + std::to_string(uid) + " failed (" +
                             std::to_string(WEXITSTATUS(status)) + ") at " + path.string());
  }
  return out;
}

}  // namespace zyno::test
