// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/files/JsonDefaultsStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/Error.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Checks a JSON settings store against real files: what a later store reads back, how a write
// replaces the file, and what a killed writer leaves behind. A store can answer from memory even
// when its save failed, so the tests confirm saved values through a second store or by parsing the
// file's own bytes. slurp supplies those bytes unchanged, and gives an empty string when the file
// cannot be opened.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(JsonDefaultsStoreTest, ValuesSurviveANewStoreAndWrongTypesReadAsAbsent) {
  TempDir dir;
  fs::path file = dir.path() / "zyno-vivador" / "defaults.json";
  {
    // This store is destroyed before the next one is made, so the values checked below have to
    // come from the file.
    JsonDefaultsStore store(file);
    EXPECT_EQ(store.string("hostID"), std::nullopt);
    store.setString("hostID", "A-B");
    store.setBoolean("virtualDisplay", true);
    store.setString("keepAvailable", "yes");
  }
  JsonDefaultsStore store(file);
  EXPECT_EQ(store.string("hostID"), "A-B");
  EXPECT_EQ(store.boolean("virtualDisplay"), true);
  EXPECT_EQ(store.boolean("keepAvailable"), std::nullopt) << "a string is not a boolean";
  EXPECT_EQ(store.string("virtualDisplay"), std::nullopt);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
}

TEST(JsonDefaultsStoreTest, EveryWriteReplacesTheFileWholeAndLeavesNoTemporary) {
  TempDir dir;
  fs::path file = dir.path() / "defaults.json";
  JsonDefaultsStore store(file);
  store.setBoolean("didOnboard", false);
  // A reader that opened the old file keeps reading the old content.
  std::ifstream oldReader(file);
  // The inode number is taken while oldReader still holds the old file open. That keeps the old
  // inode in use, so the replacement cannot be given the same number and the comparison below is
  // meaningful.
  ino_t before = fs::status(file).type() == fs::file_type::regular ? [&] {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return st.st_ino;
  }() : 0;
  store.setBoolean("didOnboard", true);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, before) << "replaced by rename, not rewritten in place";
  std::string old((std::istreambuf_iterator<char>(oldReader)), {});
  EXPECT_EQ(nlohmann::json::parse(old)["didOnboard"], false);
  EXPECT_EQ(nlohmann::json::parse(slurp(file))["didOnboard"], true);
  // The folder should hold defaults.json alone; a temporary left behind would make the count 2.
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(JsonDefaultsStoreTest, ADamagedFileReadsEmptyAndIsReplacedAtTheNextWrite) {
  TempDir dir;
  fs::path file = dir.path() / "defaults.json";
  // In turn: JSON cut off inside a string, valid JSON that is not an object, an empty file, and
  // bytes that are not UTF-8.
  for (std::string damaged : {"{\"hostID\": \"ab", "[1,2]", "", "\xff\xfe"}) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
    test::LogCapture logs;
    JsonDefaultsStore store(file);
    EXPECT_EQ(store.string("hostID"), std::nullopt);
    store.setString("hostID", "X");
    EXPECT_EQ(JsonDefaultsStore(file).string("hostID"), "X");
  }
}

TEST(JsonDefaultsStoreTest, AFailedWriteThrowsWhenTheFolderCannotBeMade) {
  TempDir dir;
  // A regular file in the folder's place makes creation fail even for root, which a permission bit
  // would not.
  std::ofstream(dir.path() / "blocker") << "a file where the folder should be";
  JsonDefaultsStore store(dir.path() / "blocker" / "zyno-vivador" / "defaults.json");
  EXPECT_THROW(store.setBoolean("didOnboard", true), Error);
  // The value is kept in memory although saving it threw.
  EXPECT_EQ(store.boolean("didOnboard"), true);
}

// A writer killed at any moment leaves either the previous good file or the new
// one, never a partial file; and the leftover temporary does not matter.
TEST(JsonDefaultsStoreTest, TheFileSurvivesACrashBetweenAndDuringWrites) {
  TempDir dir;
  fs::path file = dir.path() / "defaults.json";
  // A good file exists before the first fork, so a child killed before it writes anything still
  // leaves one to parse.
  JsonDefaultsStore(file).setString("counter", "0");
  const std::string padding(20000, 'p');  // long writes, so kills land mid-write
  // The wait before the kill grows each round, from 3000 microseconds in round 0 to 3000 + 7 *
  // 1500 = 13500 in round 7, to hit different moments of the writing.
  for (int round = 0; round < 8; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      JsonDefaultsStore store(file);
      // The loop has no end condition: the child keeps writing until it is killed and does not run
      // on into the parent's checks.
      for (int i = 1;; ++i) {
        store.setString("padding", padding);
        store.setString("counter", std::to_string(i));
      }
    }
    ::usleep(static_cast<useconds_t>(3000 + round * 1500));
    ::kill(pid, SIGKILL);
    // Reaping the child first ensures that it is no longer writing when the file is read.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object, so
    // the assertion below can name the round.
    auto parsed = nlohmann::json::parse(slurp(file), nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << "round " << round;
    ASSERT_TRUE(parsed["counter"].is_string());
    JsonDefaultsStore reopened(file);
    EXPECT_TRUE(reopened.string("counter").has_value());
  }
  // A half-written temporary from a crash never replaces the good file.
  std::ofstream(dir.path() / ".defaults.json.tmp-abc123") << "{\"counter\": \"9";
  JsonDefaultsStore reopened(file);
  EXPECT_TRUE(reopened.string("counter").has_value());
  EXPECT_FALSE(fs::exists(dir.path() / ".defaults.json.tmp-abc123")) << "leftovers are cleared";
}

}  // namespace
}  // namespace zyno
