// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files replaced whole: a reader sees the old content or the new, never a
// mixture, even when the process dies half way. Any thread.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zyno::atomicFile {

// Creates `dir` and its missing parents; `dir` itself gets `mode` when it is
// created. Throws zyno::Error on failure.
void makeDirectory(const std::filesystem::path& dir, mode_t mode);

// Writes `content` to a temporary file beside `file` with `mode`, flushes it to
// disk and renames it over `file`. Throws zyno::Error on failure; `file` is
// then unchanged.
void write(const std::filesystem::path& file, std::string_view content, mode_t mode);

// The whole content, or nothing when the file does not exist. Throws
// zyno::Error when it exists but cannot be read.
std::optional<std::string> read(const std::filesystem::path& file);

// Removes temporaries a crashed writer of `file` left behind: the names
// write() gives them, in `file`'s folder. Failures are ignored.
void removeLeftovers(const std::filesystem::path& file);

}  // namespace zyno::atomicFile
