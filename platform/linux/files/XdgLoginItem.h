// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Starting at login through an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/zyno-vivador.desktop. Main thread only.

#include <filesystem>
#include <string>

#include "platform/LoginItem.h"

namespace zyno {

class XdgLoginItem : public LoginItem {
 public:
  // `program`: the absolute path to start; `autostartDir`: where the entry
  // lives.
  XdgLoginItem(std::filesystem::path program, std::filesystem::path autostartDir);
  // The running program, in the user's autostart folder.
  static XdgLoginItem forThisProgram();

  bool enabled() override;
  void registerItem() override;
  void unregisterItem() override;

  std::filesystem::path entryFile() const;
  // The Exec value that starts `program` with no arguments, quoted and
  // escaped for a desktop entry. Exposed for tests.
  static std::string execValue(const std::string& program);

 private:
  std::filesystem::path program_;
  std::filesystem::path dir_;
};

}  // namespace zyno
