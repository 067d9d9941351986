// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/wlroots/WlrPasteboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/EventFd.h"
#include "platform/linux/wlroots/WaylandSupport.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace zyno {

namespace {

// The names plain text goes by, the preferred first.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                      "STRING", "TEXT"};

struct Offer {
  zwlr_data_control_offer_v1* proxy = nullptr;
  // Only the text types we know, each once: a program may offer any number
  // of types, and we would never read the others.
  std::vector<const char*> types;
};

bool isTextType(const char* type, const char** known) {
  for (const char* candidate : kTextTypes) {
    if (std::strcmp(candidate, type) == 0) {
      *known = candidate;
      return true;
    }
  }
  return false;
}

using Clock = std::chrono::steady_clock;

// The pipes other programs read our text from, and the pipes we read theirs
// from, served by one thread of their own with a deadline each: the
// compositor's thread must never wait for another program (a reader that
// stops reading would freeze every clipboard report), nor the main thread.
class PipeWorker {
 public:
  PipeWorker() {
    thread_ = std::thread([this] { run(); });
  }
  ~PipeWorker() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    poke();
    thread_.join();
    for (auto& w : writes_) ::close(w.fd);
    for (auto& r : reads_) ::close(r.fd);
    for (auto& w : newWrites_) ::close(w.fd);
    for (auto& r : newReads_) ::close(r.fd);
  }
  PipeWorker(const PipeWorker&) = delete;
  PipeWorker& operator=(const PipeWorker&) = delete;

  // Writes `text` to `fd` and closes it; takes `fd` in every case.
  void write(int fd, std::shared_ptr<const std::string> text) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::lock_guard lock(mutex_);
    if (writing_ >= WlrPasteboard::maxPasteWriters) {
      // A program asking again and again gets no more of the thread than the others.
      ::close(fd);
      return;
    }
    ++writing_;
    newWrites_.push_back({fd, std::move(text), 0,
                          Clock::now() + std::chrono::milliseconds(WlrPasteboard::writeTimeoutMs)});
    poke();
  }

  // Reads `fd` to its end, at most `limit` bytes, and hands the text to
  // `done` (nothing when longer, or late); takes `fd`.
  void read(int fd, size_t limit, Pasteboard::TextHandler done) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::lock_guard lock(mutex_);
    newReads_.push_back({fd,
                         limit,
                         {},
                         std::move(done),
                         Clock::now() + std::chrono::milliseconds(WlrPasteboard::readTimeoutMs)});
    poke();
  }

 private:
  struct Write {
    int fd;
    std::shared_ptr<const std::string> text;
    size_t done;
    Clock::time_point deadline;
  };
  struct Read {
    int fd;
    size_t limit;
    std::string text;
    Pasteboard::TextHandler done;
    Clock::time_point deadline;
  };
  enum class Step { more, finished, failed };

  void poke() { wake_.notify(); }

  static Step writeSome(Write& w) {
    while (w.done < w.text->size()) {
      const ssize_t n = ::write(w.fd, w.text->data() + w.done, w.text->size() - w.done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return Step::more;
      if (n <= 0) return Step::failed;  // EPIPE: the reader went away
      w.done += static_cast<size_t>(n);
    }
    return Step::finished;
  }

  static Step readSome(Read& r) {
    char buffer[65536];
    while (true) {
      // One byte past the limit tells a longer text from one that fits.
      const size_t left = r.limit - r.text.size();
      const size_t room = left < sizeof buffer ? left + 1 : sizeof buffer;
      const ssize_t n = ::read(r.fd, buffer, room);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return Step::more;
      if (n < 0) return Step::failed;
      if (n == 0) return Step::finished;
      r.text.append(buffer, static_cast<size_t>(n));
      if (r.text.size() > r.limit) return Step::failed;
    }
  }

  void run() {
    while (true) {
      {
        std::lock_guard lock(mutex_);
        if (quit_) return;
        for (auto& w : newWrites_) writes_.push_back(std::move(w));
        for (auto& r : newReads_) reads_.push_back(std::move(r));
        newWrites_.clear();
        newReads_.clear();
      }
      std::vector<pollfd> fds{{wake_.fd(), POLLIN, 0}};
      Clock::time_point next = Clock::time_point::max();
      for (const auto& w : writes_) {
        fds.push_back({w.fd, POLLOUT, 0});
        next = std::min(next, w.deadline);
      }
      for (const auto& r : reads_) {
        fds.push_back({r.fd, POLLIN, 0});
        next = std::min(next, r.deadline);
      }
      int timeout = -1;
      if (next != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
        timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
      if (fds[0].revents) wake_.drain();
      const auto now = Clock::now();
      // Past its deadline, a reader that stopped reading is closed on.
      const size_t before = writes_.size();
      std::erase_if(writes_, [&](Write& w) {
        const Step step = writeSome(w);
        if (step == Step::more && now < w.deadline) return false;
        ::close(w.fd);
        return true;
      });
      if (writes_.size() != before) {
        std::lock_guard lock(mutex_);
        writing_ -= before - writes_.size();
      }
      std::vector<std::pair<Pasteboard::TextHandler, std::optional<std::string>>> results;
      std::erase_if(reads_, [&](Read& r) {
        const Step step = readSome(r);
        if (step == Step::more && now < r.deadline) return false;
        ::close(r.fd);
        std::optional<std::string> text;
        if (step == Step::finished) text = std::move(r.text);
        results.emplace_back(std::move(r.done), std::move(text));
        return true;
      });
      for (auto& [done, text] : results) done(std::move(text));
    }
  }

  EventFd wake_;
  std::thread thread_;
  std::vector<Write> writes_;  // the thread's own
  std::vector<Read> reads_;    // the thread's own
  // Under `mutex_`.
  std::mutex mutex_;
  bool quit_ = false;
  size_t writing_ = 0;  // pipes being written, handed over or not
  std::vector<Write> newWrites_;
  std::vector<Read> newReads_;
};

}  // namespace

struct WlrPasteboard::Impl {
  // What the next selection report will be if it is our own doing.
  enum class Expect { nothing, ours, cleared };

  wayland::DisplayPtr display;
  std::unique_ptr<wayland::Globals> globals;
  zwlr_data_control_device_v1* device = nullptr;
  std::optional<EventFd> wake;  // made once the compositor offers what is needed
  std::atomic<bool> quit{false};
  std::thread thread;
  // Stopped after the thread above: it serves what that thread hands it.
  std::unique_ptr<PipeWorker> pipes;

  // Under `mutex`: everything below, and every request on these objects.
  std::mutex mutex;
  long count = 0;
  std::shared_ptr<const std::string> own;  // our text, while the clipboard holds it
  zwlr_data_control_source_v1* source = nullptr;
  Expect expect = Expect::nothing;
  std::unique_ptr<Offer> incoming;  // introduced, not yet the selection
  std::unique_ptr<Offer> current;   // the selection of another program

  ~Impl() {
    if (thread.joinable()) {
      quit.store(true);
      wake->notify();
      thread.join();
    }
    pipes.reset();
    if (incoming) zwlr_data_control_offer_v1_destroy(incoming->proxy);
    if (current) zwlr_data_control_offer_v1_destroy(current->proxy);
    if (source) zwlr_data_control_source_v1_destroy(source);
    if (device) zwlr_data_control_device_v1_destroy(device);
    globals.reset();
    if (display) wl_display_flush(display.get());
  }

  void run() {
    while (!quit.load()) {
      if (wayland::waitAndDispatch(display.get(), wake->fd(), std::nullopt) == wayland::Wait::lost)
        return;
    }
  }

  // Listeners; they run on the thread (or in create()'s round trip).
  static Impl& of(void* data) { return *static_cast<Impl*>(data); }

  static void offerType(void* data, zwlr_data_control_offer_v1* proxy, const char* type) {
    Impl& s = of(data);
    std::lock_guard lock(s.mutex);
    const char* known = nullptr;
    if (!s.incoming || s.incoming->proxy != proxy || !isTextType(type, &known)) return;
    auto& types = s.incoming->types;
    if (std::find(types.begin(), types.end(), known) == types.end()) types.push_back(known);
  }
  static constexpr zwlr_data_control_offer_v1_listener offerListener = {offerType};

  static void dataOffer(void* data, zwlr_data_control_device_v1*,
                        zwlr_data_control_offer_v1* proxy) {
    Impl& s = of(data);
    std::lock_guard lock(s.mutex);
    if (s.incoming) zwlr_data_control_offer_v1_destroy(s.incoming->proxy);
    s.incoming = std::make_unique<Offer>();
    s.incoming->proxy = proxy;
    zwlr_data_control_offer_v1_add_listener(proxy, &offerListener, &s);
  }

  static void selection(void* data, zwlr_data_control_device_v1*,
                        zwlr_data_control_offer_v1* proxy) {
    Impl& s = of(data);
    std::lock_guard lock(s.mutex);
    if (s.current) zwlr_data_control_offer_v1_destroy(s.current->proxy);
    s.current.reset();
    if (proxy && s.incoming && s.incoming->proxy == proxy) s.current = std::move(s.incoming);
    const bool ours =
        (!proxy && s.expect == Expect::cleared) || (proxy && s.expect == Expect::ours && s.source);
    s.expect = Expect::nothing;
    if (ours) return;
    ++s.count;
    s.own.reset();
  }

  static void primarySelection(void* data, zwlr_data_control_device_v1*,
                               zwlr_data_control_offer_v1* proxy) {
    Impl& s = of(data);
    std::lock_guard lock(s.mutex);
    if (proxy && s.incoming && s.incoming->proxy == proxy) s.incoming.reset();
    if (proxy) zwlr_data_control_offer_v1_destroy(proxy);
  }

  static void finished(void*, zwlr_data_control_device_v1*) {}

  static constexpr zwlr_data_control_device_v1_listener deviceListener = {
      dataOffer, selection, finished, primarySelection};

  static void send(void* data, zwlr_data_control_source_v1*, const char*, int32_t fd) {
    Impl& s = of(data);
    std::shared_ptr<const std::string> text;
    {
      std::lock_guard lock(s.mutex);
      text = s.own ? s.own : std::make_shared<const std::string>();
    }
    s.pipes->write(fd, std::move(text));
  }

  static void cancelled(void* data, zwlr_data_control_source_v1* proxy) {
    Impl& s = of(data);
    std::lock_guard lock(s.mutex);
    if (proxy == s.source) {
      s.source = nullptr;
      s.own.reset();
    }
    zwlr_data_control_source_v1_destroy(proxy);
  }

  static constexpr zwlr_data_control_source_v1_listener sourceListener = {send, cancelled};
};

std::unique_ptr<WlrPasteboard> WlrPasteboard::create(const std::string& socket) {
  auto impl = std::make_unique<Impl>();
  impl->display = wayland::connect(socket);
  impl->globals = std::make_unique<wayland::Globals>(impl->display.get());
  if (!impl->globals->dataControl() || !impl->globals->seat()) {
    throw wayland::error(wayland::WaylandError::noDataControl,
                         "the compositor offers no data-control protocol for the clipboard");
  }
  impl->wake.emplace();
  impl->pipes = std::make_unique<PipeWorker>();
  impl->device = zwlr_data_control_manager_v1_get_data_device(impl->globals->dataControl(),
                                                              impl->globals->seat());
  zwlr_data_control_device_v1_add_listener(impl->device, &Impl::deviceListener, impl.get());
  // The first selection report tells what the clipboard holds now: no change.
  wl_display_roundtrip(impl->display.get());
  impl->count = 0;
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<WlrPasteboard>(new WlrPasteboard(std::move(impl)));
}

WlrPasteboard::WlrPasteboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WlrPasteboard::~WlrPasteboard() = default;

long WlrPasteboard::changeCount() {
  std::lock_guard lock(impl_->mutex);
  return impl_->count;
}

void WlrPasteboard::clear() {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  ++s.count;
  s.own.reset();
  s.expect = Impl::Expect::cleared;
  zwlr_data_control_device_v1_set_selection(s.device, nullptr);
  if (s.source) zwlr_data_control_source_v1_destroy(s.source);
  s.source = nullptr;
  wl_display_flush(s.display.get());
}

void WlrPasteboard::setText(const std::string& text) {
  Impl& s = *impl_;
  std::lock_guard lock(s.mutex);
  ++s.count;
  s.own = std::make_shared<const std::string>(text);
  // The source it replaces is told so (cancelled) and goes then.
  s.source = zwlr_data_control_manager_v1_create_data_source(s.globals->dataControl());
  zwlr_data_control_source_v1_add_listener(s.source, &Impl::sourceListener, &s);
  for (const char* type : kTextTypes) zwlr_data_control_source_v1_offer(s.source, type);
  s.expect = Impl::Expect::ours;
  zwlr_data_control_device_v1_set_selection(s.device, s.source);
  wl_display_flush(s.display.get());
}

std::optional<std::string> WlrPasteboard::text() {
  auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
  auto result = promise->get_future();
  readText(textLimit,
           [promise](std::optional<std::string> text) { promise->set_value(std::move(text)); });
  return result.get();
}

void WlrPasteboard::readText(size_t limit, TextHandler done) {
  Impl& s = *impl_;
  std::unique_lock lock(s.mutex);
  if (s.own) {
    std::optional<std::string> text;
    if (s.own->size() <= limit) text = *s.own;
    lock.unlock();
    done(std::move(text));
    return;
  }
  const char* type = nullptr;
  if (s.current) {
    for (const char* candidate : kTextTypes) {
      if (std::find(s.current->types.begin(), s.current->types.end(), candidate) !=
          s.current->types.end()) {
        type = candidate;
        break;
      }
    }
  }
  int fds[2];
  if (!type || ::pipe2(fds, O_CLOEXEC) < 0) {
    lock.unlock();
    done(std::nullopt);
    return;
  }
  zwlr_data_control_offer_v1_receive(s.current->proxy, type, fds[1]);
  wl_display_flush(s.display.get());
  ::close(fds[1]);
  lock.unlock();
  // The other program writes at its own pace; it may never do so.
  s.pipes->read(fds[0], limit, std::move(done));
}

}  // namespace zyno
