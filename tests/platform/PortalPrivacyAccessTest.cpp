// SPDX-License-Identifier: GPL-3.0-or-later
// What the portal path tells the user while a permission is missing: the
// desktop's own screen-sharing request is both cause and cure, for the
// screen and for remote control alike, and nothing of X11 or wlroots; and
// which states of the request count as the portal's answer. Facts of the
// backend, read without a session.

#include "platform/linux/portal/PortalPrivacyAccess.h"

#include <gmock/gmock.h>

#include <string>
#include <utility>
#include <vector>

namespace zyno {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(PortalPrivacyAccessTest, TheTextsNameTheDesktopsRequestAndNothingOfX11) {
  const PortalPrivacyAccess access(nullptr);
  struct Case {
    const char* permission;
    PrivacyHelp help;
    std::vector<std::string> noticeWords;
  };
  const Case cases[] = {
      {"capture",
       access.captureHelp(),
       {"Almost there", "on your computer", "share the screen", "screen-sharing request"}},
      {"events",
       access.postEventsHelp(),
       {"To control your computer", "remote control", "screen-sharing request"}},
  };
  const char* foreign[] = {"X display", "X server", "XTEST",           "DISPLAY",      "compositor",
                           "wlr-",      "Mac",      "System Settings", "Accessibility"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.permission);
    for (const std::string& word : c.noticeWords) EXPECT_THAT(c.help.notice, HasSubstr(word));
    // One dialog grants both, so "Allow" explains it the same way for each.
    EXPECT_EQ(c.help.title, "Answer your desktop's screen-sharing request");
    EXPECT_THAT(c.help.detail, HasSubstr("allow remote control in that dialog"));
    EXPECT_THAT(c.help.detail, HasSubstr("use \"Allow\" again"));
    for (const char* word : foreign) {
      EXPECT_THAT(c.help.notice + c.help.title + c.help.detail, Not(HasSubstr(word)));
    }
  }
}

// The launch check waits for an answer: a grant, a refusal or the end of a
// grant is one; the request still running, or none yet, is not.
TEST(PortalPrivacyAccessTest, EveryPhaseButIdleAndAskingIsAnAnswer) {
  const std::pair<PortalPhase, bool> cases[] = {
      {PortalPhase::idle, false},   {PortalPhase::asking, false}, {PortalPhase::granted, true},
      {PortalPhase::refused, true}, {PortalPhase::closed, true},
  };
  for (const auto& [phase, answered] : cases) {
    PortalState state;
    state.phase = phase;
    EXPECT_EQ(state.answered(), answered) << static_cast<int>(phase);
  }
}

}  // namespace
}  // namespace zyno
