// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/dbus/SdBus.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/PrivateBus.h"

namespace zyno {
namespace {

using dbus::BusError;
using dbus::MessagePtr;

// A real daemon, so messages are made and calls answered as in production;
// one for the whole suite, as no test changes it.
class SdBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    daemon_ = std::make_unique<test::PrivateBus>(test::PrivateBus::Type::session);
  }
  static void TearDownTestSuite() { daemon_.reset(); }

  void SetUp() override {
    int r = 0;
    bus_ = dbus::openBusAt(daemon_->address(), &r);
    ASSERT_TRUE(bus_) << r;
  }

  // A signal filled by `fill`, sealed and rewound so that it reads as one
  // that arrived.
  template <typename Fill>
  MessagePtr received(Fill&& fill) {
    sd_bus_message* raw = nullptr;
    EXPECT_GE(sd_bus_message_new_signal(bus_.get(), &raw, "/com/zynovivador/Test",
                                        "com.zynovivador.Test", "Probe"),
              0);
    MessagePtr m(raw);
    fill(m.get());
    EXPECT_GE(sd_bus_message_seal(m.get(), 1, 0), 0);
    EXPECT_GE(sd_bus_message_rewind(m.get(), 1), 0);
    return m;
  }

  static std::unique_ptr<test::PrivateBus> daemon_;
  dbus::BusPtr bus_;
};

std::unique_ptr<test::PrivateBus> SdBusTest::daemon_;

// Each reader in turn, so a reader of the wrong type must leave the variant
// for the next one.
std::string describe(sd_bus_message* m) {
  if (auto v = dbus::readVariant<bool>(m)) return *v ? "b:true" : "b:false";
  if (auto v = dbus::readVariant<int32_t>(m)) return "i:" + std::to_string(*v);
  if (auto v = dbus::readVariant<uint32_t>(m)) return "u:" + std::to_string(*v);
  if (auto v = dbus::readVariant<uint64_t>(m)) return "t:" + std::to_string(*v);
  if (auto v = dbus::readVariant<double>(m)) return "d:" + std::to_string(*v);
  if (auto v = dbus::readVariant<std::string>(m)) return "s:" + *v;
  return "unread";
}

TEST_F(SdBusTest, DictionariesReadBackWhatWasWrittenAndSkipWhatIsNotRead) {
  auto m = received([](sd_bus_message* out) {
    EXPECT_GE(dbus::appendDict(out,
                               [](sd_bus_message* d) {
                                 dbus::appendEntry(d, "flag", "b", true);
                                 dbus::appendEntry(d, "count", "u", uint32_t{7});
                                 dbus::appendEntry(d, "offset", "i", int32_t{-3});
                                 dbus::appendEntry(d, "big", "t", uint64_t{1} << 40);
                                 dbus::appendEntry(d, "scale", "d", 2.5);
                                 dbus::appendEntry(d, "name", "s", "zyno");
                                 dbus::appendEntry(d, "handle", "o", "/com/zynovivador/h");
                                 // A struct no typed reader takes: skipped whole.
                                 dbus::appendEntry(d, "position", "(ii)", 4, 5);
                                 dbus::appendEntry(d, "after", "u", uint32_t{9});
                               }),
              0);
    EXPECT_GE(sd_bus_message_append(out, "u", uint32_t{42}), 0);
  });
  std::map<std::string, std::string> seen;
  EXPECT_GE(dbus::readDict(
                m.get(), [&](std::string_view key) { seen[std::string(key)] = describe(m.get()); }),
            0);
  const std::map<std::string, std::string> expected{
      {"flag", "b:true"},
      {"count", "u:7"},
      {"offset", "i:-3"},
      {"big", "t:1099511627776"},
      {"scale", "d:2.500000"},
      {"name", "s:zyno"},
      {"handle", "s:/com/zynovivador/h"},
      {"position", "unread"},
      {"after", "u:9"},
  };
  EXPECT_EQ(seen, expected);
  // The walk ends after the dictionary, where the next value starts.
  uint32_t next = 0;
  EXPECT_GT(sd_bus_message_read_basic(m.get(), 'u', &next), 0);
  EXPECT_EQ(next, 42u);
}

TEST_F(SdBusTest, DictionaryWalksStopOnTheirCallerOrOnAnythingButADictionary) {
  auto empty = received(
      [](sd_bus_message* out) { EXPECT_GE(dbus::appendDict(out, [](sd_bus_message*) {}), 0); });
  int entries = 0;
  EXPECT_GE(dbus::readDict(empty.get(), [&](std::string_view) { ++entries; }), 0);
  EXPECT_EQ(entries, 0);

  auto notADict =
      received([](sd_bus_message* out) { EXPECT_GE(sd_bus_message_append(out, "s", "a{sv}"), 0); });
  EXPECT_LT(dbus::readDict(notADict.get(), [&](std::string_view) { ++entries; }), 0);
  auto nothing = received([](sd_bus_message*) {});
  EXPECT_LT(dbus::readDict(nothing.get(), [&](std::string_view) { ++entries; }), 0);
  EXPECT_EQ(entries, 0);

  auto two = received([](sd_bus_message* out) {
    dbus::appendDict(out, [](sd_bus_message* d) {
      dbus::appendEntry(d, "first", "u", uint32_t{1});
      dbus::appendEntry(d, "second", "u", uint32_t{2});
    });
  });
  std::vector<std::string> keys;
  EXPECT_EQ(dbus::readDict(two.get(),
                           [&](std::string_view key) {
                             keys.emplace_back(key);
                             return -ECANCELED;
                           }),
            -ECANCELED);
  EXPECT_EQ(keys, std::vector<std::string>{"first"});

  // A writer that fails makes its result the dictionary's (and leaves the
  // message unfinished, so it is not sealed).
  sd_bus_message* raw = nullptr;
  ASSERT_GE(sd_bus_message_new_signal(bus_.get(), &raw, "/com/zynovivador/Test",
                                      "com.zynovivador.Test", "Probe"),
            0);
  MessagePtr unfinished(raw);
  EXPECT_EQ(dbus::appendDict(unfinished.get(), [](sd_bus_message*) { return -EINVAL; }), -EINVAL);
}

TEST_F(SdBusTest, ADescriptorReadFromAMessageOutlivesTheMessage) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  int fd = -1;
  {
    auto m = received([&](sd_bus_message* out) {
      EXPECT_GE(sd_bus_message_append_basic(out, 'h', &pipeFds[1]), 0);
    });
    fd = dbus::readFd(m.get());
  }
  ASSERT_GE(fd, 0);
  EXPECT_NE(fd, pipeFds[1]);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(pipeFds[1]);
  ASSERT_EQ(::write(fd, "z", 1), 1);
  char c = 0;
  EXPECT_EQ(::read(pipeFds[0], &c, 1), 1);
  EXPECT_EQ(c, 'z');
  ::close(fd);
  ::close(pipeFds[0]);

  auto none = received(
      [](sd_bus_message* out) { EXPECT_GE(sd_bus_message_append(out, "u", uint32_t{3}), 0); });
  EXPECT_EQ(dbus::readFd(none.get()), -1);
}

TEST_F(SdBusTest, CallsHandBackTheirReplyOrTheDaemonsError) {
  BusError error;
  MessagePtr reply;
  ASSERT_GE(dbus::callMethod(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetId", error, &reply, ""),
            0);
  EXPECT_FALSE(error.isSet());
  const char* id = nullptr;
  ASSERT_GE(sd_bus_message_read(reply.get(), "s", &id), 0);
  EXPECT_EQ(std::strlen(id), 32u);

  BusError missing;
  const int r = dbus::callMethod(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "GetNameOwner", missing, nullptr, "s",
                                 "com.zynovivador.Nobody");
  EXPECT_LT(r, 0);
  EXPECT_TRUE(missing.isSet());
  EXPECT_EQ(missing.name(), "org.freedesktop.DBus.Error.NameHasNoOwner");
  EXPECT_NE(missing.message(r).find("com.zynovivador.Nobody"), std::string::npos)
      << missing.message(r);
}

TEST(SdBusErrorText, SaysTheMostSpecificThingKnown) {
  struct Case {
    const char* name;
    const char* message;
    int r;
    std::string expected;
  };
  const Case cases[] = {
      {"org.example.Error.Busy", "the portal is busy", -EBUSY, "the portal is busy"},
      {"org.example.Error.Busy", nullptr, -EBUSY, "org.example.Error.Busy"},
      {"org.example.Error.Busy", "", -EBUSY, "org.example.Error.Busy"},
      {nullptr, nullptr, -ENOENT, std::strerror(ENOENT)},
      {nullptr, nullptr, 0, "error"},
  };
  for (const Case& c : cases) {
    const sd_bus_error e = SD_BUS_ERROR_MAKE_CONST(c.name, c.message);
    EXPECT_EQ(dbus::errorText(c.name ? &e : nullptr, c.r), c.expected) << c.expected;
  }
}

TEST_F(SdBusTest, BusesOpenAtAnAddressOrTheSessionBusAndSayWhyNot) {
  const char* unique = nullptr;
  EXPECT_GE(sd_bus_get_unique_name(bus_.get(), &unique), 0);  // it said Hello
  {
    test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", daemon_->address());
    dbus::BusPtr user = dbus::openBusAt("");
    ASSERT_TRUE(user);
    BusError error;
    EXPECT_GE(dbus::callMethod(user.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetId", error, nullptr, ""),
              0);
  }
  int r = 0;
  EXPECT_FALSE(dbus::openBusAt("unix:path=/nonexistent/zyno-test/bus", &r));
  EXPECT_LT(r, 0);
}

}  // namespace
}  // namespace zyno
