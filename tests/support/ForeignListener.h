// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A Unix-socket listener that runs as another user: what a hostile process
// of someone else would leave at a path the host's channels use. It binds
// `path` with the test's rights, then listens as `uid`, so the kernel's peer
// record names that user; each caller gets `answer` and the socket closes.
// Lives in a child process; the destructor kills it by process id.
//
// askAs() is the other side: a caller of another user at a socket of ours.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace zyno::test {

class ForeignListener {
 public:
  ForeignListener(const std::filesystem::path& path, uid_t uid, std::string answer);
  ~ForeignListener();
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  // The user nobody: the stranger the tests use.
  static constexpr uid_t kNobody = 65534;

 private:
  pid_t pid_ = -1;
};

// Connects to the Unix socket at `path` as user `uid` (keeping only the right
// to pass the folder's and the socket's modes, which a caller that reached the
// socket some other way would have), writes `request` and returns all it reads
// until the other end closes. Throws when the caller cannot start.
std::string askAs(uid_t uid, const std::filesystem::path& path, const std::string& request);

}  // namespace zyno::test
