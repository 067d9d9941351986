// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The whole host on the fake platform and virtual time (HostFixture), with
// its face on the program's private Xvfb: the panel or the shell made on
// the main queue, clicks and keys delivered as tasks of the main queue
// (where the views call the controller), and what the actions were asked.

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <memory>

#include "tests/host/HostFixture.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/UiContext.h"
#include "ui/panel/MenuPanel.h"

namespace zyno::test {

struct UiFixture : HostFixture {
  std::vector<bool> virtualDisplayRequests;
  int quitRequests = 0;
  std::unique_ptr<MenuPanel> panel;

  UiFixture() { startUiApplication(); }
  ~UiFixture() override {
    onMain([&] { panel.reset(); });
  }

  UiContext context() {
    PanelActions actions;
    actions.setVirtualDisplay = [this](bool on) { virtualDisplayRequests.push_back(on); };
    actions.quit = [this] { ++quitRequests; };
    return UiContext{controller, mainQueue, pasteboard, privacy, actions};
  }

  // The panel as a window of its own on the Xvfb, drawn.
  void showPanel() {
    onMain([&] {
      panel = std::make_unique<MenuPanel>(context());
      panel->show();
    });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
  }

  // Moves virtual time, then lets Qt lay out and draw what changed.
  void advance(Duration d) {
    clock->advance(d);
    pumpEvents(10);
  }
  void settle() {
    clock->runUntilIdle();
    pumpEvents(10);
  }

  void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    onMain([&] { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); });
    settle();
  }
  void click(const char* name) { click(find(panel.get(), name)); }

  std::string text(const QWidget* root, const char* name) {
    if (auto* label = find<QLabel>(root, name)) return label->text().toStdString();
    if (auto* button = find<QAbstractButton>(root, name)) return button->text().toStdString();
    ADD_FAILURE() << "no label or button named " << name;
    return {};
  }
  std::string text(const char* name) { return text(panel.get(), name); }
  bool shown(const char* name) {
    QWidget* w = find(panel.get(), name);
    return w && w->isVisibleTo(panel.get());
  }
};

}  // namespace zyno::test
