// SPDX-License-Identifier: GPL-3.0-or-later
// The tray icon's form as the shell sets it from the controller's status,
// on the fake host and the program's private Xvfb: solid while a device is
// connected, outlined otherwise, in each size the icon offers.

#include "ui/tray/TrayIcon.h"

#include <gmock/gmock.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "tests/ui/UiFixture.h"
#include "ui/AppShell.h"
#include "ui/style/ZynoGlyph.h"

namespace zyno::test {
namespace {

struct TrayIconTest : UiFixture {
  std::unique_ptr<AppShell> shell;

  ~TrayIconTest() override {
    onMain([&] { shell.reset(); });
  }

  // The shell with a tray there from the start, so the icon is made at once.
  void startShell() {
    defaults.put(AppShell::kDidOnboardKey, true);
    onMain([&] {
      shell = std::make_unique<AppShell>(context(), defaults, [] { return true; });
      shell->start();
    });
    settle();
  }
  TrayIcon& tray() {
    TrayIcon* icon = shell->trayIcon();
    EXPECT_NE(icon, nullptr);
    return *icon;
  }
  // Which form the icon draws at `pixels`: solid, outline, or neither.
  std::string form(int pixels) {
    QImage drawn = onMain([&] {
      return tray().icon().pixmap(pixels, pixels).toImage().convertToFormat(QImage::Format_ARGB32);
    });
    for (bool filled : {true, false}) {
      // Through a pixmap too, as the icon holds it.
      QImage form = QPixmap::fromImage(ZynoGlyph::trayImage(filled, pixels))
                        .toImage()
                        .convertToFormat(QImage::Format_ARGB32);
      if (drawn == form) {
        return filled ? "solid" : "outline";
      }
    }
    return "neither";
  }
  std::vector<std::string> forms() {
    std::vector<std::string> out;
    for (int pixels : {16, 22, 24, 32, 48}) out.push_back(form(pixels));
    return out;
  }
};

using ::testing::Each;

TEST_F(TrayIconTest, IsSolidWhileADeviceIsConnectedAndOutlinedBeforeAndAfter) {
  startHost();
  startShell();
  ASSERT_NE(shell->trayIcon(), nullptr);
  EXPECT_THAT(forms(), Each("outline"));

  auto phone = connectAndGreet("Rosa's iPhone");
  settle();
  EXPECT_TRUE(tray().connected());
  EXPECT_THAT(forms(), Each("solid"));

  phone->leave();
  settle();
  EXPECT_FALSE(tray().connected());
  EXPECT_THAT(forms(), Each("outline"));
}

TEST_F(TrayIconTest, ATrayFoundWhileConnectedStartsSolid) {
  startHost();
  auto phone = connectAndGreet("Rosa's iPhone");
  startShell();
  ASSERT_NE(shell->trayIcon(), nullptr);
  EXPECT_THAT(forms(), Each("solid"));
}

}  // namespace
}  // namespace zyno::test
