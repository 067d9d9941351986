// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user-interface tests' surroundings: one private Xvfb and one
// QApplication on it for the whole test program (Qt binds to its display
// once), the widgets found by object name, PNGs of what the tests look at
// under build/test-artifacts/ui/, and QR codes read back with zbarimg.

#include <QApplication>
#include <QWidget>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zyno::test {

// The display name of the program's Xvfb (started on first use).
const std::string& uiDisplay();
// Starts the Xvfb and the QApplication unless they run already.
void startUiApplication();

template <typename T = QWidget>
T* find(const QWidget* root, const char* objectName) {
  return root->findChild<T*>(objectName);
}

// Object names of `root`'s direct child widgets that are not hidden, top
// to bottom.
std::vector<std::string> shownChildren(const QWidget* root);

// Lets Qt handle its pending events for about `milliseconds`.
void pumpEvents(int milliseconds = 50);
// Pumps until `done` or `seconds` pass; returns done().
template <typename Pred>
bool pumpUntil(Pred done, double seconds = 5);

// build/test-artifacts/ui/<name>.png, the widget as it is drawn now.
std::filesystem::path saveGrab(QWidget* widget, const std::string& name);
// The text of the one QR code in the PNG, if zbarimg finds one.
std::optional<std::string> decodeQr(const std::filesystem::path& png);

template <typename Pred>
bool pumpUntil(Pred done, double seconds) {
  for (int waited = 0; !done() && waited < seconds * 1000; waited += 20) pumpEvents(20);
  return done();
}

}  // namespace zyno::test
