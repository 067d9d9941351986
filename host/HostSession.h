// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Everything the host knows and does for one client connection: the hello
// handshake (full or command-only client), the dispatch of frames and
// control messages, the streaming lifecycle with restarts and back-off,
// acknowledgement flow control, clipboard sync, the statistics line and the
// silence rule, and the ordered teardown.
//
// Threads: the session's state lives on `queue` (the network queue): frames
// arrive there, the statistics timer and restarts run there. Stream starts
// and stops run as tasks (blocking) and hand results back to `queue`. The
// pasteboard, the clipboard watcher and screen locking run on the main queue.
// The streamer calls onFrame and isBackedUp on its own threads; the
// unacknowledged-frame count is guarded for them. close(), show() and
// displaysChanged() may be called from any thread; start() from the main
// thread, once. Debug builds check every rule that names one queue.
//
// Lifetime: the controller owns the session (pending or active) until the
// session's onClose has run; every callback the session installs holds it
// weakly. Tasks in flight hold it strongly until they finish.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Guarded.h"
#include "base/RepeatingTimer.h"
#include "host/HostFlags.h"
#include "host/HostPlatform.h"
#include "input/InputInjector.h"
#include "media/CursorTracker.h"
#include "media/ScreenStreamer.h"
#include "protocol/ControlMessage.h"
#include "transport/ZynoConnection.h"

namespace zyno {

class HostSession : public std::enable_shared_from_this<HostSession> {
 public:
  // The most video frames a client that acknowledges may have unacknowledged.
  static constexpr int64_t ackWindow = 3;

  static constexpr const char* startFailedNotice =
      "Zyno Vivador couldn't start the screen stream. Try again in a moment.";
  // Followed by the characters of one text that were not typed, a space
  // between them, and notTypedMore when there were more than are listed.
  static constexpr const char* notTypedNotice =
      "These characters weren't typed, as no key of this computer's keyboard layout makes them: ";
  static constexpr const char* notTypedMore = " and more";
  // A missing permission is told in the privacy backend's own notice
  // (PrivacyHelp::notice): only it knows the cause on this desktop.

  // Builds the session; starts nothing. Main queue (reads the pasteboard's
  // change count). What needs the display (streamer, injector, cursor
  // tracker) is built only once the connection is secured: until then a
  // connection is anyone's, and must cost the host next to nothing.
  // `budget` bounds what this and the host's other connections queue together.
  static std::shared_ptr<HostSession> create(std::shared_ptr<NetConnection> connection,
                                             std::string hostName, std::string hostID,
                                             SharedHostFlags flags, const HostPlatform& platform,
                                             std::shared_ptr<SendBudget> budget = nullptr);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Assigned by the controller before start(). onHello and onVirtualDisplay
  // are called on `queue`; onClose, the last step of teardown, on the main
  // queue.
  std::function<void(const std::string& deviceName)> onHello;
  std::function<void()> onClose;
  std::function<void(bool on)> onVirtualDisplay;

  // Wires the connection's and the streamer's callbacks, then starts the
  // connection. Main queue, once.
  void start();

  // Switch to `display`, or to the automatic choice. Any thread.
  void show(std::optional<DisplayID> display);
  // The display configuration changed. Any thread.
  void displaysChanged();

  // Sends `reason` as a notice (if given), then cancels the connection 0.1 s
  // later on `queue`. Frames that arrive meanwhile are dropped: a client
  // being shut out must not say hello or type in that window. Any thread.
  void close(std::optional<std::string> reason);

  // Sends one control message; nothing when it cannot be encoded or would
  // not fit in a frame (logged). Any thread.
  void send(const ControlMessage& message);

  // Whether the connection has finished its handshake (and the parts that
  // need the display exist). Any thread.
  bool secured() const { return secured_.load(); }
  // Ends the connection at once, with no notice, unless its handshake has
  // finished by the time `queue` gets to it. Any thread.
  void abandon();

  // The last statistics line; "" until the first tick. Any thread.
  std::string statsLine() const { return statsLine_.copy(); }

 private:
  static constexpr Duration closeDelay = std::chrono::milliseconds(100);
  static constexpr Duration silenceLimit = std::chrono::seconds(20);
  static constexpr Duration statsInterval = std::chrono::seconds(1);
  static constexpr Duration clipboardInterval = std::chrono::milliseconds(750);
  // Texts of this many UTF-8 bytes or more are not pushed on a change.
  static constexpr size_t clipboardPushLimit = 1'000'000;
  static constexpr Duration stopRestartDelay = std::chrono::milliseconds(400);
  static constexpr Duration showRestartDelay = std::chrono::milliseconds(300);
  static constexpr Duration changeRestartDelay = std::chrono::milliseconds(600);

  // The delay before the restart after the n-th consecutive failed start.
  static Duration backoff(int attempts);

  HostSession(std::shared_ptr<NetConnection> connection, std::string hostName, std::string hostID,
              SharedHostFlags flags, const HostPlatform& platform,
              std::shared_ptr<SendBudget> budget);

  // send(), with `sent` run on `queue` once the frame has left; false when
  // nothing was queued.
  bool sendControl(const ControlMessage& message, std::function<void()> sent);

  // `queue` only: builds and wires the display-bound parts once the
  // connection is secured.
  void secure();
  // `queue` only: the frame and message dispatchers and what they run there.
  void handle(FrameType type, Bytes payload);
  void handle(const ControlMessage& message);
  void hello(const Hello& hello);
  void acknowledge();
  void unlock(const std::string& password);
  // The rest of unlock, once the lock state, and whether typing can unlock
  // it, have been read off the queue.
  void unlockRead(std::string password, bool locked, bool typable);
  // Main queue.
  void lockScreen();

  // Any thread.
  Welcome welcome(std::vector<DisplayInfo> displays);

  // Spawns a stream start with the current settings. `queue` only.
  void spawnStart(DisplayID display, bool quiet);
  // Starts or restarts the stream on `display` and then sends a welcome
  // (and, unless quiet, the notices). Blocks: runs as a task only.
  void startStreaming(DisplayID display, bool quiet, StreamSettings settings);
  // What a start hands back to `queue`.
  void streamStarted(std::optional<Rect> bounds);
  void streamFailed();
  // The notices after a start that was not quiet. Main queue (the permission
  // checks belong there).
  void sendStartNotices(bool startFailed);
  // The displays the host offers; empty when capture cannot list them. May
  // block: tasks only.
  std::vector<DisplayInfo> displays();
  // The display a restart streams. `queue` only.
  DisplayID pickDisplay();
  // A quiet, cancellable restart; only the latest scheduled one runs.
  // `queue` only.
  void scheduleRestart(Duration after);
  void restart();
  // The streamer's report, on the capture queue; the restart moves to `queue`.
  void captureStopped(const std::optional<Error>& error);

  // Flow control, on the streamer's threads.
  bool isBackedUp(int64_t threshold);
  void frameSent(Bytes payload);

  // `queue` only.
  void startStats();
  void statsTick();
  void teardown();
  // Main queue: the last step of teardown.
  void finishTeardown();

  // Main queue only.
  void clipboardFromClient(const std::string& text);
  // Answers a request, unless an answer is still on its way (it then takes
  // the request along once it has left) or the connection can take no more.
  void clipboardRequested();
  void answerClipboard(std::optional<std::string> text);
  void clipboardAnswered();
  void watchClipboard();
  void clipboardTick();
  // The handler for a pasteboard read: the text goes to the client as an
  // answer to a request (`answer`) or as a change the watcher saw.
  Pasteboard::TextHandler sendClipboard(bool answer);

  HostPlatform platform_;
  SharedHostFlags flags_;
  std::shared_ptr<ZynoConnection> conn_;
  std::shared_ptr<SerialQueue> queue_;
  const std::string hostName_;
  const std::string hostID_;
  // Built by secure() on `queue`, before the first frame is read; absent
  // for a connection that never finished its handshake.
  std::shared_ptr<ScreenStreamer> streamer_;
  std::shared_ptr<InputInjector> input_;
  // Runs only for clients that draw their own cursor.
  std::shared_ptr<CursorTracker> cursor_;
  std::atomic<bool> secured_{false};

  // `queue` only.
  bool commandOnly_ = false;
  bool localCursor_ = false;
  bool greeted_ = false;
  StreamSettings settings_;
  TaskHandle restartWork_;
  int restartAttempts_ = 0;
  std::optional<DisplayID> preferredDisplay_;
  TimePoint lastHeard_;
  RepeatingTimer statsTimer_;

  // Read by stream-start tasks, so that a start finishing after teardown
  // stops its capture again.
  std::atomic<bool> closed_{false};
  // Set by close(), before the connection ends.
  std::atomic<bool> closing_{false};

  // Each unacknowledged frame, oldest first (acknowledgements come in
  // order); absent for clients that do not acknowledge.
  struct SentFrame {
    TimePoint at;
    int64_t bytes;
  };
  Guarded<std::optional<std::deque<SentFrame>>> outstanding_;
  Guarded<std::string> statsLine_;

  // A request not answered yet: set by requests on `queue`, taken by the
  // answer on the main queue. Requests made meanwhile share one answer.
  std::atomic<bool> clipboardAsked_{false};

  // Main queue only.
  // An answer queued and not yet handed to the kernel.
  bool clipboardAnswering_ = false;
  long lastChangeCount_ = 0;
  RepeatingTimer clipboardWatcher_;
};

}  // namespace zyno
