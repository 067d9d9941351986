// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/LocalChannels.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace zyno::local {

// Answers who is at the other end of a local socket and whether the user's runtime folder is
// private to that user. The checks build on each other: the session bus lookup asks for the
// runtime folder, which carries the verdict on its owner and mode as text, empty when nothing is
// wrong.
unsigned currentUser() { return static_cast<unsigned>(::geteuid()); }

std::optional<unsigned> peerUser(int socketDescriptor) {
  struct ucred credentials {};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof(credentials)) {
    return std::nullopt;
  }
  return static_cast<unsigned>(credentials.uid);
}

std::string runtimeFolderProblem(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return "it cannot be read";
  if (!S_ISDIR(info.st_mode)) return "it is not a folder";
  if (info.st_uid != ::geteuid()) {
    return "it belongs to user " + std::to_string(info.st_uid) + ", not to this user (" +
           std::to_string(::geteuid()) + ")";
  }
  // Any permission bit for group or others counts: 0700 passes, while 0750 leaves 0050 and is
  // reported.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string("others may use it (mode ") + mode + ")";
  }
  return {};
}

RuntimeFolder runtimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  // Unset, empty or not a directory gives an empty path and no problem, whereas a folder that
  // fails the check keeps its path beside the problem.
  if (!runtime || !*runtime || !std::filesystem::is_directory(runtime, error)) return {};
  return {runtime, runtimeFolderProblem(runtime)};
}

bool sessionBusNamed() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  RuntimeFolder runtime = runtimeFolder();
  std::error_code error;
  // Without an address in the environment, a "bus" entry counts only in a folder that passed the
  // check.
  return !runtime.path.empty() && runtime.problem.empty() &&
         std::filesystem::exists(std::filesystem::path(runtime.path) / "bus", error);
}

}  // namespace zyno::local
