// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ProcessTree.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zyno::test {

namespace {

// Reads process details from the stat files under /proc. eachProcess walks the numeric folders,
// fills a Stat through readStat and hands it to the visitor, which returns false to end the walk.
// childNamed and childrenOf filter by parent that way, while running reads just the folder of its
// own pid.
struct Stat {
  pid_t pid = 0;
  std::string command;
  char state = 0;
  pid_t ppid = 0;
};

// "pid (command) state ppid ...": the command may itself hold spaces or parentheses.
bool readStat(const std::filesystem::path& folder, Stat* out) {
  std::ifstream stat(folder / "stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  // Skips the closing parenthesis and the space after it. In "12 (a) b) S 1" the last parenthesis
  // counts, so the command is "a) b" and the rest starts at S.
  std::istringstream rest(line.substr(close + 2));
  rest >> out->state >> out->ppid;
  out->command = line.substr(open + 1, close - open - 1);
  out->pid = std::stoi(line.substr(0, open));
  return true;
}

template <typename Visit>
void eachProcess(Visit visit) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    Stat stat;
    // A folder whose stat cannot be read, as when its process has just ended, is passed over.
    if (readStat(entry.path(), &stat) && !visit(stat)) return;
  }
}

}  // namespace

pid_t childNamed(pid_t parent, const std::string& name) {
  pid_t found = 0;
  eachProcess([&](const Stat& s) {
    if (s.ppid == parent && s.command == name) found = s.pid;
    return found == 0;
  });
  return found;
}

std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  eachProcess([&](const Stat& s) {
    if (s.ppid == parent) children.push_back(s.pid);
    return true;
  });
  return children;
}

bool running(pid_t pid) {
  Stat stat;
  if (!readStat("/proc/" + std::to_string(pid), &stat)) return false;
  return stat.state != 'Z' && stat.state != 'X';
}

}  // namespace zyno::test
