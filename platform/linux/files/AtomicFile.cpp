// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/files/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/Error.h"

namespace zyno::atomicFile {

namespace {

// Replaces files whole by preparing the new content under a hidden temporary name in the same
// folder and renaming it over the target. A write goes through create, set permissions, fill,
// flush, close and rename in that order, and a failure up to the rename removes the temporary and
// throws. The temporary's prefix is shared by the writer and the cleanup, so both must build it
// the same way. Reading tells a missing file apart from one that cannot be read.
constexpr const char* tempMarker = ".tmp-";

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int err) {
  throw Error("file", err, what + " " + path.string() + ": " + std::strerror(err));
}

// Appended piece by piece: GCC 12 at -O3 wrongly reports an overlapping
// memcpy (-Werror=restrict) for `"." + std::string&&`, a known false positive.
std::string tempPrefix(const std::filesystem::path& file) {
  // For "defaults.json" this gives ".defaults.json.tmp-", to which write() adds six characters
  // picked by mkostemp.
  std::string prefix = ".";
  prefix += file.filename().string();
  prefix += tempMarker;
  return prefix;
}

}  // namespace

void makeDirectory(const std::filesystem::path& dir, mode_t mode) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return;
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), ec);
  }
  // Only `dir` gets `mode`, less the umask; parents were made with default permissions. EEXIST
  // covers another process creating it after the check above.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) fail("cannot create", dir, errno);
}

void write(const std::filesystem::path& file, std::string_view content, mode_t mode) {
  std::filesystem::path dir = file.parent_path();
  // Same folder means same file system, which rename() needs to replace the target in one step.
  std::string pattern = (dir / (tempPrefix(file) + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) fail("cannot create a file in", dir, errno);
  std::string temp(name.data());
  auto abandon = [&](const std::string& what) {
    // Saved first, because close() and unlink() may overwrite errno.
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    fail(what, file, err);
  };
  // mkostemp creates the file with 0600; fchmod sets the exact mode, unaffected by the umask.
  if (::fchmod(fd, mode) != 0) abandon("cannot set the permissions of");
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) abandon("cannot write");
    // A write may take fewer bytes than asked, so the loop continues from where it stopped.
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the name points at it, or a crash could
  // leave an empty file under the good name.
  if (::fsync(fd) != 0) abandon("cannot flush");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    fail("cannot close", file, err);
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    fail("cannot replace", file, err);
  }
  // Flushes the folder so the rename itself survives a power loss. The new content is already in
  // place, so failures here are not reported.
  int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

std::optional<std::string> read(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot open", file, errno);
  }
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      fail("cannot read", file, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

void removeLeftovers(const std::filesystem::path& file) {
  const std::string prefix = tempPrefix(file);
  const std::filesystem::path dir = file.parent_path().empty() ? "." : file.parent_path();
  std::error_code ec;
  // Collected first so the folder does not change while it is being listed.
  std::vector<std::filesystem::path> leftovers;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) leftovers.push_back(it->path());
  }
  for (const auto& leftover : leftovers) std::filesystem::remove(leftover, ec);
}

}  // namespace zyno::atomicFile
