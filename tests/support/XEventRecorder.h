// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small X client for tests: a window over the whole screen that has the
// keyboard focus and records the key presses, buttons and pointer motion it
// receives, with the text each key press makes under the current keymap.
// Its own connection and thread; any thread may read it.
//
// With a mapping lag it plays a client that learns keymap changes late (as
// toolkits that reload their keymap asynchronously do): a key press reads
// the keymap it had before a change until `mappingLag` of server time has
// passed since the change.

#include <X11/Xlib.h>

struct _XkbDesc;

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zyno::test {

class XEventRecorder {
 public:
  struct Record {
    enum class Type { key, buttonPress, buttonRelease, motion };
    Type type = Type::key;
    std::string text;  // key: the UTF-8 the press makes (empty for modifiers)
    int button = 0;
    int x = 0, y = 0;  // root coordinates
    unsigned state = 0;
  };

  explicit XEventRecorder(const std::string& display,
                          std::chrono::milliseconds mappingLag = std::chrono::milliseconds(0));
  ~XEventRecorder();

  // Waits (real time) until `done` holds for the records so far.
  bool waitFor(const std::function<bool(const std::vector<Record>&)>& done, double timeoutSeconds);
  // Waits until the text typed so far is `expected` (or time runs out) and returns it.
  std::string waitForText(const std::string& expected, double timeoutSeconds = 5);
  std::vector<Record> records() const;
  void clear();

 private:
  void loop();
  void refreshKeymap();
  std::string textOf(const XKeyEvent& event);

  Display* display_ = nullptr;
  Window window_ = 0;
  int xkbEvent_ = 0;
  std::chrono::milliseconds mappingLag_;
  // Server time of the first keymap change not yet read (lag only).
  std::optional<Time> changedAt_;
  ::_XkbDesc* keymap_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Record> records_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace zyno::test
