// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/HostSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/Log.h"
#include "base/ThreadCheck.h"
#include "base/WeakCallback.h"
#include "input/ScreenLock.h"
#include "protocol/DeviceName.h"
#include "protocol/PointerEvent.h"

namespace zyno {

Duration HostSession::backoff(int attempts) { return seconds(std::min(0.5 * attempts, 3.0)); }

std::shared_ptr<HostSession> HostSession::create(std::shared_ptr<NetConnection> connection,
                                                 std::string hostName, std::string hostID,
                                                 SharedHostFlags flags,
                                                 const HostPlatform& platform,
                                                 std::shared_ptr<SendBudget> budget) {
  ZYNO_DCHECK_ON(platform.mainQueue);
  return std::shared_ptr<HostSession>(new HostSession(std::move(connection), std::move(hostName),
                                                      std::move(hostID), std::move(flags), platform,
                                                      std::move(budget)));
}

HostSession::HostSession(std::shared_ptr<NetConnection> connection, std::string hostName,
                         std::string hostID, SharedHostFlags flags, const HostPlatform& platform,
                         std::shared_ptr<SendBudget> budget)
    : platform_(platform),
      flags_(std::move(flags)),
      conn_(ZynoConnection::create(std::move(connection), platform.netQueue, std::move(budget))),
      queue_(platform.netQueue),
      hostName_(hostName.empty() ? "Computer" : std::move(hostName)),
      hostID_(std::move(hostID)),
      lastHeard_(platform.netQueue->now()),
      lastChangeCount_(platform.pasteboard.changeCount()) {}

HostSession::~HostSession() {
  // Normally teardown has stopped the streamer already; a second stop is
  // cheap. Handing the last reference to a task also keeps the streamer alive
  // when this destructor runs inside one of the streamer's own callbacks.
  if (streamer_) platform_.tasks->spawn([streamer = streamer_] { streamer->stop(); });
}

void HostSession::start() {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  std::weak_ptr<HostSession> weak = weak_from_this();
  conn_->onReady = weakCall(weak, &HostSession::secure);
  conn_->onFrame = weakCall(weak, [](HostSession& self, FrameType type, Bytes payload) {
    self.handle(type, std::move(payload));
  });
  conn_->onClose =
      weakCall(weak, [](HostSession& self, const std::optional<NetError>&) { self.teardown(); });
  conn_->start();
}

void HostSession::abandon() {
  // A handshake that finished meanwhile is a client like any other now.
  queue_->post(weakCall(weak_from_this(), [](HostSession& self) {
    if (self.secured_.load()) return;
    self.closing_.store(true);
    self.conn_->connection()->cancel();
  }));
}

void HostSession::secure() {
  ZYNO_DCHECK_ON(queue_);
  if (secured_.load()) return;
  streamer_ = ScreenStreamer::create(platform_.capture, platform_.encoders, platform_.displays,
                                     *platform_.captureQueue);
  input_ = InputInjector::create(platform_.events, platform_.displays, *platform_.netQueue);
  cursor_ = CursorTracker::create(*platform_.netQueue, *platform_.mainQueue, platform_.cursor,
                                  platform_.displays);
  std::weak_ptr<HostSession> weak = weak_from_this();
  streamer_->onConfig = weakCall(weak, [](HostSession& self, Bytes payload, bool isHEVC) {
    self.conn_->send(isHEVC ? FrameType::videoConfigHEVC : FrameType::videoConfig, payload);
  });
  cursor_->onPosition = weakCall(weak, [](HostSession& self, const CursorPosition& position) {
    self.conn_->send(FrameType::cursor, position.encoded());
  });
  cursor_->onImage = weakCall(weak, [](HostSession& self, const CursorImage& image) {
    self.conn_->send(FrameType::cursorImage, image.encoded());
  });
  // One notice per text, naming each character that was not typed once.
  input_->onNotTyped =
      weakCall(weak, [](HostSession& self, std::vector<std::string> notTyped, bool more) {
        std::string text = notTypedNotice;
        for (size_t i = 0; i < notTyped.size(); ++i) text += (i ? " " : "") + notTyped[i];
        if (more) text += notTypedMore;
        self.send(msg::Notice{std::move(text)});
      });
  streamer_->onFrame = weakCall(weak, &HostSession::frameSent);
  streamer_->onStop = weakCall(weak, &HostSession::captureStopped);
  // A streamer outliving its session holds every frame back.
  streamer_->isBackedUp = [weak](int64_t threshold) {
    auto self = weak.lock();
    return !self || self->isBackedUp(threshold);
  };
  secured_.store(true);
}

void HostSession::send(const ControlMessage& message) { sendControl(message, {}); }

bool HostSession::sendControl(const ControlMessage& message, std::function<void()> sent) {
  // Encoding a large text costs the host; a peer that can take nothing more
  // is not worth it.
  if (!conn_->accepting()) return false;
  Bytes bytes;
  try {
    bytes = message.encode();
  } catch (const Error&) {
    return false;
  }
  // No client accepts a frame over the limit (it would end the connection),
  // so it is dropped here; escaping can make the encoded text several times
  // its source, hence the check on the bytes that would go out.
  if (bytes.size() > ZynoConnection::maxPayloadLength) {
    log("Zyno: not sending a control message of " + std::to_string(bytes.size()) +
        " bytes, over the frame limit");
    return false;
  }
  return conn_->send(FrameType::control, bytes, std::move(sent));
}

// Frames and messages (queue).

void HostSession::handle(FrameType type, Bytes payload) {
  ZYNO_DCHECK_ON(queue_);
  if (closing_.load()) return;
  lastHeard_ = queue_->now();
  switch (type) {
    case FrameType::control:
      if (auto message = ControlMessage::tryDecode(payload)) {
        handle(*message);
        // The unlock flow wiped its own copy; these two are ours.
        if (auto* unlock = std::get_if<msg::Unlock>(&message->value)) {
          ScreenLock::wipeSecret(unlock->value);
          ScreenLock::wipeSecret(payload);
        }
      }
      break;
    case FrameType::pointer:
      if (!greeted_) break;
      if (auto event = PointerEvent::parse(payload)) input_->handle(*event);
      break;
    case FrameType::videoAck:
      if (payload.empty()) acknowledge();
      break;
    default: break;
  }
}

void HostSession::handle(const ControlMessage& message) {
  ZYNO_DCHECK_ON(queue_);
  std::weak_ptr<HostSession> weak = weak_from_this();
  if (auto m = message.get<msg::Hello>()) {
    hello(m->value);
  } else if (auto m = message.get<msg::SelectDisplay>()) {
    preferredDisplay_ = m->value;
    spawnStart(m->value, false);
  } else if (auto m = message.get<msg::Settings>()) {
    settings_ = m->value;
    spawnStart(streamer_->displayID(), false);
  } else if (message.is<msg::RequestKeyframe>()) {
    streamer_->requestKeyframe();
  } else if (auto m = message.get<msg::Key>()) {
    if (greeted_) input_->key(m->value);
  } else if (auto m = message.get<msg::Text>()) {
    if (greeted_) input_->type(m->value);
  } else if (auto m = message.get<msg::Clipboard>()) {
    platform_.mainQueue->post(weakCall(weak, &HostSession::clipboardFromClient, m->value));
  } else if (message.is<msg::RequestClipboard>()) {
    // A client that asks again and again before reading gets one answer.
    if (!clipboardAsked_.exchange(true)) {
      platform_.mainQueue->post(weakCall(weak, &HostSession::clipboardRequested));
    }
  } else if (auto m = message.get<msg::Ping>()) {
    send(msg::Pong{m->value});
  } else if (message.is<msg::LockScreen>()) {
    if (greeted_) platform_.mainQueue->post(weakCall(weak, &HostSession::lockScreen));
  } else if (auto m = message.get<msg::Unlock>()) {
    if (greeted_) unlock(m->value);
  } else if (auto m = message.get<msg::VirtualDisplay>()) {
    if (greeted_ && !commandOnly_ && onVirtualDisplay) onVirtualDisplay(m->value);
  }
  // welcome, pong, notice, screenLocked and done are the host's own messages.
}

void HostSession::hello(const Hello& hello) {
  ZYNO_DCHECK_ON(queue_);
  if (greeted_) return;
  if (hello.commandOnly.value_or(false)) {
    greeted_ = true;
    commandOnly_ = true;
    send(msg::Welcome{welcome({})});
    return;
  }
  greeted_ = true;
  if (hello.acknowledgesVideo.value_or(false)) outstanding_.set(std::deque<SentFrame>{});
  localCursor_ = hello.localCursor.value_or(false);
  streamer_->showsCursor = !localCursor_;
  streamer_->preferHEVC = hello.hevc.value_or(false);
  settings_ = hello.settings;
  // The name is the peer's to choose: what the terminal, the log and the
  // panel get must not carry control or reordering characters.
  if (onHello) onHello(DeviceName::clean(hello.deviceName));
  spawnStart(platform_.displays.mainDisplayID(), false);
  startStats();
  platform_.mainQueue->post(weakCall(weak_from_this(), &HostSession::watchClipboard));
}

Welcome HostSession::welcome(std::vector<DisplayInfo> displays) {
  HostFlags flags = flags_->copy();
  Welcome w;
  w.hostName = hostName_;
  w.hostID = hostID_;
  w.displays = std::move(displays);
  w.activeDisplay = streamer_->displayID();
  w.screenLocked = ScreenLock::isLocked(platform_.sessionLock);
  w.codec = streamer_->usingHEVC() ? "hevc" : "h264";
  w.virtualDisplay = flags.virtualDisplay;
  w.keepAwake = flags.keepAwake;
  return w;
}

void HostSession::lockScreen() {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  // Whether the screen really locked is not checked: the client is told it
  // was asked.
  platform_.sessionLock.lockNow();
  send(msg::Done{"locked"});
}

void HostSession::unlock(const std::string& password) {
  ZYNO_DCHECK_ON(queue_);
  // Refused before anything else: an oversized password costs nothing more.
  if (!ScreenLock::passwordFits(password)) {
    send(msg::Done{"unlockFailed"});
    return;
  }
  // A copy that is wiped however the closures holding it end.
  struct Held {
    std::string password;
    ~Held() { ScreenLock::wipeSecret(password); }
  };
  auto held = std::make_shared<Held>();
  held->password = password;
  // The lock state is a bus round trip: read as a task, not on this queue.
  std::weak_ptr<HostSession> weak = weak_from_this();
  platform_.tasks->spawn([weak, held, &lock = platform_.sessionLock, queue = queue_] {
    const bool locked = ScreenLock::isLocked(lock);
    const bool typable = locked && lock.canUnlockByTyping();
    queue->post([weak, held, locked, typable] {
      if (auto self = weak.lock()) self->unlockRead(std::move(held->password), locked, typable);
    });
  });
}

void HostSession::unlockRead(std::string password, bool locked, bool typable) {
  ZYNO_DCHECK_ON(queue_);
  if (!locked || !typable) {
    ScreenLock::wipeSecret(password);
    // A lock screen that cannot take or check the password is never typed
    // into: the keys would go nowhere, or into a prompt that only fails.
    send(msg::Done{locked ? "unlockFailed" : "unlocked"});
    return;
  }
  // The password goes to the unlock flow only; it is never logged or kept.
  const bool started =
      ScreenLock::unlock(std::move(password), input_, *queue_,
                         weakCall(weak_from_this(),
                                  [](HostSession& self, bool unlocked) {
                                    self.send(msg::Done{unlocked ? "unlocked" : "unlockFailed"});
                                  }),
                         ScreenLock::UnlockServices{platform_.sessionLock, platform_.power,
                                                    *platform_.mainQueue, *platform_.tasks});
  // Another unlock is typing into the lock screen.
  if (!started) send(msg::Done{"unlockFailed"});
}

// Streaming.

void HostSession::spawnStart(DisplayID display, bool quiet) {
  ZYNO_DCHECK_ON(queue_);
  // The settings are read now, on the queue that owns them.
  platform_.tasks->spawn([self = shared_from_this(), display, quiet, settings = settings_] {
    self->startStreaming(display, quiet, settings);
  });
}

void HostSession::startStreaming(DisplayID display, bool quiet, StreamSettings settings) {
  // A start that only begins after teardown has nothing to do.
  if (closed_.load()) return;
  std::optional<Error> failure;
  try {
    streamer_->start(display, settings);
  } catch (const Error& error) {
    failure = error;
  }
  std::weak_ptr<HostSession> weak = weak_from_this();
  if (!failure) {
    // Teardown may have run while the start was in progress, and its stop may
    // have finished before this start committed its capture.
    if (closed_.load()) {
      streamer_->stop();
      return;
    }
    std::optional<Rect> bounds = platform_.displays.bounds(streamer_->displayID());
    queue_->post(weakCall(weak, &HostSession::streamStarted, bounds));
  } else {
    log("Zyno: capture failed: " + failure->description);
    queue_->post(weakCall(weak, &HostSession::streamFailed));
  }

  send(msg::Welcome{welcome(displays())});

  if (quiet) return;
  platform_.mainQueue->post(weakCall(weak, &HostSession::sendStartNotices, failure.has_value()));
}

void HostSession::streamStarted(std::optional<Rect> bounds) {
  ZYNO_DCHECK_ON(queue_);
  if (bounds) {
    input_->setDisplayBounds(*bounds);
    cursor_->setDisplayBounds(*bounds);
  }
  if (localCursor_ && !closed_.load()) cursor_->start();
  restartAttempts_ = 0;
}

void HostSession::streamFailed() {
  ZYNO_DCHECK_ON(queue_);
  if (closed_.load()) return;
  restartAttempts_ += 1;
  scheduleRestart(backoff(restartAttempts_));
}

void HostSession::sendStartNotices(bool startFailed) {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  PrivacyAccess& privacy = platform_.privacy;
  if (startFailed) {
    send(msg::Notice{privacy.canCapture() ? startFailedNotice : privacy.captureHelp().notice});
  }
  if (!privacy.canPostEvents()) send(msg::Notice{privacy.postEventsHelp().notice});
}

std::vector<DisplayInfo> HostSession::displays() {
  std::vector<CaptureDisplay> content;
  try {
    content = platform_.capture.shareableDisplays();
  } catch (const Error&) {
    return {};
  }
  const DisplayID main = platform_.displays.mainDisplayID();
  std::vector<DisplayInfo> list;
  list.reserve(content.size());
  for (const auto& display : content) {
    DisplayInfo info;
    info.id = display.id;
    info.name = platform_.displays.name(display.id).value_or("Display");
    info.width = display.width;
    info.height = display.height;
    info.isMain = display.id == main;
    list.push_back(std::move(info));
  }
  return list;
}

DisplayID HostSession::pickDisplay() {
  ZYNO_DCHECK_ON(queue_);
  const std::vector<DisplayID> active = platform_.displays.activeDisplayIDs();
  auto isActive = [&](DisplayID id) {
    return std::find(active.begin(), active.end(), id) != active.end();
  };
  if (preferredDisplay_ && isActive(*preferredDisplay_)) return *preferredDisplay_;
  const DisplayID main = platform_.displays.mainDisplayID();
  if (isActive(main)) return main;
  if (auto virtualID = flags_->copy().virtualDisplayID; virtualID && isActive(*virtualID)) {
    return *virtualID;
  }
  if (!active.empty()) return active.front();
  return main;
}

void HostSession::scheduleRestart(Duration after) {
  ZYNO_DCHECK_ON(queue_);
  if (!greeted_ || commandOnly_ || closed_.load()) return;
  restartWork_.cancel();
  restartWork_ = queue_->postAfter(after, weakCall(weak_from_this(), &HostSession::restart));
}

void HostSession::restart() {
  ZYNO_DCHECK_ON(queue_);
  if (closed_.load()) return;
  spawnStart(pickDisplay(), true);
}

void HostSession::show(std::optional<DisplayID> display) {
  queue_->post(weakCall(weak_from_this(), [display](HostSession& self) {
    self.preferredDisplay_ = display;
    self.scheduleRestart(showRestartDelay);
  }));
}

void HostSession::displaysChanged() {
  queue_->post(weakCall(weak_from_this(), &HostSession::scheduleRestart, changeRestartDelay));
}

void HostSession::captureStopped(const std::optional<Error>& error) {
  ZYNO_DCHECK_ON(platform_.captureQueue);
  log(error ? "Zyno: capture stopped: " + error->description : "Zyno: capture stopped");
  queue_->post(weakCall(weak_from_this(), &HostSession::scheduleRestart, stopRestartDelay));
}

// Flow control. frameSent and isBackedUp run on the streamer's threads.

void HostSession::frameSent(Bytes payload) {
  const TimePoint sentAt = queue_->now();
  outstanding_.withLock([&](std::optional<std::deque<SentFrame>>& frames) {
    if (frames) frames->push_back({sentAt, static_cast<int64_t>(payload.size())});
  });
  conn_->send(FrameType::videoFrame, payload);
}

bool HostSession::isBackedUp(int64_t threshold) {
  const auto count = outstanding_.withLock([](std::optional<std::deque<SentFrame>>& frames) {
    return frames ? std::optional<int64_t>(static_cast<int64_t>(frames->size())) : std::nullopt;
  });
  if (count && *count >= ackWindow) return true;
  return conn_->pendingBytes() >= threshold;
}

void HostSession::acknowledge() {
  ZYNO_DCHECK_ON(queue_);
  std::optional<int64_t> before;
  std::optional<SentFrame> sent;
  outstanding_.withLock([&](std::optional<std::deque<SentFrame>>& frames) {
    if (frames && !frames->empty()) {
      before = static_cast<int64_t>(frames->size());
      sent = frames->front();
      frames->pop_front();
    }
  });
  // The time from send to acknowledgement tells the rate whether a queue is
  // building on the way, and the bytes what a full link carries (VideoRate).
  if (sent) {
    streamer_->frameAcknowledged(std::chrono::duration<double>(queue_->now() - sent->at).count(),
                                 sent->bytes);
  }
  // The acknowledgement that reopens the window lets a held frame out now.
  if (before == ackWindow) streamer_->resumeSending();
}

// Ending.

void HostSession::close(std::optional<std::string> reason) {
  closing_.store(true);
  if (reason) send(msg::Notice{*reason});
  // Holds the connection, not the session, so it runs even if the session is
  // released meanwhile.
  queue_->postAfter(closeDelay, [connection = conn_->connection()] { connection->cancel(); });
}

void HostSession::teardown() {
  ZYNO_DCHECK_ON(queue_);
  closed_.store(true);
  restartWork_.cancel();
  restartWork_ = {};
  statsTimer_.cancel();
  if (secured_.load()) {
    cursor_->stop();
    input_->releaseAll();
    platform_.tasks->spawn([streamer = streamer_] { streamer->stop(); });
  }
  platform_.mainQueue->post(weakCall(weak_from_this(), &HostSession::finishTeardown));
}

void HostSession::finishTeardown() {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  clipboardWatcher_.cancel();
  if (onClose) onClose();
}

// Statistics and the silence rule (queue).

void HostSession::startStats() {
  ZYNO_DCHECK_ON(queue_);
  statsTimer_.start(*queue_, statsInterval, weakCall(weak_from_this(), &HostSession::statsTick));
}

void HostSession::statsTick() {
  ZYNO_DCHECK_ON(queue_);
  if (queue_->now() - lastHeard_ > silenceLimit) {
    log("Zyno: closing a silent session");
    conn_->connection()->cancel();
    return;
  }
  ScreenStreamer::Statistics stats = streamer_->takeStatistics();
  double megabits = static_cast<double>(stats.bytesSent) * 8.0 / 1'000'000.0;
  Size size = streamer_->outputSize();
  char line[96];
  std::snprintf(line, sizeof line, "%d fps · %.1f Mbps · %d×%d", static_cast<int>(stats.framesSent),
                megabits, static_cast<int>(size.width), static_cast<int>(size.height));
  statsLine_.set(line);
}

// Clipboard (main queue).

void HostSession::clipboardFromClient(const std::string& text) {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  platform_.pasteboard.clear();
  platform_.pasteboard.setText(text);
  // The watcher then sees no change, so the client's text is not echoed.
  lastChangeCount_ = platform_.pasteboard.changeCount();
}

void HostSession::clipboardRequested() {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  if (clipboardAnswering_) return;
  if (!clipboardAsked_.exchange(false)) return;
  // Reading and encoding a large clipboard is the costly part: none of it
  // for a peer that could not be sent the answer.
  if (closing_.load() || !conn_->accepting()) return;
  clipboardAnswering_ = true;
  // Asked for, the text is sent whatever its length, up to what one frame carries.
  platform_.pasteboard.readText(ZynoConnection::maxPayloadLength, sendClipboard(true));
}

void HostSession::answerClipboard(std::optional<std::string> text) {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  std::weak_ptr<HostSession> weak = weak_from_this();
  auto mainQueue = platform_.mainQueue;
  const bool sent = text && sendControl(msg::Clipboard{std::move(*text)}, [weak, mainQueue] {
                      mainQueue->post(weakCall(weak, &HostSession::clipboardAnswered));
                    });
  if (!sent) clipboardAnswered();
}

void HostSession::clipboardAnswered() {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  clipboardAnswering_ = false;
  clipboardRequested();
}

Pasteboard::TextHandler HostSession::sendClipboard(bool answer) {
  // Another program's text may arrive later, on the pasteboard's own thread:
  // it comes back to the main queue, so that the session, held there only
  // weakly, never ends on a thread of the pasteboard's.
  std::weak_ptr<SerialQueue> main = platform_.mainQueue;
  return [weak = weak_from_this(), main, answer](std::optional<std::string> text) {
    auto queue = main.lock();
    if (!queue) return;
    auto sendIt = [weak, text = std::move(text), answer]() mutable {
      auto self = weak.lock();
      if (!self) return;
      if (answer) {
        self->answerClipboard(std::move(text));
      } else if (text) {
        self->send(msg::Clipboard{std::move(*text)});
      }
    };
    if (queue->isCurrent()) {
      sendIt();
    } else {
      queue->post(std::move(sendIt));
    }
  };
}

void HostSession::watchClipboard() {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  if (closed_.load()) return;
  clipboardWatcher_.start(*platform_.mainQueue, clipboardInterval,
                          weakCall(weak_from_this(), &HostSession::clipboardTick));
}

void HostSession::clipboardTick() {
  ZYNO_DCHECK_ON(platform_.mainQueue);
  long count = platform_.pasteboard.changeCount();
  if (count == lastChangeCount_) return;
  lastChangeCount_ = count;
  // Other contents, and very large texts, are remembered but not pushed.
  platform_.pasteboard.readText(clipboardPushLimit - 1, sendClipboard(false));
}

}  // namespace zyno
