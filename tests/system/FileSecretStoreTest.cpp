// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/files/FileSecretStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

namespace fs = std::filesystem;
using Status = SecretStore::Status;

// Drives a file-backed secret store against real folders, judging it by the statuses it returns
// and by what is left on disk. Each test makes its own temporary folder, so the tests share no
// state. Where a test prepares files by hand, it does so before making the store or reading from
// it, because construction and reading both act on what they find. modeOf keeps the permission
// bits alone, and a failed stat is recorded as a test failure without stopping the test.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(FileSecretStoreTest, KeepsBytesInAFileOnlyTheUserMayReadOrWrite) {
  test::TempDir dir;
  // Neither folder above the file exists yet, so the first add has to create them before it can
  // save.
  fs::path file = dir.path() / "config" / "zyno-vivador" / "secrets.json";
  FileSecretStore store(file);
  EXPECT_EQ(store.read("pairingKey").status, Status::notFound);
  EXPECT_EQ(store.update("pairingKey", bytesOf("A")), Status::notFound);
  EXPECT_FALSE(fs::exists(file)) << "a failed update writes nothing";

  // A zero byte and bytes that are not UTF-8 show that a value is kept as raw bytes, neither cut
  // at the zero nor treated as text.
  Bytes odd = {0x00, 0xff, 0x41, 0xc3};
  ASSERT_TRUE(store.add("pairingKey", odd));
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
  // A second store object has to load the file, so this compares what was saved, not what the
  // first object may remember.
  EXPECT_EQ(FileSecretStore(file).read("pairingKey"), (SecretStore::Lookup{Status::ok, odd}));

  ASSERT_TRUE(store.add("other", bytesOf("B")));
  EXPECT_EQ(store.update("pairingKey", bytesOf("ABCD-EFGH-JKLM-NPQR")), Status::ok);
  EXPECT_EQ(store.read("pairingKey").value, bytesOf("ABCD-EFGH-JKLM-NPQR"));
  store.remove("pairingKey");
  EXPECT_EQ(store.read("pairingKey").status, Status::notFound);
  EXPECT_EQ(store.read("other").value, bytesOf("B"));
  store.remove("other");
  EXPECT_FALSE(fs::exists(file)) << "the file goes with its last key";
}

TEST(FileSecretStoreTest, WidenedPermissionsAreNarrowedAgain) {
  test::TempDir dir;
  fs::path file = dir.path() / "secrets.json";
  FileSecretStore store(file);
  ASSERT_TRUE(store.add("pairingKey", bytesOf("K")));
  ::chmod(file.c_str(), 0644);
  // Nothing is written after the chmod, so the read itself must bring the mode back to 0600.
  EXPECT_EQ(store.read("pairingKey").status, Status::ok);
  EXPECT_EQ(modeOf(file), 0600u);
}

TEST(FileSecretStoreTest, ADamagedFileCountsAsNoKeySoANewOneReplacesIt) {
  test::TempDir dir;
  fs::path file = dir.path() / "secrets.json";
  std::ofstream(file) << "{\"pairingKey\": \"41";
  test::LogCapture logs;
  FileSecretStore store(file);
  EXPECT_EQ(store.read("pairingKey").status, Status::notFound);
  EXPECT_TRUE(logs.contains("Zyno: the key file is damaged: " + file.string()));
  EXPECT_TRUE(store.add("pairingKey", bytesOf("K")));
  EXPECT_EQ(store.read("pairingKey").value, bytesOf("K"));
}

// A save that died between writing its temporary file and renaming it left a
// key under a hidden name; the next start removes it and nothing else.
TEST(FileSecretStoreTest, TemporariesOfACrashedSaveGoWhenTheStoreIsMade) {
  test::TempDir dir;
  fs::path file = dir.path() / "secrets.json";
  // Values are stored as two hex digits per byte: 41 42 43 44 2d 45 46 47 48 reads back as
  // ABCD-EFGH.
  const char* key = "{\n  \"pairingKey\": \"414243442d45464748\"\n}\n";
  std::ofstream(file) << key;
  const std::vector<std::string> leftovers = {".secrets.json.tmp-a1B2c3", ".secrets.json.tmp-"};
  // Near misses that must stay: no leading dot, another file's temporary, no ".tmp-" after the
  // name, and an unrelated file.
  const std::vector<std::string> others = {"secrets.json.tmp-a1B2c3", ".defaults.json.tmp-x9Y8z7",
                                           ".secrets.jsonx", "notes"};
  for (const auto& name : leftovers) std::ofstream(dir.path() / name) << key;
  for (const auto& name : others) std::ofstream(dir.path() / name) << "keep";

  FileSecretStore store(file);
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  for (const auto& name : others) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
  EXPECT_EQ(store.read("pairingKey").value, bytesOf("ABCD-EFGH"));
}

TEST(FileSecretStoreTest, AnUnreadableFileIsAFailureNotAMissingKey) {
  // A folder in the file's place cannot be read, even by root.
  test::TempDir dir;
  fs::path file = dir.path() / "secrets.json";
  fs::create_directory(file);
  FileSecretStore store(file);
  EXPECT_EQ(store.read("pairingKey").status, Status::failed);
  // The answer must not be notFound, which would invite a caller to add a new key where one may
  // still exist.
  EXPECT_EQ(store.update("pairingKey", bytesOf("N")), Status::failed);
  EXPECT_FALSE(store.add("pairingKey", bytesOf("N")));
}

}  // namespace
}  // namespace zyno
