// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers for tests: temporary folders, child processes, captured log lines.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/Log.h"

namespace zyno::test {

// A fresh folder under $TMPDIR, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A child process with its standard output and error captured to files.
// The destructor kills it (by process id) if it is still running.
class Child {
 public:
  // argv[0] is looked up on PATH. env entries are added to (or replace) ours.
  explicit Child(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
                 std::string stdinText = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Waits up to `timeoutSeconds`; returns the exit code, 128 + signal when
  // killed by one, or -1 on time-out (the child is then still running).
  int wait(double timeoutSeconds);
  bool running();
  void kill(int signal);
  std::string output() const;  // standard output so far
  std::string errors() const;  // standard error so far

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  TempDir dir_;
};

// Runs a command to completion (timeout in seconds); returns its exit code.
int run(std::vector<std::string> argv, std::string* output = nullptr, double timeoutSeconds = 30,
        std::map<std::string, std::string> env = {});

// Collects log lines while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  LogSink previous_;
};

// The project's source folder and this build's folder.
std::filesystem::path sourceDir();
std::filesystem::path binaryDir();

}  // namespace zyno::test
