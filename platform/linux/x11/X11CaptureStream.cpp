// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/x11/X11CaptureStream.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <malloc.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/Error.h"
#include "base/ThreadCheck.h"
#include "platform/CursorDrawing.h"
#include "platform/FrameHandOver.h"
#include "platform/FramePacer.h"
#include "platform/FramePool.h"
#include "platform/FrameScaler.h"
#include "platform/linux/EventFd.h"
#include "platform/linux/x11/X11Support.h"
#include "platform/linux/x11/XShmImage.h"

namespace zyno {

namespace {

// How often the pointer is read on a still screen when motion events tell us
// about real moves; only warps by programs are found this way.
constexpr int kPointerCheckMs = 250;
// A pointer this close to the monitor counts as over it: the cursor picture
// around its hot spot may reach onto the monitor.
constexpr int kCursorReach = 64;
// Frames alive at once: one being converted, one waiting on the queue, and
// the consumer's held frame and last encoded frame. With one frame at most
// waiting, more buffers would only hold memory; a pool that runs dry makes
// the capture wait a frame interval.
constexpr int kPoolBuffers = 4;

// The cursor picture shown now; nothing when the server gives none.
std::optional<CursorDrawing::Cursor> readCursor(Display* display) {
  x11::XPtr<XFixesCursorImage> image(XFixesGetCursorImage(display));
  if (!image) return std::nullopt;
  CursorDrawing::Cursor cursor;
  cursor.width = image->width;
  cursor.height = image->height;
  cursor.hotX = image->xhot;
  cursor.hotY = image->yhot;
  cursor.argb.resize(static_cast<size_t>(image->width) * image->height);
  // XFixes hands out premultiplied ARGB in unsigned longs, one a pixel.
  for (size_t i = 0; i < cursor.argb.size(); ++i) {
    cursor.argb[i] = static_cast<uint32_t>(image->pixels[i]);
  }
  return cursor;
}

class Stream final : public CaptureStream {
 public:
  Stream(const std::string& displayName, bool allowDamage, const CaptureConfig& config,
         SerialQueue& queue, std::function<void(FrameRef)> onFrame,
         std::function<void(std::optional<Error>)> onStop)
      : displayName_(displayName),
        allowDamage_(allowDamage),
        config_(config),
        handOver_(queue, std::move(onFrame), std::move(onStop), [this] { frameTaken(); }),
        pacer_(queue, config.minimumFrameInterval),
        pool_(config.width, config.height, kPoolBuffers) {}

  ~Stream() override { stop(); }

  void start() override {
    std::lock_guard lock(controlMutex_);
    if (thread_.joinable() || stopped_) {
      throw captureError(CaptureError::alreadyStarted, "capture stream already used");
    }
    connect();
    selectEvents();
    wake_.emplace();
    ready_.emplace();
    thread_ = std::thread([this] { run(); });
  }

  void stop() override {
    // The capture thread only posts; a stop from it would wait for itself.
    ZYNO_DCHECK_NOT_OWNED(captureThread_);
    std::lock_guard lock(controlMutex_);
    stopped_ = true;
    if (thread_.joinable()) {
      wake_->notify();
      thread_.join();
    }
    handOver_.close();
    releaseX();
    scaler_.release();
    std::vector<uint8_t>().swap(previous_);
    // The image and the frames went back to the heap; see that a new
    // session's stream does not find them still resident.
    malloc_trim(0);
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Setting up and tearing down; start() and stop() only.

  // The stream's own connection, the monitor and the image it is read into.
  void connect() {
    display_ = x11::openDisplay(displayName_);
    Display* d = display_.get();
    root_ = DefaultRootWindow(d);
    auto m = x11::monitor(d, config_.displayID);
    if (!m) throw captureError(CaptureError::displayGone, "The display to capture does not exist");
    monitor_ = *m;
    if (!XShmQueryExtension(d)) {
      throw captureError(CaptureError::noSharedMemory, "the X server has no MIT-SHM");
    }
    image_ = std::make_unique<x11::XShmImage>(d, monitor_.width, monitor_.height);
  }

  // The events that make the capture thread look again: damage (without
  // XDamage it compares frames instead), cursor and monitor changes, pointer
  // motion.
  void selectEvents() {
    Display* d = display_.get();
    int errorBase = 0;
    if (allowDamage_ && XDamageQueryExtension(d, &damageEventBase_, &errorBase)) {
      damage_ = XDamageCreate(d, root_, XDamageReportNonEmpty);
      damageRegion_ = XFixesCreateRegion(d, nullptr, 0);
    } else {
      damageEventBase_ = -1;
    }
    if (XFixesQueryExtension(d, &fixesEventBase_, &errorBase)) {
      hasFixes_ = true;
      if (config_.showsCursor) XFixesSelectCursorInput(d, root_, XFixesDisplayCursorNotifyMask);
    }
    if (XRRQueryExtension(d, &randrEventBase_, &errorBase)) {
      XRRSelectInput(d, root_, RRScreenChangeNotifyMask);
    } else {
      randrEventBase_ = -1;
    }
    if (config_.showsCursor) watchPointer();
    XSelectInput(d, root_, StructureNotifyMask);
    XSync(d, False);
  }

  // Pointer moves raise no damage. XInput 2 raw motion events tell us when
  // the pointer may have moved, so a still screen costs nothing; without
  // them the pointer is sampled once per frame interval.
  void watchPointer() {
    Display* d = display_.get();
    int event = 0, error = 0, major = 2, minor = 0;
    if (!XQueryExtension(d, "XInputExtension", &xiOpcode_, &event, &error)) return;
    if (XIQueryVersion(d, &major, &minor) != Success) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    hasRawMotion_ = XISelectEvents(d, root_, &mask, 1) == Success;
  }

  void releaseX() {
    if (!display_) return;
    Display* d = display_.get();
    image_.reset();
    if (damage_) XDamageDestroy(d, damage_);
    if (damageRegion_) XFixesDestroyRegion(d, damageRegion_);
    damage_ = 0;
    damageRegion_ = 0;
    display_.reset();
    wake_.reset();
    // The hand-over is closed: no wake-up reaches `ready_` any more.
    ready_.reset();
  }

  // The capture thread: read events, read the pointer, capture when due,
  // wait; until stop() wakes it or the capture fails.

  void run() {
    captureThread_.claim();
    loop();
    captureThread_.release();
  }

  void loop() {
    ZYNO_DCHECK_OWNED(captureThread_);
    compareFrames_ = damageEventBase_ < 0;
    for (;;) {
      std::optional<Error> failure = readEvents();
      if (!failure) readPointerIfDue();
      if (!failure) failure = captureIfDue();
      if (failure) {
        handOver_.end(std::move(*failure));
        return;
      }
      switch (waitForWork(nextWait())) {
        case Wake::work: break;
        case Wake::quit: return;
        case Wake::lost:
          handOver_.end(
              captureError(CaptureError::connectionLost, "The X server connection was lost"));
          return;
      }
    }
  }

  // Handles every event that has arrived. A failure when the monitor went
  // away or changed size.
  std::optional<Error> readEvents() {
    ZYNO_DCHECK_OWNED(captureThread_);
    Display* d = display_.get();
    std::optional<Error> failure;
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (damageEventBase_ >= 0 && event.type == damageEventBase_ + XDamageNotify) {
        if (takeDamage()) pacer_.changed();
      } else if (hasRawMotion_ && event.type == GenericEvent &&
                 event.xcookie.extension == xiOpcode_) {
        pointerMayHaveMoved_ = true;
      } else if (hasFixes_ && event.type == fixesEventBase_ + XFixesCursorNotify) {
        cursor_.reset();
        if (cursorOverMonitor_) pacer_.changed();
      } else if (isScreenChange(event) ||
                 (event.type == ConfigureNotify && event.xconfigure.window == root_)) {
        // Monitor changes (xrandr --setmonitor) raise only the root's
        // ConfigureNotify.
        if (isScreenChange(event)) XRRUpdateConfiguration(&event);
        failure = checkMonitor();
        pacer_.changed();
      }
    }
    return failure;
  }

  bool isScreenChange(const XEvent& event) const {
    return randrEventBase_ >= 0 && event.type == randrEventBase_ + RRScreenChangeNotify;
  }

  // Resets the damage and tells whether any of it touches the monitor.
  bool takeDamage() {
    Display* d = display_.get();
    XDamageSubtract(d, damage_, None, damageRegion_);
    int count = 0;
    x11::XPtr<XRectangle> rects(XFixesFetchRegion(d, damageRegion_, &count));
    for (int i = 0; i < count; ++i) {
      const XRectangle& r = rects.get()[i];
      if (r.x < monitor_.x + monitor_.width && r.x + r.width > monitor_.x &&
          r.y < monitor_.y + monitor_.height && r.y + r.height > monitor_.y) {
        return true;
      }
    }
    return false;
  }

  std::optional<Error> checkMonitor() {
    auto m = x11::monitor(display_.get(), monitor_.name);
    if (!m) return captureError(CaptureError::displayGone, "The captured display was removed");
    if (m->width != monitor_.width || m->height != monitor_.height) {
      return captureError(CaptureError::displayResized, "The captured display changed size");
    }
    monitor_ = *m;
    return std::nullopt;
  }

  // Reads the pointer when it may have moved (or, with no motion events,
  // every time round).
  void readPointerIfDue() {
    if (!config_.showsCursor || (!pointerMayHaveMoved_ && hasRawMotion_)) return;
    if (pointerMoved()) pacer_.changed();
    pointerMayHaveMoved_ = false;
  }

  // True when the pointer moved on, onto or off the monitor, so the cursor
  // drawn into the last frame is out of date.
  bool pointerMoved() {
    const auto at = x11::pointerPosition(display_.get());
    if (!at || (havePointer_ && *at == pointer_)) return false;
    const bool wasOver = cursorOverMonitor_;
    pointer_ = *at;
    havePointer_ = true;
    cursorOverMonitor_ =
        at->x >= monitor_.x - kCursorReach && at->x < monitor_.x + monitor_.width + kCursorReach &&
        at->y >= monitor_.y - kCursorReach && at->y < monitor_.y + monitor_.height + kCursorReach;
    return wasOver || cursorOverMonitor_;
  }

  // Captures when the pacer says a frame is due (comparing frames, the
  // screen counts as changed every time). A full pool waits for the next turn.
  std::optional<Error> captureIfDue() {
    ZYNO_DCHECK_OWNED(captureThread_);
    if (compareFrames_) pacer_.changed();
    if (!pacer_.begin(handOver_.waiting())) return std::nullopt;
    std::optional<Error> failure;
    auto captured = captureFrame(failure);
    if (!captured) {
      pacer_.deferred();
    } else if (*captured) {
      handOver_.deliver(std::move(*captured));
    }
    return failure;
  }

  // nullopt: no buffer free, try later. A null FrameRef: captured but the
  // same as the last frame (comparing mode). Sets `failure` when reading fails.
  std::optional<FrameRef> captureFrame(std::optional<Error>& failure) {
    auto buffer = pool_.acquire();
    if (!buffer) return std::nullopt;
    if (!image_->read(root_, monitor_.x, monitor_.y)) {
      // The monitor may have just gone; let the next check tell.
      if (auto gone = checkMonitor()) {
        failure = std::move(gone);
      } else {
        failure = captureError(CaptureError::readFailed, "Reading the screen failed");
      }
      return FrameRef();
    }
    uint8_t* pixels = image_->data();
    if (compareFrames_ && sameAsLast(pixels)) return FrameRef();
    if (config_.showsCursor) drawCursor(pixels, image_->stride());
    convert(pixels, **buffer);
    return FrameRef(std::move(*buffer));
  }

  // Comparing frames: whether the screen and the cursor on it are as in the
  // last frame; a changed screen is kept for the next comparison.
  bool sameAsLast(const uint8_t* pixels) {
    const size_t size = static_cast<size_t>(image_->stride()) * image_->height();
    if (previous_.size() == size && std::memcmp(previous_.data(), pixels, size) == 0 &&
        !cursorChangedSinceLast()) {
      return true;
    }
    previous_.assign(pixels, pixels + size);
    return false;
  }

  bool cursorChangedSinceLast() const {
    if (!config_.showsCursor) return false;
    const bool changed = !cursor_ || !drawn_ || *drawn_ != pointer_;
    return changed && cursorOverMonitor_;
  }

  void drawCursor(uint8_t* pixels, int stride) {
    if (!hasFixes_) return;
    if (!cursor_) cursor_ = readCursor(display_.get());
    if (!cursor_) return;
    drawn_ = pointer_;
    CursorDrawing::draw(*cursor_, pointer_.x - monitor_.x, pointer_.y - monitor_.y, pixels, stride,
                        monitor_.width, monitor_.height);
  }

  void convert(const uint8_t* pixels, const PixelBuffer& out) {
    scaler_.toI420(pixels, image_->stride(), image_->width(), image_->height(), out);
  }

  enum class Wake {
    work,  // events arrived or the timeout passed
    quit,  // stop() asked for the end (or waiting itself failed)
    lost,  // the X connection broke
  };

  // How long to wait for events before looking again; nothing: until one
  // comes. Capture times are kept to the microsecond: rounding them to
  // whole milliseconds would cost a frame now and then at 60 a second.
  std::optional<Clock::duration> nextWait() {
    const Clock::duration interval = std::max<Clock::duration>(
        std::chrono::duration_cast<Clock::duration>(config_.minimumFrameInterval),
        std::chrono::milliseconds(1));
    if (compareFrames_) pacer_.changed();
    if (auto wait = pacer_.wait(handOver_.waiting())) return *wait;
    // Nothing changed, or a frame is waiting for the consumer: `ready_`
    // wakes us when it is taken.
    if (config_.showsCursor && !hasRawMotion_) return interval;  // sample the pointer
    if (config_.showsCursor) {
      // Warps (XWarpPointer) raise no raw motion: look now and then.
      pointerMayHaveMoved_ = true;
      return std::chrono::milliseconds(kPointerCheckMs);
    }
    return std::nullopt;
  }

  Wake waitForWork(std::optional<Clock::duration> timeout) {
    ZYNO_DCHECK_OWNED(captureThread_);
    Display* d = display_.get();
    // Round trips (capture, damage regions) may have read events off the
    // socket into Xlib's queue: poll would not see them and sleep.
    XFlush(d);
    if (XEventsQueued(d, QueuedAlready) > 0) timeout = Clock::duration::zero();
    timespec limit{};
    if (timeout) {
      // Rounded up, so a wake-up never comes before the time it waits for.
      const auto us = std::chrono::ceil<std::chrono::microseconds>(*timeout).count();
      limit.tv_sec = static_cast<time_t>(us / 1'000'000);
      limit.tv_nsec = static_cast<long>(us % 1'000'000) * 1000;
    }
    pollfd fds[3] = {
        {ConnectionNumber(d), POLLIN, 0}, {wake_->fd(), POLLIN, 0}, {ready_->fd(), POLLIN, 0}};
    if (::ppoll(fds, 3, timeout ? &limit : nullptr, nullptr) < 0 && errno != EINTR) {
      return Wake::quit;
    }
    if (fds[1].revents & POLLIN) return Wake::quit;
    if (fds[0].revents & (POLLERR | POLLHUP)) return Wake::lost;
    if (fds[2].revents & POLLIN) ready_->drain();
    return Wake::work;
  }

  // On the queue, as it takes the waiting frame up: `ready_` wakes the
  // thread's wait, so the next frame is read while this one is encoded.
  void frameTaken() const { ready_->notify(); }

  const std::string displayName_;
  const bool allowDamage_;
  const CaptureConfig config_;
  FrameHandOver handOver_;
  FramePacer pacer_;  // the thread's
  FramePool pool_;

  std::mutex controlMutex_;
  bool stopped_ = false;
  std::thread thread_;
  OwnedThread captureThread_{"zyno.x11-capture"};
  // Made by start(), closed by stop() once the thread has ended.
  std::optional<EventFd> wake_;
  std::optional<EventFd> ready_;  // notified by frameTaken() on the queue

  // Used by start() before the thread exists, then only by the thread.
  x11::DisplayPtr display_;
  Window root_ = 0;
  x11::Monitor monitor_;
  std::unique_ptr<x11::XShmImage> image_;
  FrameScaler scaler_;
  std::vector<uint8_t> previous_;
  int damageEventBase_ = -1;
  Damage damage_ = 0;
  XserverRegion damageRegion_ = 0;
  bool hasFixes_ = false;
  bool hasRawMotion_ = false;
  int xiOpcode_ = 0;
  int fixesEventBase_ = 0;
  int randrEventBase_ = -1;

  // Only the thread.
  bool compareFrames_ = false;
  bool pointerMayHaveMoved_ = true;              // read the pointer once at the start
  std::optional<CursorDrawing::Cursor> cursor_;  // nothing: read it before drawing
  bool havePointer_ = false;
  bool cursorOverMonitor_ = false;
  x11::PointerPosition pointer_;
  std::optional<x11::PointerPosition> drawn_;  // where the cursor was last drawn
};

}  // namespace

std::unique_ptr<CaptureStream> makeX11CaptureStream(
    const std::string& displayName, bool allowDamage, const CaptureConfig& config,
    SerialQueue& queue, std::function<void(FrameRef)> onFrame,
    std::function<void(std::optional<Error>)> onStop) {
  return std::make_unique<Stream>(displayName, allowDamage, config, queue, std::move(onFrame),
                                  std::move(onStop));
}

}  // namespace zyno
