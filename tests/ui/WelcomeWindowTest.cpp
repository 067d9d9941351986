// SPDX-License-Identifier: GPL-3.0-or-later
// The welcome window and the shell's launch rule (with its wait for a
// privacy backend that answers late) on a private Xvfb: the
// steps tick as the controller's state changes, "Done" or "Later" (and
// Return) record the welcome as seen, the title bar's close does not, and
// the window is kept for the run.

#include "ui/welcome/WelcomeWindow.h"

#include <gmock/gmock.h>

#include <QPushButton>
#include <algorithm>
#include <vector>

#include "tests/ui/UiFixture.h"
#include "ui/AppShell.h"
#include "ui/panel/PanelWindow.h"
#include "ui/tray/TrayDetector.h"
#include "ui/welcome/WelcomeStep.h"

namespace zyno::test {
namespace {

struct WelcomeWindowTest : UiFixture {
  std::unique_ptr<AppShell> shell;
  bool trayThere = false;

  ~WelcomeWindowTest() override {
    onMain([&] { shell.reset(); });
  }

  void startShell() {
    onMain([&] {
      shell = std::make_unique<AppShell>(context(), defaults, [this] { return trayThere; });
      shell->start();
    });
    settle();
  }
  WelcomeWindow* welcome() { return shell ? shell->welcomeWindow() : nullptr; }
  bool stepDone(const char* name) { return find<WelcomeStep>(welcome(), name)->done(); }
  bool shownInWelcome(const char* name) {
    QWidget* w = find(welcome(), name);
    return w && w->isVisibleTo(welcome());
  }
  std::optional<bool> didOnboard() { return defaults.boolean(AppShell::kDidOnboardKey); }
};

TEST_F(WelcomeWindowTest, BothPermissionsAtFirstLaunchStillShowTheWindowWithStepsDone) {
  startHost();
  startShell();
  ASSERT_NE(welcome(), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(welcome()));
  EXPECT_EQ(welcome()->size(), QSize(760, 520));
  EXPECT_TRUE(stepDone("screenStep"));
  EXPECT_TRUE(stepDone("inputStep"));
  EXPECT_FALSE(stepDone("scanStep"));
  EXPECT_FALSE(find(welcome(), "allowScreen")->isEnabled());
  EXPECT_TRUE(shownInWelcome("inputEnabled"));
  EXPECT_EQ(text(welcome(), "inputEnabled"), "Remote control allowed");
  EXPECT_FALSE(shownInWelcome("allowInput"));
  EXPECT_EQ(text(welcome(), "welcomeDone"), "Done");
  EXPECT_EQ(text(welcome(), "welcomeTitle"), "Fly your computer\nfrom anywhere.");
  EXPECT_EQ(text(welcome(), "welcomeBlurb"),
            "Zyno Vivador streams your screen to your iPhone and iPad \u2014 encrypted, "
            "peer\u2011to\u2011peer, no account.");
  EXPECT_EQ(text(welcome(), "welcomeKey"), onMain([&] { return controller->pairingKey(); }));
  auto png = saveGrab(welcome(), "welcome-granted");
  EXPECT_EQ(decodeQr(png), onMain([&] { return controller->pairingLink().url(); }));
}

TEST_F(WelcomeWindowTest, AMissingPermissionOffersAllowAndTicksOnceGranted) {
  privacy.postEvents = false;
  startHost();
  startShell();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(welcome()));
  EXPECT_TRUE(stepDone("screenStep"));
  EXPECT_FALSE(stepDone("inputStep"));
  EXPECT_TRUE(shownInWelcome("allowInput"));
  EXPECT_EQ(text(welcome(), "allowInput"), "Allow remote control");
  EXPECT_FALSE(shownInWelcome("inputEnabled"));
  EXPECT_EQ(text(welcome(), "welcomeDone"), "Later");
  for (auto* button : welcome()->findChildren<QAbstractButton*>()) {
    EXPECT_NE(button->text(), "Already enabled?");
  }
  saveGrab(welcome(), "welcome-missing");

  privacy.postEvents = true;
  advance(HostController::pollInterval);
  EXPECT_TRUE(stepDone("inputStep"));
  EXPECT_TRUE(shownInWelcome("inputEnabled"));
  EXPECT_EQ(text(welcome(), "welcomeDone"), "Done");
}

TEST_F(WelcomeWindowTest, WhereTheDesktopKeepsGrantsAlreadyEnabledStandsBesideAllow) {
  privacy.keeps = true;
  privacy.postEvents = false;
  startHost();
  startShell();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(welcome()));
  EXPECT_TRUE(shownInWelcome("allowInput"));
  EXPECT_TRUE(shownInWelcome("alreadyEnabled"));
  EXPECT_EQ(text(welcome(), "alreadyEnabled"), "Already enabled?");
  saveGrab(welcome(), "welcome-already-enabled");

  privacy.postEvents = true;
  advance(HostController::pollInterval);
  EXPECT_FALSE(shownInWelcome("alreadyEnabled"));
  EXPECT_TRUE(shownInWelcome("inputEnabled"));
}

TEST_F(WelcomeWindowTest, ShareWithoutAskingStandsBesideTheScreenStepOnlyWhereOffered) {
  privacy.capture = false;
  startHost();
  startShell();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(welcome()));
  EXPECT_FALSE(shownInWelcome("welcomeDirectSharingRow"));
  onMain([&] { shell.reset(); });
  stopHost();

  privacy.offersDirect = true;
  startHost();
  startShell();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(welcome()));
  EXPECT_TRUE(shownInWelcome("welcomeDirectSharingRow"));
  EXPECT_EQ(text(welcome(), "welcomeDirectSharingTitle"), "Share without asking");
  auto* direct = find<QAbstractButton>(welcome(), "welcomeDirectSharing");
  EXPECT_FALSE(direct->isChecked());
  click(direct);
  EXPECT_TRUE(privacy.direct);
  EXPECT_TRUE(direct->isChecked());
  saveGrab(welcome(), "welcome-direct-sharing");
}

TEST_F(WelcomeWindowTest, TheScanStepTicksWhileADeviceIsConnected) {
  startHost();
  startShell();
  auto phone = connectAndGreet();
  pumpEvents(10);
  EXPECT_TRUE(stepDone("scanStep"));
  saveGrab(welcome(), "welcome-connected");
  phone->leave();
  pumpEvents(10);
  EXPECT_FALSE(stepDone("scanStep"));
}

TEST_F(WelcomeWindowTest, WithoutAQrCodeTheScanStepShowsTheKeyAlone) {
  systemInfo.name = std::string(3000, 'n');
  startHost();
  startShell();
  EXPECT_FALSE(shownInWelcome("welcomeQr"));
  EXPECT_TRUE(shownInWelcome("welcomeKey"));
  saveGrab(welcome(), "welcome-no-qr");
}

TEST_F(WelcomeWindowTest, TheScreenButtonAsksForScreenSharing) {
  privacy.capture = false;
  startHost();
  startShell();
  EXPECT_FALSE(stepDone("screenStep"));
  EXPECT_TRUE(find(welcome(), "allowScreen")->isEnabled());
  EXPECT_EQ(text(welcome(), "allowScreen"), "Allow screen sharing");
}

// The last line tells where the host is found once the window is gone:
// the tray only where the detector found one.
TEST_F(WelcomeWindowTest, WithoutATrayTheLastLinePointsToTheApplicationsMenuUntilOneAppears) {
  // A missing grant, so that the pictures show the permission rows too.
  privacy.postEvents = false;
  startHost();
  startShell();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(welcome()));
  EXPECT_EQ(text(welcome(), "whereItLives"), "Open Zyno Vivador from your applications menu.");
  saveGrab(welcome(), "welcome-no-tray");
  ASSERT_NE(shell->panelWindow(), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(shell->panelWindow()));
  saveGrab(shell->panelWindow(), "panel-no-tray");

  // Still none at the next probes; then the desktop's panel starts.
  advance(TrayDetector::kFastInterval * 3);
  EXPECT_EQ(text(welcome(), "whereItLives"), "Open Zyno Vivador from your applications menu.");
  trayThere = true;
  advance(TrayDetector::kFastInterval);
  ASSERT_NE(shell->trayIcon(), nullptr);
  EXPECT_EQ(text(welcome(), "whereItLives"), "Zyno Vivador lives in your system tray.");
  saveGrab(welcome(), "welcome-tray-later");
}

TEST_F(WelcomeWindowTest, WithATrayAtStartTheLastLineSaysTheTray) {
  trayThere = true;
  startHost();
  startShell();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(welcome()));
  ASSERT_NE(shell->trayIcon(), nullptr);
  EXPECT_EQ(text(welcome(), "whereItLives"), "Zyno Vivador lives in your system tray.");
  saveGrab(welcome(), "welcome-tray");
  // With a tray the panel waits for the icon's click, then opens as a popup.
  EXPECT_EQ(shell->panelWindow(), nullptr);
  onMain([&] { shell->showPanel(); });
  PanelWindow* window = shell->panelWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_TRUE(window->isPopup());
  saveGrab(window, "panel-tray");
}

TEST_F(WelcomeWindowTest, ReturnPressesTheButtonWhichRecordsTheWelcomeAndKeepsTheWindow) {
  privacy.capture = false;
  startHost();
  startShell();
  WelcomeWindow* window = welcome();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_EQ(text(window, "welcomeDone"), "Later");
  onMain([&] { QTest::keyClick(window, Qt::Key_Return); });
  settle();
  EXPECT_EQ(didOnboard(), true);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(welcome(), window);
}

TEST_F(WelcomeWindowTest, TheTitleBarCloseOnlyHidesTheWindow) {
  startHost();
  startShell();
  WelcomeWindow* window = welcome();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // What the window manager's close button delivers: a close request.
  onMain([&] { window->close(); });
  settle();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(didOnboard(), std::nullopt);
  EXPECT_EQ(welcome(), window);
}

// The launch rule: the window shows unless the welcome was dismissed with
// its button before and both permissions are granted.
struct LaunchCase {
  std::optional<bool> didOnboard;
  bool screen;
  bool input;
  bool shows;
};

class WelcomeLaunch : public WelcomeWindowTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(WelcomeLaunch, ShowsUnlessDismissedAndBothGranted) {
  const LaunchCase& c = GetParam();
  if (c.didOnboard) defaults.put(AppShell::kDidOnboardKey, *c.didOnboard);
  privacy.capture = c.screen;
  privacy.postEvents = c.input;
  startHost();
  startShell();
  bool shown = welcome() && welcome()->isVisible();
  EXPECT_EQ(shown, c.shows);
}

INSTANTIATE_TEST_SUITE_P(Table, WelcomeLaunch,
                         ::testing::Values(LaunchCase{std::nullopt, true, true, true},
                                           LaunchCase{false, true, true, true},
                                           LaunchCase{true, true, false, true},
                                           LaunchCase{true, false, true, true},
                                           LaunchCase{true, true, true, false}));

// A privacy backend that answers late (the portal, restoring a grant or
// waiting on its dialog): for someone onboarded the launch check waits for
// the answer, at most AppShell::kAnswerWait, and then decides on what is
// known; nobody else waits. Shown with no answer yet (the desktop's dialog
// is up, asking), the welcome leaves that dialog the input and the top.
struct LateAnswerCase {
  const char* name;
  bool onboarded;
  std::optional<Duration> answerAt;   // none: no answer during the test
  bool grants;                        // the answer grants both permissions
  std::optional<Duration> shownFrom;  // none: the welcome never shows
  bool quietly = false;               // shown without taking the input
  friend void PrintTo(const LateAnswerCase& c, std::ostream* os) { *os << c.name; }
};

class WelcomeLateAnswer : public WelcomeWindowTest,
                          public ::testing::WithParamInterface<LateAnswerCase> {};

TEST_P(WelcomeLateAnswer, TheCheckWaitsForTheAnswerOfSomeoneOnboarded) {
  using namespace std::chrono_literals;
  const LateAnswerCase& c = GetParam();
  if (c.onboarded) defaults.put(AppShell::kDidOnboardKey, true);
  privacy.answeredYet = false;
  privacy.capture = false;
  privacy.postEvents = false;
  startHost();
  startShell();

  std::vector<Duration> samples = {Duration::zero(), AppShell::kAnswerWait - 1ms,
                                   AppShell::kAnswerWait, AppShell::kAnswerWait + 3s};
  if (c.answerAt) {
    samples.push_back(*c.answerAt - 1ms);
    samples.push_back(*c.answerAt);
  }
  std::sort(samples.begin(), samples.end());
  Duration now = Duration::zero();
  bool answered = false;
  for (Duration at : samples) {
    if (c.answerAt && !answered && *c.answerAt <= at) {
      advance(*c.answerAt - now);
      now = *c.answerAt;
      privacy.capture = c.grants;
      privacy.postEvents = c.grants;
      privacy.answer();
      settle();
      answered = true;
    }
    advance(at - now);
    now = at;
    const bool expected = c.shownFrom && at >= *c.shownFrom;
    EXPECT_EQ(welcome() && welcome()->isVisible(), expected)
        << "at " << std::chrono::duration_cast<std::chrono::milliseconds>(at).count() << " ms";
  }
  if (welcome()) {
    EXPECT_EQ(welcome()->testAttribute(Qt::WA_ShowWithoutActivating), c.quietly);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WelcomeLateAnswer,
    ::testing::Values(
        LateAnswerCase{"grantWithinTheWait", true, std::chrono::seconds(1), true, std::nullopt},
        LateAnswerCase{"refusalWithinTheWait", true, std::chrono::seconds(1), false,
                       std::chrono::seconds(1)},
        LateAnswerCase{"noAnswerUntilTheLimit", true, std::nullopt, false, AppShell::kAnswerWait,
                       true},
        LateAnswerCase{"grantAfterTheLimit", true, AppShell::kAnswerWait + std::chrono::seconds(2),
                       true, AppShell::kAnswerWait, true},
        LateAnswerCase{"notOnboarded", false, std::chrono::seconds(1), true, Duration::zero()}),
    [](const ::testing::TestParamInfo<LateAnswerCase>& info) { return info.param.name; });

// What waits for the host's first windows (the desktop's screen-sharing
// request, whose dialog must open above them) runs once, a settle time
// after they were shown: the welcome for a new user, the panel where there
// is no tray.
struct FirstWindowsCase {
  const char* name;
  bool onboarded;
  bool tray;
  friend void PrintTo(const FirstWindowsCase& c, std::ostream* os) { *os << c.name; }
};

class FirstWindows : public WelcomeWindowTest,
                     public ::testing::WithParamInterface<FirstWindowsCase> {};

TEST_P(FirstWindows, RunAfterTheWindowsShownAtStart) {
  using namespace std::chrono_literals;
  const FirstWindowsCase& c = GetParam();
  if (c.onboarded) defaults.put(AppShell::kDidOnboardKey, true);
  trayThere = c.tray;
  startHost();
  int runs = 0;
  bool welcomeUp = false, panelUp = false;
  onMain([&] {
    shell = std::make_unique<AppShell>(context(), defaults, [this] { return trayThere; });
    shell->setOnFirstWindows([&] {
      ++runs;
      welcomeUp = welcome() && welcome()->isVisible();
      panelUp = shell->panelWindow() && shell->panelWindow()->isVisible();
    });
    shell->start();
  });
  advance(AppShell::kFirstWindowsSettle - 1ms);
  EXPECT_EQ(runs, 0);
  advance(1ms);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(welcomeUp, !c.onboarded);
  EXPECT_EQ(panelUp, !c.tray);
  advance(AppShell::kAnswerWait + TrayDetector::kFastInterval * 3);
  EXPECT_EQ(runs, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, FirstWindows,
                         ::testing::Values(FirstWindowsCase{"newUserNoTray", false, false},
                                           FirstWindowsCase{"newUserWithTray", false, true},
                                           FirstWindowsCase{"onboardedNoTray", true, false},
                                           FirstWindowsCase{"onboardedWithTray", true, true}),
                         [](const ::testing::TestParamInfo<FirstWindowsCase>& info) {
                           return info.param.name;
                         });

TEST_F(WelcomeWindowTest, WithoutATrayThePanelShowsAsAWindowAtStart) {
  defaults.put(AppShell::kDidOnboardKey, true);
  startHost();
  startShell();
  PanelWindow* window = shell->panelWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  EXPECT_FALSE(window->isPopup());
  EXPECT_EQ(window->windowTitle(), "Zyno Vivador");
  EXPECT_EQ(welcome(), nullptr);
  saveGrab(window, "panel-window");
  // A later start asks for the panel: the hidden window comes back.
  onMain([&] { window->close(); });
  EXPECT_FALSE(window->isVisible());
  onMain([&] { shell->showPanel(); });
  EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
}

TEST_F(WelcomeWindowTest, BecomingActiveReadsThePermissionsAgainAtOnce) {
  defaults.put(AppShell::kDidOnboardKey, true);
  startHost();
  startShell();
  privacy.capture = false;
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  clock->runUntilIdle();
  EXPECT_FALSE(onMain([&] { return controller->screenAccess(); }));
}

}  // namespace
}  // namespace zyno::test
