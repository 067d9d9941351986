// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/dbus/AvahiServiceAdvertiser.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/support/AvahiSandbox.h"

namespace zyno {
namespace {

using test::BrowsedService;

// Sets DBUS_SYSTEM_BUS_ADDRESS for this process while it lives.
class SystemBusAddress {
 public:
  explicit SystemBusAddress(const std::string& address) {
    // The old value is copied into a string before setenv, which may invalidate the pointer getenv
    // returned.
    if (const char* old = getenv("DBUS_SYSTEM_BUS_ADDRESS")) saved_ = old;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SystemBusAddress() {
    if (saved_) {
      setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_->c_str(), 1);
    } else {
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }

 private:
  // Empty when the variable was not set, so the destructor unsets it again instead of leaving it
  // set to an empty string.
  std::optional<std::string> saved_;
};

const ServiceRecord record{"Zyno Test Host",
                           "_zyno._tcp",
                           47999,
                           {{"id", "6F1C2D3E-0A1B-4C5D-8E9F-A0B1C2D3E4F5"}, {"v", "1"}}};

class AvahiServiceAdvertiserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from here before the bus is started, and the test body does not run. The
    // daemon is left to each test, since some need it absent at first.
    if (!sandbox.skipReason().empty()) GTEST_SKIP() << sandbox.skipReason();
    sandbox.startBus();
    bus = std::make_unique<SystemBusAddress>(sandbox.busAddress());
  }

  // Browses until `match` holds for the list (services appear and go
  // asynchronously); returns the last list seen.
  template <class Pred>
  std::vector<BrowsedService> browseUntil(Pred match) {
    std::vector<BrowsedService> seen;
    // Gives up after 30 tries, about 6 s of pauses plus the browsing itself. The list returned
    // then does not satisfy `match`, so callers check it again.
    for (int i = 0; i < 30; ++i) {
      seen = sandbox.browse("_zyno._tcp");
      if (match(seen)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return seen;
  }
  // The pointer leads into `list` and is good only until that list is reassigned or destroyed.
  static const BrowsedService* find(const std::vector<BrowsedService>& list,
                                    const std::string& name) {
    auto it = std::find_if(list.begin(), list.end(), [&](auto& s) { return s.name == name; });
    return it == list.end() ? nullptr : &*it;
  }
  static void expectRecord(const BrowsedService* s, const std::string& name, int port) {
    // Ends only this helper, not the calling test, and keeps the lines below from reading through
    // null.
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(s->name, name);
    EXPECT_EQ(s->type, "_zyno._tcp");
    EXPECT_EQ(s->port, port);
    // Sorted in a copy so that the order in which the TXT entries arrive does not matter.
    std::vector<std::string> txt = s->txt;
    std::sort(txt.begin(), txt.end());
    EXPECT_EQ(txt, (std::vector<std::string>{"id=6F1C2D3E-0A1B-4C5D-8E9F-A0B1C2D3E4F5", "v=1"}));
  }

  test::AvahiSandbox sandbox;
  // Declared after the sandbox and so destroyed before it: the variable is restored while the
  // sandbox still exists.
  std::unique_ptr<SystemBusAddress> bus;
};

TEST_F(AvahiServiceAdvertiserTest, PublishesReplacesAndWithdrawsTheRecord) {
  sandbox.startDaemon();
  test::LogCapture logs;
  auto advertiser = AvahiServiceAdvertiser::create();
  advertiser->publish(record);
  auto seen = browseUntil([&](auto& list) { return find(list, record.name) != nullptr; });
  expectRecord(find(seen, record.name), record.name, 47999);

  ServiceRecord moved = record;
  moved.port = 48123;
  advertiser->publish(moved);
  // Asking for a single entry as well as the new port waits out the moment when the old record is
  // still listed.
  seen = browseUntil([&](auto& list) {
    auto* s = find(list, record.name);
    return s && s->port == 48123 && list.size() == 1;
  });
  EXPECT_EQ(seen.size(), 1u);
  expectRecord(find(seen, record.name), record.name, 48123);

  advertiser->withdraw();
  seen = browseUntil([&](auto& list) { return list.empty(); });
  EXPECT_TRUE(seen.empty());
  // Withdrawing with nothing published must be harmless and, as the next check shows, log nothing.
  advertiser->withdraw();
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(AvahiServiceAdvertiserTest, ANameAlreadyTakenGetsTheAlternativeName) {
  sandbox.startDaemon();
  auto other = sandbox.spawn({"avahi-publish", "-s", record.name, "_zyno._tcp", "4000", "v=1"});
  // The other publisher must be visible first; otherwise the advertiser could claim the plain name
  // and no collision would happen.
  auto seen = browseUntil([&](auto& list) { return find(list, record.name) != nullptr; });
  ASSERT_NE(find(seen, record.name), nullptr) << other->errors();

  auto advertiser = AvahiServiceAdvertiser::create();
  advertiser->publish(record);
  seen = browseUntil([&](auto& list) { return find(list, record.name + " #2") != nullptr; });
  expectRecord(find(seen, record.name + " #2"), record.name + " #2", 47999);
  EXPECT_EQ(find(seen, record.name)->port, 4000);
}

TEST_F(AvahiServiceAdvertiserTest, AMissingDaemonLogsOneLineAndTheRecordFollowsWhenOneRuns) {
  test::LogCapture logs;
  auto advertiser = AvahiServiceAdvertiser::create();
  advertiser->publish(record);
  advertiser->publish(record);
  advertiser->withdraw();
  // Ends the sequence with a record wanted, which is what has to appear once a daemon runs. The
  // four calls together may log only one line.
  advertiser->publish(record);
  ASSERT_EQ(logs.lines().size(), 1u);
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // reason after it free.
  EXPECT_EQ(logs.lines()[0].rfind("Zyno: service discovery unavailable: ", 0), 0u)
      << logs.lines()[0];

  // The host never starts a daemon, but uses one that appears later, and
  // publishes again after the daemon restarts.
  sandbox.startDaemon();
  auto seen = browseUntil([&](auto& list) { return find(list, record.name) != nullptr; });
  expectRecord(find(seen, record.name), record.name, 47999);

  // Nothing is published again by the test, so the record can only return if the advertiser
  // notices the new daemon.
  sandbox.stopDaemon();
  sandbox.startDaemon();
  seen = browseUntil([&](auto& list) { return find(list, record.name) != nullptr; });
  expectRecord(find(seen, record.name), record.name, 47999);
}

TEST(AvahiServiceAdvertiserNoBusTest, NoSystemBusAtAllLogsOneLineAndCarriesOn) {
  test::TempDir dir;
  // Nothing creates a socket at this path in the fresh directory, so connecting to the bus fails.
  // No sandbox is needed, hence no fixture.
  SystemBusAddress bus("unix:path=" + (dir.path() / "no-bus").string());
  test::LogCapture logs;
  auto advertiser = AvahiServiceAdvertiser::create();
  advertiser->publish(record);
  advertiser->withdraw();
  // Destroyed before the lines are counted, so that anything logged during teardown counts too.
  advertiser.reset();
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0].rfind("Zyno: service discovery unavailable: ", 0), 0u)
      << logs.lines()[0];
}

}  // namespace
}  // namespace zyno
