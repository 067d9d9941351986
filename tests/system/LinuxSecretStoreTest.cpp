// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/dbus/LinuxSecretStore.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "base/AsioQueue.h"
#include "host/HostController.h"
#include "platform/linux/files/FileSecretStore.h"
#include "system/Keychain.h"
#include "tests/fakes/FakeCursorSource.h"
#include "tests/fakes/FakeDefaultsStore.h"
#include "tests/fakes/FakeDisplays.h"
#include "tests/fakes/FakeEventPoster.h"
#include "tests/fakes/FakeInterfaces.h"
#include "tests/fakes/FakeLoginItem.h"
#include "tests/fakes/FakeNetListener.h"
#include "tests/fakes/FakePasteboard.h"
#include "tests/fakes/FakePowerManager.h"
#include "tests/fakes/FakePrivacyAccess.h"
#include "tests/fakes/FakeScreenCapture.h"
#include "tests/fakes/FakeServiceAdvertiser.h"
#include "tests/fakes/FakeSessionLock.h"
#include "tests/fakes/FakeSystemInfo.h"
#include "tests/fakes/FakeVideoEncoder.h"
#include "tests/fakes/FakeVirtualDisplays.h"
#include "tests/fakes/FakeWakeSignals.h"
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
  // Without `unlock` the daemon opens no keyring, and on a fresh home there
  // is then no login keyring, so no default collection, as under automatic
  // login before any keyring was made.
  void startKeyring(bool unlock = true) {
    std::vector<std::string> argv{"gnome-keyring-daemon", "--foreground", "--components=secrets"};
    if (unlock) argv.push_back("--unlock");
    keyring_ = std::make_unique<test::Child>(argv, std::map<std::string, std::string>{},
                                             unlock ? password : "");
    ASSERT_TRUE(bus_->waitForName("org.freedesktop.secrets", 15)) << keyring_->errors();
  }
  void restartKeyring(bool unlock = true) {
    keyring_.reset();
    ASSERT_TRUE(waitForNoName("org.freedesktop.secrets"));
    startKeyring(unlock);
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

// Under automatic login the login keyring stays locked, or there is none yet:
// storing into it would make the keyring ask for a password, and the call
// would wait for someone to answer. The key waits in the file instead, and
// moves into the keyring once it is open.
struct ClosedKeyringCase {
  const char* name;
  bool keyringExists;  // false: no default collection at all
};

void PrintTo(const ClosedKeyringCase& c, std::ostream* os) { *os << c.name; }

struct ClosedKeyringTest : KeyringTest, testing::WithParamInterface<ClosedKeyringCase> {};

TEST_P(ClosedKeyringTest, ANewKeyWaitsInTheFileAndMovesInOnceTheKeyringOpens) {
  if (GetParam().keyringExists) {
    ASSERT_EQ(lockLoginKeyring(), 0);
  } else {
    restartKeyring(false);
  }
  test::LogCapture logs;
  LinuxSecretStore store(home_.keyFile);
  EXPECT_EQ(Keychain::readItem(store, "pairingKey").status, Keychain::ReadStatus::missing);
  ASSERT_TRUE(Keychain::write(store, "pairingKey", "ABCD-EFGH-JKLM-NPQR"));
  EXPECT_EQ(FileSecretStore(home_.keyFile).read("pairingKey").value,
            bytesOf("ABCD-EFGH-JKLM-NPQR"));
  EXPECT_EQ(itemCount("pairingKey"), 0);
  EXPECT_TRUE(store.settle("pairingKey")) << "still waiting for the keyring";
  EXPECT_EQ(Keychain::read(store, "pairingKey"), "ABCD-EFGH-JKLM-NPQR");
  EXPECT_TRUE(fs::exists(home_.keyFile));

  // The person unlocks the keyring (or makes one): the daemon opens it again
  // with the password.
  restartKeyring();
  EXPECT_FALSE(store.settle("pairingKey"));
  EXPECT_EQ(lookup("pairingKey"), "ABCD-EFGH-JKLM-NPQR");
  EXPECT_EQ(itemCount("pairingKey"), 1);
  EXPECT_FALSE(fs::exists(home_.keyFile)) << "no copy stays behind once the keyring holds it";
  EXPECT_EQ(Keychain::read(store, "pairingKey"), "ABCD-EFGH-JKLM-NPQR");
  EXPECT_TRUE(logs.contains("Zyno: moved the saved key into the Secret Service"));
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("EFGH"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(LinuxSecretStoreTest, ClosedKeyringTest,
                         testing::Values(ClosedKeyringCase{"Locked", true},
                                         ClosedKeyringCase{"Missing", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Secret Service that owns its name but never answers, as a keyring does
// while its prompt waits: its calls are dispatched to a context nobody runs.
class SilentSecretService {
 public:
  explicit SilentSecretService(const std::string& address) : context_(g_main_context_new()) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) return;
    node_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.Secret.Service'>"
        "<method name='OpenSession'/></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation*, gpointer) {},
        nullptr,
        nullptr,
        {}};
    g_main_context_push_thread_default(context_);
    g_dbus_connection_register_object(bus_, "/org/freedesktop/secrets", node_->interfaces[0],
                                      &vtable, nullptr, nullptr, nullptr);
    g_main_context_pop_thread_default(context_);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  ~SilentSecretService() {
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    if (node_) g_dbus_node_info_unref(node_);
    g_main_context_unref(context_);
  }

 private:
  GMainContext* context_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
};

// The bound is real time here (a keyring's own clock): the caller waits one
// bound for a call that does not come back, the calls after it fail at once
// while it is stuck, and nothing is replaced or put aside for a key that may
// be there. Once the stuck call ends, the store is asked again.
TEST_F(KeyringTest, AKeyringThatDoesNotAnswerHoldsTheCallerOnlyForTheBound) {
  keyring_.reset();
  ASSERT_TRUE(waitForNoName("org.freedesktop.secrets"));
  LinuxSecretStore store(home_.keyFile);
  {
    SilentSecretService silent(bus_->address());
    ASSERT_TRUE(bus_->waitForName("org.freedesktop.secrets", 5));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Keychain::readItem(store, "pairingKey").status, Keychain::ReadStatus::unreadable);
    EXPECT_GE(std::chrono::steady_clock::now() - start, LinuxSecretStore::callTimeout);
    EXPECT_FALSE(Keychain::write(store, "pairingKey", "ABCD-EFGH-JKLM-NPQR"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2 * LinuxSecretStore::callTimeout)
        << "the write did not wait for the stuck read";
    EXPECT_FALSE(fs::exists(home_.keyFile));
  }
  // The bus fails the stuck call when the silent owner leaves.
  startKeyring();
  Keychain::ReadStatus status = Keychain::ReadStatus::unreadable;
  for (int i = 0; i < 40 && status == Keychain::ReadStatus::unreadable; ++i) {
    status = Keychain::readItem(store, "pairingKey").status;
    if (status == Keychain::ReadStatus::unreadable) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_EQ(status, Keychain::ReadStatus::missing);
}

// The host on this store, on real threads, the rest of its platform fakes:
// the main queue it asks from is never the thread that waits for the keyring.
struct HostOnKeyring {
  std::shared_ptr<AsioQueue> mainQueue = AsioQueue::create("main");
  std::shared_ptr<AsioQueue> netQueue = AsioQueue::create("zyno.net");
  std::shared_ptr<AsioQueue> captureQueue = AsioQueue::create("zyno.capture");
  std::shared_ptr<ThreadTaskPool> tasks = std::make_shared<ThreadTaskPool>(2);
  test::FakeDefaultsStore defaults;
  test::FakeLoginItem loginItem;
  test::FakeSystemInfo systemInfo{"Studio"};
  test::FakeInterfaces interfaces;
  test::FakePowerManager power;
  test::FakeSessionLock sessionLock;
  test::FakePrivacyAccess privacy;
  test::FakePasteboard pasteboard;
  test::FakeNetListenerFactory listeners{netQueue};
  test::FakeServiceAdvertiser advertiser;
  test::FakeDisplays displays{{{1, Rect{{0, 0}, {1920, 1080}}, Size{1920, 1080}, "Built-in"}}};
  test::FakeScreenCapture capture{{{1, 1920, 1080}}};
  test::FakeVideoEncoderFactory encoders;
  std::shared_ptr<test::FakeEventPoster> events = std::make_shared<test::FakeEventPoster>();
  std::shared_ptr<test::FakeCursorSource> cursor = std::make_shared<test::FakeCursorSource>();
  test::FakeVirtualDisplays virtualDisplays;
  test::FakeWakeSignals wakeSignals;
  std::shared_ptr<HostController> controller;

  template <typename F>
  auto onMain(F&& f) {
    std::packaged_task<decltype(f())()> task(std::forward<F>(f));
    auto result = task.get_future();
    mainQueue->post([&task] { task(); });
    return result.get();
  }
  explicit HostOnKeyring(SecretStore& secrets) {
    HostPlatform platform{mainQueue,       netQueue,   captureQueue, tasks,      defaults,
                          secrets,         loginItem,  systemInfo,   interfaces, power,
                          sessionLock,     privacy,    pasteboard,   listeners,  advertiser,
                          displays,        capture,    encoders,     events,     cursor,
                          virtualDisplays, wakeSignals};
    controller = onMain([&] { return HostController::create(platform); });
  }
  ~HostOnKeyring() {
    onMain([&] {
      controller.reset();
      return true;
    });
    tasks.reset();
    captureQueue->shutdown();
    netQueue->shutdown();
    mainQueue->shutdown();
  }
  // Polls `condition` on the main queue for at most `seconds`.
  template <typename F>
  bool eventually(F condition, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (onMain(condition)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

// A keyring that does not answer at start: the host's main queue serves on
// while the call is out, the host then waits for the key with no listener
// and makes none, and once a keyring answers it gets a key and listens.
TEST_F(KeyringTest, TheHostStartsOnAKeyringThatDoesNotAnswerAndListensOnceOneDoes) {
  keyring_.reset();
  ASSERT_TRUE(waitForNoName("org.freedesktop.secrets"));
  LinuxSecretStore store(home_.keyFile);
  auto silent = std::make_unique<SilentSecretService>(bus_->address());
  ASSERT_TRUE(bus_->waitForName("org.freedesktop.secrets", 5));
  HostOnKeyring host(store);
  // Answered on the main queue while the keyring's call is still out.
  EXPECT_TRUE(host.onMain([&] { return host.controller->pairingKeyPending(); }));
  ASSERT_TRUE(host.eventually([&] { return host.controller->pairingKeyLocked(); }, 10));
  EXPECT_TRUE(host.listeners.listeners().empty());
  EXPECT_FALSE(fs::exists(home_.keyFile)) << "nothing is put aside for a key that may be there";

  silent.reset();
  startKeyring();
  ASSERT_TRUE(host.eventually([&] { return !host.controller->pairingKey().empty(); }, 20));
  const std::string key = host.onMain([&] { return host.controller->pairingKey(); });
  EXPECT_FALSE(host.onMain([&] { return host.controller->pairingKeyLocked(); }));
  EXPECT_EQ(host.listeners.listeners().size(), 1u);
  EXPECT_EQ(lookup("pairingKey"), key);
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
