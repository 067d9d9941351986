// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One step of the welcome window: a 24-pixel badge (the step's number on
// the brand gradient, or a check mark on green once done) beside the step's
// title and its content.
//
// Main thread.

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace zyno {

class WelcomeStep : public QWidget {
 public:
  WelcomeStep(int number, const QString& title, const char* objectName, QWidget* parent);
  // Where the step's content goes, under the title.
  QVBoxLayout* content() const { return content_; }
  void setDone(bool done);
  bool done() const { return done_; }

 private:
  class Badge;
  Badge* badge_;
  QVBoxLayout* content_;
  bool done_ = false;
};

}  // namespace zyno
