// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/files/XdgLoginItem.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include "base/Error.h"
#include "platform/linux/files/AtomicFile.h"
#include "platform/linux/files/XdgPaths.h"

namespace zyno {

XdgLoginItem::XdgLoginItem(std::filesystem::path program, std::filesystem::path autostartDir)
    : program_(std::move(program)), dir_(std::move(autostartDir)) {}

XdgLoginItem XdgLoginItem::forThisProgram() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return XdgLoginItem(ec ? std::filesystem::path() : self, xdg::configHome() / "autostart");
}

std::filesystem::path XdgLoginItem::entryFile() const { return dir_ / "zyno-vivador.desktop"; }

std::string XdgLoginItem::execValue(const std::string& program) {
  // Two layers: the Exec rules quote the argument and escape " ` $ \ inside
  // the quotes, and a literal % is doubled; then the string-value rules of the
  // entry file escape every backslash once more.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

bool XdgLoginItem::enabled() {
  std::optional<std::string> text;
  try {
    text = atomicFile::read(entryFile());
  } catch (const Error&) {
    return false;
  }
  if (!text) return false;
  // An entry the user switched off in their desktop's settings stays in place
  // with Hidden=true or X-GNOME-Autostart-enabled=false.
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

void XdgLoginItem::registerItem() {
  if (program_.empty() || !program_.is_absolute()) {
    throw Error("loginItem", 1, "the path of the running program is unknown");
  }
  std::string path = program_.string();
  for (char c : path) {
    if (c == '\n' || c == '\r')
      throw Error("loginItem", 2, "the program's path holds a line break");
  }
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Zyno Vivador\n"
      "Exec=" +
      execValue(path) +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  atomicFile::makeDirectory(dir_, 0755);
  atomicFile::write(entryFile(), entry, 0644);
}

void XdgLoginItem::unregisterItem() {
  std::error_code ec;
  std::filesystem::remove(entryFile(), ec);
  if (ec) {
    throw Error("loginItem", ec.value(),
                "cannot remove " + entryFile().string() + ": " + ec.message());
  }
}

}  // namespace zyno
