// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace zyno::test {
namespace fs = std::filesystem;

// Gives tests a throwaway folder, child processes whose streams are files in such a folder, and a
// record of log lines. Since a child writes straight to files, nobody has to drain a pipe and its
// output can be read while it runs or after it ended. What is known of a child's life comes from
// wait(), which reaps it once and keeps the status. A log capture stands in for the previous sink
// until it is destroyed, so nested captures must end in reverse order.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zyno-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

namespace {
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

Child::Child(std::vector<std::string> argv, std::map<std::string, std::string> env,
             std::string stdinText) {
  const std::string out = (dir_.path() / "stdout").string();
  const std::string err = (dir_.path() / "stderr").string();
  const std::string in = (dir_.path() / "stdin").string();
  { std::ofstream(in, std::ios::binary) << stdinText; }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto name = entry.substr(0, entry.find('='));
    // An inherited entry that env names is left out, so the child sees one value: with HOME in
    // env, our HOME is skipped and only the new one is appended below.
    if (!env.count(name)) envText.push_back(entry);
  }
  for (auto& [k, v] : env) envText.push_back(k + "=" + v);
  // Pointers are taken only once envText is complete, as growing it could move the strings.
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t owner = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A test that crashes or times out must not leave its children behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after the prctl; one that died before it
    // shows up here as a changed parent id.
    if (::getppid() != owner) ::_exit(127);
    int i = ::open(in.c_str(), O_RDONLY);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(i, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::setpgid(0, 0);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
}

// Runs before dir_ is removed, so the child is stopped while its files still exist. The wait after
// SIGKILL reaps it.
Child::~Child() {
  if (running()) {
    kill(SIGTERM);
    if (wait(3) < 0) {
      kill(SIGKILL);
      wait(3);
    }
  }
}

int Child::wait(double timeoutSeconds) {
  // A reaped child cannot be waited for again, so later calls get the kept status.
  if (status_ >= 0) return status_;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // Checked after waitpid, so a time-out of 0 still polls once; running() relies on that.
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Child::running() { return status_ < 0 && wait(0) < 0; }

void Child::kill(int signal) {
  // Once the child is reaped its id may belong to another process, so no signal is sent then.
  if (status_ < 0) ::kill(pid_, signal);
}

std::string Child::output() const { return readFile(dir_.path() / "stdout"); }
std::string Child::errors() const { return readFile(dir_.path() / "stderr"); }

int run(std::vector<std::string> argv, std::string* output, double timeoutSeconds,
        std::map<std::string, std::string> env) {
  Child child(std::move(argv), std::move(env));
  int code = child.wait(timeoutSeconds);
  // Standard error follows all of standard output, not interleaved. After a time-out the code is
  // -1 and Child's destructor ends the process.
  if (output) *output = child.output() + child.errors();
  return code;
}

LogCapture::LogCapture() {
  previous_ = setLogSink([this](std::string_view line) {
    // The line is copied under the lock, as it is only a view and readers may be on another
    // thread.
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  });
}

LogCapture::~LogCapture() { setLogSink(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool LogCapture::contains(const std::string& text) const {
  std::lock_guard lock(mutex_);
  for (auto& l : lines_) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

fs::path sourceDir() { return ZYNO_SOURCE_DIR; }

fs::path binaryDir() { return ZYNO_BINARY_DIR; }

}  // namespace zyno::test
