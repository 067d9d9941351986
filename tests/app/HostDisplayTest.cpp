// SPDX-License-Identifier: GPL-3.0-or-later
// The choice of backend from the session's variables. The compositor probe
// is a fake that records what it was asked: only a Wayland session asks it,
// and a Wayland session never falls back to its X display (XWayland's root
// is black).

#include "app/HostDisplay.h"

#include <gtest/gtest.h>

namespace zyno {
namespace {

using Kind = BackendChoice::Kind;

TEST(HostDisplayTest, TheSessionPicksTheBackendAndAWaylandSessionNeverTheXDisplay) {
  struct Case {
    const char* name;
    SessionEnv env;
    bool compositorServes;
    Kind kind;
    const char* probed;  // the socket asked about; "" for none
  };
  const Case cases[] = {
      {"an X11 session", {"", "x11", ":0"}, true, Kind::x11, ""},
      {"no session at all (a private X server follows)", {"", "", ""}, true, Kind::x11, ""},
      {"a tty session with an X display", {"", "tty", ":5"}, true, Kind::x11, ""},
      {"sway with XWayland", {"wayland-1", "wayland", ":1"}, true, Kind::wlroots, "wayland-1"},
      {"a compositor named by path",
       {"/run/x/wayland-3", "", ""},
       true,
       Kind::wlroots,
       "/run/x/wayland-3"},
      {"a Wayland session without WAYLAND_DISPLAY",
       {"", "wayland", ""},
       true,
       Kind::wlroots,
       "wayland-0"},
      {"a desktop without screencopy, with XWayland",
       {"wayland-0", "wayland", ":0"},
       false,
       Kind::refused,
       "wayland-0"},
      {"a Wayland session whose compositor is gone",
       {"", "wayland", ":0"},
       false,
       Kind::refused,
       "wayland-0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    const BackendChoice choice = chooseBackend(c.env, [&](const std::string& socket) {
      asked.push_back(socket);
      return c.compositorServes;
    });
    EXPECT_EQ(choice.kind, c.kind);
    if (*c.probed) {
      EXPECT_EQ(asked, std::vector<std::string>{c.probed});
      EXPECT_EQ(choice.waylandSocket, c.probed);
    } else {
      EXPECT_TRUE(asked.empty());
    }
    EXPECT_EQ(choice.reason.empty(), c.kind != Kind::refused) << choice.reason;
  }
}

TEST(HostDisplayTest, QtRunsOnTheXDisplayThereIsAndTheDesktopIsAPersons) {
  HostDisplay wlrootsWithXWayland{DisplayBackend::wlroots, ":1", "wayland-1", nullptr};
  EXPECT_STREQ(wlrootsWithXWayland.qtPlatform(), "xcb");
  EXPECT_TRUE(wlrootsWithXWayland.isDesktop());
  HostDisplay wlrootsAlone{DisplayBackend::wlroots, "", "wayland-1", nullptr};
  EXPECT_STREQ(wlrootsAlone.qtPlatform(), "offscreen");
  EXPECT_FALSE(wlrootsAlone.isDesktop());
  HostDisplay x11{DisplayBackend::x11, ":0", "", nullptr};
  EXPECT_STREQ(x11.qtPlatform(), "xcb");
  EXPECT_TRUE(x11.isDesktop());
}

}  // namespace
}  // namespace zyno
