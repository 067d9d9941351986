// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where this application keeps its files for the user. Any thread.

#include <filesystem>

namespace zyno::xdg {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
// Throws zyno::Error when neither can be found.
std::filesystem::path configHome();

// configHome()/zyno-vivador
std::filesystem::path appConfigDir();

}  // namespace zyno::xdg
