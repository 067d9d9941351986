// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TextInputMethod through IBus, the input method gnome-shell drives for
// Wayland clients (text-input-v3). The host registers an engine of its own on
// the session's IBus and makes it the global engine only while it types:
// the engine the person had is put back once no text has come for a moment
// (and at destruction), and no setting is written. gnome-shell passes what
// the engine commits to the focused client as the person's own engine's text.
//
// A thread of its own ("zyno.ibus") runs the GLib loop that serves the
// engine; the calls block the caller on IBus round trips only.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/TextInputMethod.h"

namespace zyno {

class IBusInputMethod final : public TextInputMethod {
 public:
  // How long the engine stays ours after the last text.
  static constexpr std::chrono::milliseconds idleRestore{800};
  // How long a focused field is waited for after the engine is made global.
  static constexpr std::chrono::milliseconds focusWait{400};
  // The engine's name on the bus.
  static constexpr const char* engineName = "zyno-vivador-text";

  // Nothing when no IBus daemon answers for this session.
  static std::shared_ptr<IBusInputMethod> create();
  ~IBusInputMethod() override;
  IBusInputMethod(const IBusInputMethod&) = delete;
  IBusInputMethod& operator=(const IBusInputMethod&) = delete;

  bool ready() override;
  bool active() override;
  bool commit(std::string_view utf8) override;

  // The global engine's name as IBus has it now; empty when none.
  std::string globalEngine();

  struct State;

 private:
  explicit IBusInputMethod(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace zyno
