#include "platform/linux/x11/X11CaptureStream.h"

#include "platform/linux/x11/X11Support.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/XInput2.h>
#include <libyuv.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/Error.h"
#include "platform/ColorConversion.h"
#include "platform/FramePool.h"
#include "platform/linux/x11/X11Support.h"

namespace zyno {

namespace {

constexpr const char* kDomain = "X11";
// How often the pointer is read on a still screen when motion events tell us
// about real moves; only warps by programs are found this way.
constexpr int kPointerCheckMs = 250;

// The callbacks of a stream and whether they may still run. Posted work
// holds it and runs the callback under its mutex, so stop() (which clears
// `active` under the same mutex) returns only once no callback is running
// and none will start. Recursive: a callback may stop its own stream.
struct Callbacks {
  std::recursive_mutex mutex;
  bool active = true;
  std::function<void(FrameRef)> onFrame;
  std::function<void(std::optional<Error>)> onStop;
};

// A shared-memory XImage of one size, attached to one connection.
class ShmImage {
 public:
  ShmImage(Display* display, int width, int height) : display_(display) {
    int screen = DefaultScreen(display);
    image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                             ZPixmap, nullptr, &info_, static_cast<unsigned>(width),
                             static_cast<unsigned>(height));
    if (!image_) throw Error(kDomain, 5, "cannot create a shared-memory image");
    if (image_->bits_per_pixel != 32) {
      XDestroyImage(image_);
      throw Error(kDomain, 6, "the X screen is not 32 bits per pixel");
    }
    info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height,
                         IPC_CREAT | 0600);
    if (info_.shmid < 0) {
      XDestroyImage(image_);
      throw Error(kDomain, errno, "shmget failed");
    }
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    // Marked for removal at once: the segment goes when the last user detaches,
    // even if this process dies.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
      image_->data = nullptr;
      XDestroyImage(image_);
      throw Error(kDomain, errno, "shmat failed");
    }
    info_.readOnly = False;
    x11::ErrorTrap trap(display);
    XShmAttach(display, &info_);
    if (trap.sync() != 0) {
      shmdt(info_.shmaddr);
      image_->data = nullptr;
      XDestroyImage(image_);
      throw Error(kDomain, 7, "the X server cannot attach shared memory");
    }
  }
  ~ShmImage() {
    XShmDetach(display_, &info_);
    XSync(display_, False);
    shmdt(info_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
  }
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  bool read(Window root, int x, int y) { return XShmGetImage(display_, root, image_, x, y, AllPlanes) != 0; }
  uint8_t* data() { return reinterpret_cast<uint8_t*>(image_->data); }
  int stride() const { return image_->bytes_per_line; }
  int width() const { return image_->width; }
  int height() const { return image_->height; }

 private:
  Display* display_;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
};

// The cursor image from XFixes, kept as premultiplied BGRA until its shape
// changes.
struct CursorImage {
  unsigned long serial = 0;
  bool valid = false;
  int width = 0;
  int height = 0;
  int xhot = 0;
  int yhot = 0;
  std::vector<uint32_t> pixels;
};

class Stream final : public CaptureStream {
 public:
  Stream(const std::string& displayName, bool allowDamage, const CaptureConfig& config,
         SerialQueue& queue, std::function<void(FrameRef)> onFrame,
         std::function<void(std::optional<Error>)> onStop)
      : displayName_(displayName),
        allowDamage_(allowDamage),
        config_(config),
        queue_(queue),
        callbacks_(std::make_shared<Callbacks>()),
        pool_(config.width, config.height, std::max(config.queueDepth, 1) + 2) {
    callbacks_->onFrame = std::move(onFrame);
    callbacks_->onStop = std::move(onStop);
  }

  ~Stream() override { stop(); }

  void start() override {
    std::lock_guard lock(controlMutex_);
    if (thread_.joinable() || stopped_) throw Error(kDomain, 8, "capture stream already used");
    display_ = x11::openDisplay(displayName_);
    Display* d = display_.get();
    root_ = DefaultRootWindow(d);
    auto m = x11::monitor(d, config_.displayID);
    if (!m) throw Error(kDomain, 2, "The display to capture does not exist");
    monitor_ = *m;
    if (!XShmQueryExtension(d)) throw Error(kDomain, 9, "the X server has no MIT-SHM");
    image_ = std::make_unique<ShmImage>(d, monitor_.width, monitor_.height);
    if (config_.width != monitor_.width || config_.height != monitor_.height) {
      scaled_.resize(static_cast<size_t>(config_.width) * config_.height * 4);
    }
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
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) throw Error(kDomain, errno, "eventfd failed");
    thread_ = std::thread([this] { run(); });
  }

  void stop() override {
    std::lock_guard lock(controlMutex_);
    stopped_ = true;
    if (thread_.joinable()) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
      thread_.join();
    }
    {
      std::lock_guard callbackLock(callbacks_->mutex);
      callbacks_->active = false;
    }
    releaseX();
  }

 private:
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
    if (wake_ >= 0) ::close(wake_);
    wake_ = -1;
  }

  using Clock = std::chrono::steady_clock;

  void run() {
    Display* d = display_.get();
    bool dirty = true;  // the first frame shows the screen as it is
    bool compareFrames = damageEventBase_ < 0;
    bool pointerMayHaveMoved = true;  // read the pointer once at the start
    Clock::time_point nextAllowed = Clock::now();
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      std::optional<Error> failure;
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (damageEventBase_ >= 0 && event.type == damageEventBase_ + XDamageNotify) {
          if (takeDamage()) dirty = true;
        } else if (hasRawMotion_ && event.type == GenericEvent &&
                   event.xcookie.extension == xiOpcode_) {
          pointerMayHaveMoved = true;
        } else if (hasFixes_ && event.type == fixesEventBase_ + XFixesCursorNotify) {
          cursor_.valid = false;
          dirty = dirty || cursorOverMonitor_;
        } else if ((randrEventBase_ >= 0 && event.type == randrEventBase_ + RRScreenChangeNotify) ||
                   (event.type == ConfigureNotify && event.xconfigure.window == root_)) {
          if (randrEventBase_ >= 0 && event.type == randrEventBase_ + RRScreenChangeNotify) {
            XRRUpdateConfiguration(&event);
          }
          failure = checkMonitor();
          dirty = true;
        }
      }
      if (!failure && config_.showsCursor && (pointerMayHaveMoved || !hasRawMotion_)) {
        if (pointerMoved()) dirty = true;
        pointerMayHaveMoved = false;
      }
      if (!failure && (dirty || compareFrames) && Clock::now() >= nextAllowed) {
        auto captured = captureFrame(compareFrames, failure);
        if (captured) {
          nextAllowed = Clock::now() + config_.minimumFrameInterval;
          if (*captured) deliver(std::move(*captured));
          dirty = false;
        }
      }
      if (failure) {
        end(std::move(*failure));
        return;
      }
      int timeout = -1;
      auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(config_.minimumFrameInterval);
      int intervalMs = static_cast<int>(std::max<int64_t>(interval.count(), 1));
      if (dirty || compareFrames) {
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextAllowed - Clock::now());
        timeout = static_cast<int>(std::max<int64_t>(wait.count(), 1));
        if (dirty && wait.count() <= 0) timeout = intervalMs;  // pool was full: try again later
      } else if (config_.showsCursor && !hasRawMotion_) {
        timeout = intervalMs;  // no motion events: sample the pointer
      } else if (config_.showsCursor) {
        // Warps (XWarpPointer) raise no raw motion: look now and then.
        timeout = kPointerCheckMs;
        pointerMayHaveMoved = true;
      }
      // Round trips above (capture, damage regions) may have read events off
      // the socket into Xlib's queue: poll would not see them and sleep.
      XFlush(d);
      if (XEventsQueued(d, QueuedAlready) > 0) timeout = 0;
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) return;
      if (fds[0].revents & (POLLERR | POLLHUP)) {
        end(Error(kDomain, 10, "The X server connection was lost"));
        return;
      }
    }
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
    if (!m) return Error(kDomain, 2, "The captured display was removed");
    if (m->width != monitor_.width || m->height != monitor_.height) {
      return Error(kDomain, 3, "The captured display changed size");
    }
    monitor_ = *m;
    return std::nullopt;
  }

  bool pointerMoved() {
    Window rootReturn = 0;
    Window child = 0;
    int x = 0;
    int y = 0;
    int wx = 0;
    int wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_.get(), root_, &rootReturn, &child, &x, &y, &wx, &wy, &mask)) return false;
    if (x == pointerX_ && y == pointerY_ && havePointer_) return false;
    bool wasOver = cursorOverMonitor_;
    pointerX_ = x;
    pointerY_ = y;
    havePointer_ = true;
    cursorOverMonitor_ = x >= monitor_.x - 64 && x < monitor_.x + monitor_.width + 64 &&
                         y >= monitor_.y - 64 && y < monitor_.y + monitor_.height + 64;
    return wasOver || cursorOverMonitor_;
  }

  // nullopt: no buffer free, try later. A null FrameRef: captured but the
  // same as the last frame (comparing mode). Sets `failure` when reading fails.
  std::optional<FrameRef> captureFrame(bool compareFrames, std::optional<Error>& failure) {
    auto buffer = pool_.acquire();
    if (!buffer) return std::nullopt;
    if (!image_->read(root_, monitor_.x, monitor_.y)) {
      // The monitor may have just gone; let the next check tell.
      if (auto gone = checkMonitor()) {
        failure = std::move(gone);
      } else {
        failure = Error(kDomain, 11, "Reading the screen failed");
      }
      return FrameRef();
    }
    uint8_t* pixels = image_->data();
    size_t size = static_cast<size_t>(image_->stride()) * image_->height();
    if (compareFrames) {
      bool same = previous_.size() == size && std::memcmp(previous_.data(), pixels, size) == 0 &&
                  !cursorChangedSinceLast();
      if (same) return FrameRef();
      previous_.assign(pixels, pixels + size);
    }
    if (config_.showsCursor) drawCursor(pixels, image_->stride());
    PixelBuffer& out = **buffer;
    if (scaled_.empty()) {
      ColorConversion::bgraToI420Bt709(pixels, image_->stride(), out);
    } else {
      libyuv::ARGBScale(pixels, image_->stride(), image_->width(), image_->height(), scaled_.data(),
                        config_.width * 4, config_.width, config_.height, libyuv::kFilterBilinear);
      ColorConversion::bgraToI420Bt709(scaled_.data(), config_.width * 4, out);
    }
    return FrameRef(std::move(*buffer));
  }

  bool cursorChangedSinceLast() {
    if (!config_.showsCursor) return false;
    bool changed = !cursor_.valid || pointerX_ != drawnX_ || pointerY_ != drawnY_;
    return changed && cursorOverMonitor_;
  }

  void drawCursor(uint8_t* pixels, int stride) {
    if (!hasFixes_) return;
    if (!cursor_.valid) {
      x11::XPtr<XFixesCursorImage> image(XFixesGetCursorImage(display_.get()));
      if (!image) return;
      cursor_.serial = image->cursor_serial;
      cursor_.width = image->width;
      cursor_.height = image->height;
      cursor_.xhot = image->xhot;
      cursor_.yhot = image->yhot;
      cursor_.pixels.resize(static_cast<size_t>(image->width) * image->height);
      // XFixes hands out premultiplied ARGB in unsigned longs, one a pixel.
      for (size_t i = 0; i < cursor_.pixels.size(); ++i) {
        cursor_.pixels[i] = static_cast<uint32_t>(image->pixels[i]);
      }
      cursor_.valid = true;
    }
    drawnX_ = pointerX_;
    drawnY_ = pointerY_;
    int left = pointerX_ - cursor_.xhot - monitor_.x;
    int top = pointerY_ - cursor_.yhot - monitor_.y;
    for (int cy = 0; cy < cursor_.height; ++cy) {
      int y = top + cy;
      if (y < 0 || y >= monitor_.height) continue;
      uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * stride;
      for (int cx = 0; cx < cursor_.width; ++cx) {
        int x = left + cx;
        if (x < 0 || x >= monitor_.width) continue;
        uint32_t argb = cursor_.pixels[static_cast<size_t>(cy) * cursor_.width + cx];
        uint32_t a = argb >> 24;
        if (a == 0) continue;
        uint8_t* p = row + 4 * x;
        uint32_t keep = 255 - a;
        p[0] = static_cast<uint8_t>((argb & 0xFF) + (p[0] * keep + 127) / 255);
        p[1] = static_cast<uint8_t>(((argb >> 8) & 0xFF) + (p[1] * keep + 127) / 255);
        p[2] = static_cast<uint8_t>(((argb >> 16) & 0xFF) + (p[2] * keep + 127) / 255);
      }
    }
  }

  void deliver(FrameRef frame) {
    auto callbacks = callbacks_;
    queue_.post([callbacks, frame = std::move(frame)]() mutable {
      std::lock_guard lock(callbacks->mutex);
      if (callbacks->active && callbacks->onFrame) callbacks->onFrame(std::move(frame));
    });
  }

  void end(Error error) {
    auto callbacks = callbacks_;
    queue_.post([callbacks, error = std::move(error)] {
      std::lock_guard lock(callbacks->mutex);
      if (!callbacks->active) return;
      callbacks->active = false;
      if (callbacks->onStop) callbacks->onStop(error);
    });
  }

  const std::string displayName_;
  const bool allowDamage_;
  const CaptureConfig config_;
  SerialQueue& queue_;
  std::shared_ptr<Callbacks> callbacks_;
  FramePool pool_;

  std::mutex controlMutex_;
  bool stopped_ = false;
  std::thread thread_;
  int wake_ = -1;

  // Used by start() before the thread exists, then only by the thread.
  x11::DisplayPtr display_;
  Window root_ = 0;
  x11::Monitor monitor_;
  std::unique_ptr<ShmImage> image_;
  std::vector<uint8_t> scaled_;
  std::vector<uint8_t> previous_;
  int damageEventBase_ = -1;
  Damage damage_ = 0;
  XserverRegion damageRegion_ = 0;
  bool hasFixes_ = false;
  bool hasRawMotion_ = false;
  int xiOpcode_ = 0;
  int fixesEventBase_ = 0;
  int randrEventBase_ = -1;
  CursorImage cursor_;
  bool havePointer_ = false;
  bool cursorOverMonitor_ = false;
  int pointerX_ = 0;
  int pointerY_ = 0;
  int drawnX_ = -1;
  int drawnY_ = -1;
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
