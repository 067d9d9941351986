// SPDX-License-Identifier: GPL-3.0-or-later
// zyno-vivador's command line as a shell sees it: the answers that need no
// display come before the host looks for one, and bad usage exits with 2.

#include <gtest/gtest.h>

#include "tests/support/HostProcess.h"

namespace zyno {
namespace {

struct Case {
  std::vector<std::string> args;
  int code;
  std::string out;  // a part of standard output, or "" for none at all
  std::string err;  // a part of standard error, or "" for none at all
};

TEST(CommandLineTest, AnswersWithoutADisplayAndRejectsBadUsage) {
  const std::vector<Case> cases = {
      {{"--version"}, 0, "zyno-vivador " ZYNO_PROJECT_VERSION "\n", ""},
      {{"-V"}, 0, "License GPL-3.0-or-later", ""},
      {{"--help"}, 0, "--show-pairing", ""},
      {{"-h"}, 0, "--private-display", ""},
      {{"--help"}, 0, "a wlroots Wayland compositor such as sway", ""},
      {{"--help"}, 0, "Where the desktop has a system tray,", ""},
      {{"--bogus"}, 2, "", "unknown option '--bogus'"},
      {{"--help", "--version"}, 2, "", "go alone"},
      {{"--show-pairing", "--private-display"}, 2, "", "not for --show-pairing"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {ZYNO_VIVADOR};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(c.args));
    // No display and no bus: an answer that looked for either would fail or hang.
    test::Child child(argv,
                      {{"DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}});
    EXPECT_EQ(child.wait(20), c.code);
    const std::string out = child.output(), err = child.errors();
    if (c.out.empty()) EXPECT_EQ(out, "");
    else EXPECT_NE(out.find(c.out), std::string::npos) << out;
    if (c.err.empty()) EXPECT_EQ(err, "");
    else EXPECT_NE(err.find(c.err), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace zyno
