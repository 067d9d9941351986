// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/files/LinuxSystemInfo.h"

#include <unistd.h>

#include <array>
#include <sstream>

#include "platform/linux/files/AtomicFile.h"

namespace zyno {

namespace {

// One shell-style value: unquoted, 'single' or "double" quoted parts, with
// backslash escapes outside single quotes.
std::string unquote(const std::string& raw) {
  // Example: "Lab's \"PC\"" # note, outer quotes included, gives Lab's "PC". The apostrophe is
  // plain text inside double quotes, the backslashes drop out, and the # after a space ends the
  // value.
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else out += c;
    } else if (c == '\\' && i + 1 < raw.size()) {
      out += raw[++i];
    } else if (quote == '"') {
      if (c == '"') quote = 0;
      else out += c;
    } else if (c == '\'' || c == '"') {
      // Opens a quoted part without ending the value, so a"b c"d gives ab cd.
      quote = c;
    } else if (c == '#' && (i == 0 || raw[i - 1] == ' ')) {
      break;
    } else {
      out += c;
    }
  }
  // Drops blanks left before a comment and the carriage return of a CRLF line.
  size_t end = out.find_last_not_of(" \t\r");
  return end == std::string::npos ? std::string() : out.substr(0, end + 1);
}

}  // namespace

std::string LinuxSystemInfo::prettyHostname(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  std::string found;
  // The loop runs to the end, so the last assignment wins, as in a shell; a later empty one clears
  // an earlier name.
  while (std::getline(lines, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    // Matches only directly after the indentation, with no space before the equals sign.
    if (line.compare(start, key.size(), key) != 0) continue;
    found = unquote(line.substr(start + key.size()));
  }
  return found;
}

std::string LinuxSystemInfo::chooseName(const std::string& machineInfoText,
                                        const std::string& hostName) {
  std::string pretty = prettyHostname(machineInfoText);
  if (!pretty.empty()) return pretty;
  if (!hostName.empty()) return hostName;
  return "Computer";
}

std::string LinuxSystemInfo::computerName() {
  std::string text;
  try {
    text = atomicFile::read(machineInfo_).value_or("");
  } catch (...) {
    // An unreadable file is the same as none.
  }
  std::array<char, 256> host{};
  // The last byte is kept out of reach and stays zero, so the name is terminated even if cut
  // short. On failure the empty name makes chooseName() fall back to "Computer" unless a pretty
  // name exists.
  if (gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
  return chooseName(text, host.data());
}

}  // namespace zyno
