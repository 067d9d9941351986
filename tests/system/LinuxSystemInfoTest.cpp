// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/files/LinuxSystemInfo.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/TestSupport.h"

namespace zyno {
namespace {

TEST(LinuxSystemInfoTest, PrettyHostnameOfMachineInfo) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PRETTY_HOSTNAME=Studio\n", "Studio"},
      {"ICON_NAME=computer\nPRETTY_HOSTNAME=\"Anna's Laptop\"\n", "Anna's Laptop"},
      {"PRETTY_HOSTNAME='Lab \"B\"'\n", "Lab \"B\""},
      {"PRETTY_HOSTNAME=My\\ Box\n", "My Box"},
      {"# PRETTY_HOSTNAME=Commented\n", ""},
      {"PRETTY_HOSTNAME=\n", ""},
      {"", ""},
  };
  for (const auto& [text, name] : cases) {
    EXPECT_EQ(LinuxSystemInfo::prettyHostname(text), name) << text;
  }
}

TEST(LinuxSystemInfoTest, PrettyHostnameThenHostNameThenComputer) {
  struct Case {
    std::string machineInfo;
    std::string hostName;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"PRETTY_HOSTNAME=\"Kitchen PC\"\n", "kitchen", "Kitchen PC"},
      {"PRETTY_HOSTNAME=\"Kitchen PC\"\n", "", "Kitchen PC"},
      {"PRETTY_HOSTNAME=\n", "kitchen", "kitchen"},
      {"", "kitchen", "kitchen"},
      {"", "", "Computer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinuxSystemInfo::chooseName(c.machineInfo, c.hostName), c.shown)
        << c.machineInfo << " / " << c.hostName;
  }
}

TEST(LinuxSystemInfoTest, ReadsTheFileAndTheMachinesHostName) {
  test::TempDir dir;
  std::ofstream(dir.path() / "machine-info") << "PRETTY_HOSTNAME=\"Kitchen PC\"\n";
  EXPECT_EQ(LinuxSystemInfo(dir.path() / "machine-info").computerName(), "Kitchen PC");

  std::string host;
  ASSERT_EQ(test::run({"hostname"}, &host), 0);
  while (!host.empty() && host.back() == '\n') host.pop_back();
  ASSERT_FALSE(host.empty());
  EXPECT_EQ(LinuxSystemInfo(dir.path() / "missing").computerName(), host);
  // A folder where the file should be cannot be read: the same as no file.
  EXPECT_EQ(LinuxSystemInfo(dir.path()).computerName(), host);
}

}  // namespace
}  // namespace zyno
