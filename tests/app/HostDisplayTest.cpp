// SPDX-License-Identifier: GPL-3.0-or-later
// The choice of backend from the session's variables. The compositor and
// portal probes are fakes that record what they were asked: only a Wayland
// session asks them, the portal only when the compositor has no wlroots
// protocols, and a Wayland session never falls back to its X display
// (XWayland's root is black).

#include "app/HostDisplay.h"

#include <gtest/gtest.h>

namespace zyno {
namespace {

using Kind = BackendChoice::Kind;

// Runs chooseBackend once per row, with probes that give the row's fixed answers and record being
// called, so both the choice and the questions behind it are checked.
TEST(HostDisplayTest, TheSessionPicksTheBackendAndAWaylandSessionNeverTheXDisplay) {
  struct Case {
    const char* name;
    SessionEnv env;
    bool compositorServes;
    bool portalServes;
    Kind kind;
    const char* probed;  // the socket asked about; "" for none
    bool portalAsked;
  };
  // The three strings of env are the Wayland socket, the session type and the X display, in that
  // order. The X11 rows let both probes say yes, so a choice that heeded them would show up as a
  // wrong kind.
  const Case cases[] = {
      {"an X11 session", {"", "x11", ":0"}, true, true, Kind::x11, "", false},
      {"no session at all (a private X server follows)",
       {"", "", ""},
       true,
       true,
       Kind::x11,
       "",
       false},
      {"a tty session with an X display", {"", "tty", ":5"}, true, true, Kind::x11, "", false},
      {"sway with XWayland",
       {"wayland-1", "wayland", ":1"},
       true,
       false,
       Kind::wlroots,
       "wayland-1",
       false},
      {"a compositor named by path",
       {"/run/x/wayland-3", "", ""},
       true,
       true,
       Kind::wlroots,
       "/run/x/wayland-3",
       false},
      {"a Wayland session without WAYLAND_DISPLAY",
       {"", "wayland", ""},
       true,
       false,
       Kind::wlroots,
       "wayland-0",
       false},
      {"GNOME: no screencopy, a full portal",
       {"wayland-0", "wayland", ":0"},
       false,
       true,
       Kind::portal,
       "wayland-0",
       true},
      {"a desktop with neither, with XWayland",
       {"wayland-0", "wayland", ":0"},
       false,
       false,
       Kind::refused,
       "wayland-0",
       true},
      {"a Wayland session whose compositor is gone",
       {"", "wayland", ":0"},
       false,
       false,
       Kind::refused,
       "wayland-0",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each row, so a probe recorded in one cannot count in the next.
    std::vector<std::string> asked;
    bool portalAsked = false;
    const BackendChoice choice = chooseBackend(
        c.env,
        [&](const std::string& socket) {
          asked.push_back(socket);
          return c.compositorServes;
        },
        [&] {
          portalAsked = true;
          return c.portalServes;
        });
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(portalAsked, c.portalAsked);
    // Tests the first character: an empty string means that no socket may be asked about, and
    // waylandSocket is then left unchecked.
    if (*c.probed) {
      // Comparing the whole list also fails on a second probe, even of the same socket. With
      // WAYLAND_DISPLAY empty in a Wayland session, the expected name is wayland-0.
      EXPECT_EQ(asked, std::vector<std::string>{c.probed});
      EXPECT_EQ(choice.waylandSocket, c.probed);
    } else {
      EXPECT_TRUE(asked.empty());
    }
    // A reason must be there exactly when the kind is refused; any other choice leaves it empty.
    EXPECT_EQ(choice.reason.empty(), c.kind != Kind::refused) << choice.reason;
  }
}

TEST(HostDisplayTest, QtRunsOnTheXDisplayThereIsAndTheDesktopIsAPersons) {
  HostDisplay wlrootsWithXWayland{DisplayBackend::wlroots, ":1", "wayland-1", nullptr};
  EXPECT_STREQ(wlrootsWithXWayland.qtPlatform(), "xcb");
  EXPECT_TRUE(wlrootsWithXWayland.isDesktop());
  // The same backend as above without an X display: only the empty string differs, and it turns
  // xcb into offscreen and the desktop answer into false.
  HostDisplay wlrootsAlone{DisplayBackend::wlroots, "", "wayland-1", nullptr};
  EXPECT_STREQ(wlrootsAlone.qtPlatform(), "offscreen");
  EXPECT_FALSE(wlrootsAlone.isDesktop());
  HostDisplay x11{DisplayBackend::x11, ":0", "", nullptr};
  EXPECT_STREQ(x11.qtPlatform(), "xcb");
  EXPECT_TRUE(x11.isDesktop());
  HostDisplay gnome{DisplayBackend::portal, ":0", "wayland-0", nullptr};
  EXPECT_STREQ(gnome.qtPlatform(), "xcb");
  EXPECT_TRUE(gnome.isDesktop());
}

}  // namespace
}  // namespace zyno
