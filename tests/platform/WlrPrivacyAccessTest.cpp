// SPDX-License-Identifier: GPL-3.0-or-later
// What a wlroots desktop tells the user while a permission is missing: the
// compositor's protocols as the cause, a session on a compositor that offers
// them as the cure, and nothing of X11 or the portal. Facts of the backend,
// read without a compositor.

#include "platform/linux/wlroots/WlrPrivacyAccess.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace zyno {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(WlrPrivacyAccessTest, TheTextsNameTheCompositorsProtocolsAndNothingOfX11) {
  const WlrPrivacyAccess access("never-connected");
  struct Case {
    const char* permission;
    PrivacyHelp help;
    std::string title;
    std::vector<std::string> noticeWords;
    std::vector<std::string> detailWords;
  };
  const Case cases[] = {
      {"capture",
       access.captureHelp(),
       "Zyno Vivador cannot read your screen",
       {"Almost there", "this computer's screen", "Wayland compositor", "desktop session"},
       {"wlr-screencopy", "shared memory", "WAYLAND_DISPLAY", "desktop session"}},
      {"events",
       access.postEventsHelp(),
       "Zyno Vivador cannot move the pointer or type",
       {"To control your computer", "virtual pointer and keyboard", "Wayland compositor"},
       {"wlr-virtual-pointer", "virtual-keyboard", "seat", "sway"}},
  };
  // Other desktops' causes, and the words of the system the texts came from.
  const char* foreign[] = {"X display",     "X server",        "XTEST",
                           "DISPLAY named", "portal",          "screen-sharing request",
                           "Mac",           "System Settings", "Accessibility"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.permission);
    EXPECT_EQ(c.help.title, c.title);
    for (const std::string& word : c.noticeWords) EXPECT_THAT(c.help.notice, HasSubstr(word));
    for (const std::string& word : c.detailWords) EXPECT_THAT(c.help.detail, HasSubstr(word));
    for (const char* word : foreign) {
      EXPECT_THAT(c.help.notice + c.help.title + c.help.detail, Not(HasSubstr(word)));
    }
  }
}

}  // namespace
}  // namespace zyno
