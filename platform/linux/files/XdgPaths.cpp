// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/files/XdgPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/Error.h"

namespace zyno::xdg {

std::filesystem::path configHome() {
  // The desktop base-directory rules say a relative value is to be ignored.
  if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && v[0] == '/') return v;
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return std::filesystem::path(home) / ".config";
  }
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    return std::filesystem::path(pw->pw_dir) / ".config";
  }
  throw Error("xdg", 1, "no home folder to keep settings in");
}

std::filesystem::path appConfigDir() { return configHome() / "zyno-vivador"; }

}  // namespace zyno::xdg
