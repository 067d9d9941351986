// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/dbus/LinuxSecretStore.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/linux/files/FileSecretStore.h"
#include "system/Keychain.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

namespace fs = std::filesystem;
using test::PrivateBus;
using test::ScopedEnv;

constexpr const char* password = "zyno-test-password";

// A home of the test's own, so nothing reaches the user's keyrings or files.
struct PrivateHome {
  test::TempDir dir;
  fs::path runtime = dir.path() / "run";
  fs::path keyFile = dir.path() / "config" / "zyno-vivador" / "secrets.json";
  ScopedEnv home{"HOME", dir.path().string()};
  ScopedEnv data{"XDG_DATA_HOME", (dir.path() / "data").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").string()};
  ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.string()};
  ScopedEnv display{"DISPLAY", std::nullopt};
  ScopedEnv system{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir.path() / "none").string()};
  PrivateHome() { fs::create_directories(runtime), fs::permissions(runtime, fs::perms::owner_all); }
};

// GLib shares one connection per bus in a process and, by default, exits the
// process when that bus goes away. A test holds the shared connection to its
// private bus with that switched off; when the bus is gone, forget() drops
// every reference (ours, libsecret's, and those of close notifications pending
// on the default main context, which the host's event loop would run), so the
// next test connects to its own bus.
class SharedBus {
 public:
  SharedBus() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    if (bus_) g_dbus_connection_set_exit_on_close(bus_, FALSE);
  }
  ~SharedBus() { forget(); }
  void forget() {
    secret_service_disconnect();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (bus_) g_object_unref(bus_);
    bus_ = nullptr;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

 private:
  GDBusConnection* bus_;
};

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<PrivateBus>(PrivateBus::Type::session);
    sessionEnv_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    shared_ = std::make_unique<SharedBus>();
    startKeyring();
  }
  void TearDown() override {
    keyring_.reset();
    bus_.reset();
    shared_.reset();
  }
  // gnome-keyring creates the login keyring with this password, or opens the
  // saved one with it.
  void startKeyring() {
    keyring_ = std::make_unique<test::Child>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                                 "--components=secrets"},
        std::map<std::string, std::string>{}, password);
    ASSERT_TRUE(bus_->waitForName("org.freedesktop.secrets", 15)) << keyring_->errors();
  }
  void restartKeyring() {
    keyring_.reset();
    ASSERT_TRUE(waitForNoName("org.freedesktop.secrets"));
    startKeyring();
  }
  bool waitForNoName(const std::string& name) {
    for (int i = 0; i < 200; ++i) {
      std::string out;
      bus_->busctl({"call", "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "NameHasOwner", "s", name},
                   &out);
      if (out.find("b false") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  // An independent reader of the keyring: how many items hold `account`.
  int itemCount(const std::string& account) {
    std::string out;
    test::run({"secret-tool", "search", "--all", "service", LinuxSecretStore::serviceName,
               "account", account},
              &out);
    int n = 0;
    for (size_t at = out.find("\n[/"); at != std::string::npos; at = out.find("\n[/", at + 1)) ++n;
    if (out.starts_with("[/")) ++n;
    return n;
  }
  std::string lookup(const std::string& account) {
    std::string out;
    test::run(
        {"secret-tool", "lookup", "service", LinuxSecretStore::serviceName, "account", account},
        &out);
    return out;
  }
  int lockLoginKeyring() {
    std::string out;
    int rc = test::run(
        {"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
         "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
         "['/org/freedesktop/secrets/collection/login']"},
        &out);
    EXPECT_EQ(rc, 0) << out;
    return rc;
  }

  PrivateHome home_;
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<ScopedEnv> sessionEnv_;
  std::unique_ptr<SharedBus> shared_;
  std::unique_ptr<test::Child> keyring_;
};

TEST_F(KeyringTest, WritesUpdateOneItemThatReadsBackByteForByte) {
  test::LogCapture logs;
  LinuxSecretStore store(home_.keyFile);
  EXPECT_EQ(Keychain::readItem(store, "pairingKey").status, Keychain::ReadStatus::missing);
  ASSERT_TRUE(Keychain::write(store, "pairingKey", "ABCD-EFGH-JKLM-NPQR"));
  EXPECT_EQ(Keychain::read(store, "pairingKey"), "ABCD-EFGH-JKLM-NPQR");
  ASSERT_TRUE(Keychain::write(store, "pairingKey", "WXYZ-EFGH-JKLM-NPQR"));
  EXPECT_EQ(itemCount("pairingKey"), 1);
  EXPECT_EQ(lookup("pairingKey"), "WXYZ-EFGH-JKLM-NPQR");
  EXPECT_EQ(Keychain::read(store, "pairingKey"), "WXYZ-EFGH-JKLM-NPQR");

  ASSERT_TRUE(Keychain::write(store, "other", "X"));
  Keychain::deleteItem(store, "other");
  Keychain::deleteItem(store, "never-saved");
  EXPECT_EQ(itemCount("other"), 0);
  EXPECT_EQ(Keychain::read(store, "pairingKey"), "WXYZ-EFGH-JKLM-NPQR");

  EXPECT_FALSE(fs::exists(home_.keyFile));
  EXPECT_TRUE(logs.contains("Zyno: keys are kept in the Secret Service"));
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("EFGH"), std::string::npos) << line;
}

TEST_F(KeyringTest, AKeyLeftInTheFileMovesIntoTheSecretService) {
  ASSERT_TRUE(FileSecretStore(home_.keyFile).add("pairingKey", bytesOf("ABCD-EFGH-JKLM-NPQR")));
  LinuxSecretStore store(home_.keyFile);
  EXPECT_EQ(Keychain::read(store, "pairingKey"), "ABCD-EFGH-JKLM-NPQR");
  EXPECT_EQ(lookup("pairingKey"), "ABCD-EFGH-JKLM-NPQR");
  EXPECT_FALSE(fs::exists(home_.keyFile)) << "no copy of the key stays behind in the file";
  EXPECT_EQ(Keychain::read(store, "pairingKey"), "ABCD-EFGH-JKLM-NPQR");
}

// A run without a Secret Service saved a key of its own in the file, and a
// crash left a temporary file of another save: once the keyring answers, the
// key it holds is the only copy, and a new key it takes leaves none either.
TEST_F(KeyringTest, NoCopyOfAKeyTheKeyringHoldsStaysInFiles) {
  {
    LinuxSecretStore store(home_.keyFile);
    ASSERT_TRUE(Keychain::write(store, "pairingKey", "ABCD-EFGH-JKLM-NPQR"));
  }
  ASSERT_TRUE(FileSecretStore(home_.keyFile).add("pairingKey", bytesOf("FILE-EFGH-JKLM-NPQR")));
  const fs::path leftover = home_.keyFile.parent_path() / ".secrets.json.tmp-Q1w2E3";
  std::ofstream(leftover) << "{\"pairingKey\": \"46494c45\"}";

  test::LogCapture logs;
  LinuxSecretStore store(home_.keyFile);
  EXPECT_FALSE(fs::exists(leftover)) << "temporaries go at start";
  EXPECT_EQ(Keychain::read(store, "pairingKey"), "ABCD-EFGH-JKLM-NPQR");
  EXPECT_FALSE(fs::exists(home_.keyFile)) << "the file's copy went with the keyring's answer";
  EXPECT_TRUE(logs.contains("Zyno: removed a stale copy of a key from " + home_.keyFile.string()));

  ASSERT_TRUE(FileSecretStore(home_.keyFile).add("pairingKey", bytesOf("FILE-EFGH-JKLM-NPQR")));
  ASSERT_TRUE(Keychain::write(store, "pairingKey", "WXYZ-EFGH-JKLM-NPQR"));
  EXPECT_EQ(lookup("pairingKey"), "WXYZ-EFGH-JKLM-NPQR");
  EXPECT_FALSE(fs::exists(home_.keyFile)) << "the file's copy went with the keyring's update";
  EXPECT_EQ(itemCount("pairingKey"), 1);
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("EFGH"), std::string::npos) << line;
}

TEST_F(KeyringTest, ALockedKeyringIsUnreadableAndItsKeyIsNeverReplaced) {
  LinuxSecretStore store(home_.keyFile);
  ASSERT_TRUE(Keychain::write(store, "pairingKey", "ABCD-EFGH-JKLM-NPQR"));
  ASSERT_EQ(lockLoginKeyring(), 0);

  EXPECT_EQ(Keychain::readItem(store, "pairingKey").status, Keychain::ReadStatus::unreadable);
  EXPECT_FALSE(Keychain::write(store, "pairingKey", "NEWK-EFGH-JKLM-NPQR"));
  EXPECT_FALSE(fs::exists(home_.keyFile)) << "a locked keyring is no reason to use the file";

  EXPECT_EQ(itemCount("pairingKey"), 1) << "no second item beside the locked one";

  // The saved keyring, opened again with the password, still holds the old key;
  // the store also finds its way to the restarted daemon.
  restartKeyring();
  EXPECT_EQ(lookup("pairingKey"), "ABCD-EFGH-JKLM-NPQR");
  EXPECT_EQ(Keychain::read(store, "pairingKey"), "ABCD-EFGH-JKLM-NPQR");
}

TEST(LinuxSecretStoreTest, WithoutASessionBusKeysGoToAUserOnlyFile) {
  PrivateHome home;
  ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  test::LogCapture logs;
  LinuxSecretStore store(home.keyFile);
  ASSERT_TRUE(Keychain::write(store, "pairingKey", "ABCD-EFGH-JKLM-NPQR"));
  EXPECT_EQ(Keychain::read(store, "pairingKey"), "ABCD-EFGH-JKLM-NPQR");
  struct stat st {};
  ASSERT_EQ(::stat(home.keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(logs.contains("Zyno: no Secret Service; keys are kept in " + home.keyFile.string()));
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("EFGH"), std::string::npos) << line;
}

TEST(LinuxSecretStoreTest, ABusWithNoProviderMeansTheFile) {
  PrivateHome home;
  PrivateBus bus(PrivateBus::Type::session);
  ScopedEnv sessionEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());
  SharedBus shared;
  LinuxSecretStore store(home.keyFile);
  ASSERT_TRUE(Keychain::write(store, "pairingKey", "K"));
  EXPECT_TRUE(fs::exists(home.keyFile));
  EXPECT_EQ(Keychain::read(store, "pairingKey"), "K");
  bus.stop();
  shared.forget();
}

// A provider that is registered but fails to start is a Secret Service that
// does not answer: reads fail and nothing goes to the file.
TEST(LinuxSecretStoreTest, AProviderThatDoesNotAnswerIsAFailureNotAMissingService) {
  PrivateHome home;
  fs::path services = home.dir.path() / "services";
  fs::create_directories(services);
  std::ofstream(services / "org.freedesktop.secrets.service")
      << "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/false\n";
  PrivateBus bus(PrivateBus::Type::session, services);
  ScopedEnv sessionEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());
  SharedBus shared;
  LinuxSecretStore store(home.keyFile);
  EXPECT_EQ(Keychain::readItem(store, "pairingKey").status, Keychain::ReadStatus::unreadable);
  EXPECT_FALSE(Keychain::write(store, "pairingKey", "K"));
  EXPECT_FALSE(fs::exists(home.keyFile));
  bus.stop();
  shared.forget();
}

}  // namespace
}  // namespace zyno
