// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Permissions the test grants or denies; counts the checks. Asking re-checks,
// as on X11; with `keeps` set it plays a desktop that keeps grants (the
// portal), counting the forgets. With `answeredYet` false it plays a system
// that answers late (the portal before its first answer) until answer().
// Its texts are its own, so a test sees that they are passed on unchanged.
// With `offersDirect` it plays GNOME's choice of sharing without asking: it
// records the switch and the viewing calls, and stop() plays the person
// stopping the sharing at the computer.
// One thread; observers are told on their queues, as the portal's are.

#include <vector>

#include "base/QueuedObserverList.h"
#include "platform/PrivacyAccess.h"

namespace zyno::test {

class FakePrivacyAccess : public PrivacyAccess {
 public:
  bool canCapture() override {
    ++checks;
    return capture;
  }
  bool canPostEvents() override {
    ++checks;
    return postEvents;
  }
  bool requestCapture() override { return canCapture(); }
  bool requestPostEvents() override { return canPostEvents(); }
  bool keepsGrants() override { return keeps; }
  void forgetGrant() override { ++forgets; }
  bool answered() override { return answeredYet; }
  ObserverToken observeAnswers(SerialQueue& queue, std::function<void()> onAnswer) override {
    return answers.add(queue, std::move(onAnswer));
  }
  // The system's answer arrives, with `capture` and `postEvents` as set.
  void answer() {
    answeredYet = true;
    answers.notify();
  }
  bool offersDirectSharing() override { return offersDirect; }
  bool directSharing() override { return direct; }
  void setDirectSharing(bool on) override { direct = on; }
  void setViewing(bool on) override { viewing.push_back(on); }
  ObserverToken observeStops(SerialQueue& queue, std::function<void()> onStop) override {
    return stops.add(queue, std::move(onStop));
  }
  void stop() {
    capture = false;
    stops.notify();
  }
  PrivacyHelp captureHelp() const override { return captureTexts; }
  PrivacyHelp postEventsHelp() const override { return postEventsTexts; }

  bool capture = true;
  bool postEvents = true;
  int checks = 0;
  bool keeps = false;
  int forgets = 0;
  bool answeredYet = true;
  QueuedObserverList<> answers;
  bool offersDirect = false;
  bool direct = false;
  std::vector<bool> viewing;
  QueuedObserverList<> stops;
  PrivacyHelp captureTexts{"Fake: no capture here.", "Fake cannot capture",
                           "The fake's capture cause and cure."};
  PrivacyHelp postEventsTexts{"Fake: no events here.", "Fake cannot post events",
                              "The fake's event cause and cure."};
};

}  // namespace zyno::test
