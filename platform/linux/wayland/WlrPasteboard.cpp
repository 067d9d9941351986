// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/wayland/WlrPasteboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/wayland/WaylandSupport.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace zyno {

namespace {

// The names plain text goes by, the preferred first.
constexpr const char* kTextTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                      "STRING", "TEXT"};

struct Offer {
  zwlr_data_control_offer_v1* proxy = nullptr;
  std::vector<std::string> types;
};

void writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

struct WlrPasteboard::Impl {
  // What the next selection report will be if it is our own doing.
  enum class Expect { nothing, ours, cleared };

  wayland::DisplayPtr display;
  std::unique_ptr<wayland::Globals> globals;
  zwlr_data_control_device_v1* device = nullptr;
  int wake = -1;
  std::atomic<bool> quit{false};
  std::thread thread;

  // Under `mutex`: everything below, and every request on these objects.
  std::mutex mutex;
  long count = 0;
  std::optional<std::string> own;  // our text, while the clipboard holds it
  zwlr_data_control_source_v1* source = nullptr;
  Expect expect = Expect::nothing;
  std::unique_ptr<Offer> incoming;  // introduced, not yet the selection
  std::unique_ptr<Offer> current;   // the selection of another program

  ~Impl() {
    if (thread.joinable()) {
      quit.store(true);
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
      thread.join();
    }
    if (incoming) zwlr_data_control_offer_v1_destroy(incoming->proxy);
    if (current) zwlr_data_control_offer_v1_destroy(current->proxy);
    if (source) zwlr_data_control_source_v1_destroy(source);
    if (device) zwlr_data_control_device_v1_destroy(device);
    globals.reset();
    if (display) wl_display_flush(display.get());
    if (wake >= 0) ::close(wake);
  }

  void run() {
    while (!quit.load()) {
      if (wayland::waitAndDispatch(display.get(), wake, std::nullopt) == wayland::Wait::lost)
        return;
    }
  }

  // Listeners; they run on the thread (or in create()'s round trip).
  static Impl& of(void* data) { return *static_cast<Impl*>(data); }

  static void offerType(void* data, zwlr_data_control_offer_v1* proxy, const char* type) {
    Impl& s = of(data);
    std::lock_guard lock(s.mutex);
    if (s.incoming && s.incoming->proxy == proxy) s.incoming->types.emplace_back(type);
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
    std::string text;
    {
      std::lock_guard lock(s.mutex);
      text = s.own.value_or("");
    }
    writeAll(fd, text);
    ::close(fd);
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
  impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake < 0) throw wayland::posixError(errno, "eventfd failed");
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
  s.own = text;
  // The source it replaces is told so (cancelled) and goes then.
  s.source = zwlr_data_control_manager_v1_create_data_source(s.globals->dataControl());
  zwlr_data_control_source_v1_add_listener(s.source, &Impl::sourceListener, &s);
  for (const char* type : kTextTypes) zwlr_data_control_source_v1_offer(s.source, type);
  s.expect = Impl::Expect::ours;
  zwlr_data_control_device_v1_set_selection(s.device, s.source);
  wl_display_flush(s.display.get());
}

std::optional<std::string> WlrPasteboard::text() {
  Impl& s = *impl_;
  int readEnd = -1;
  {
    std::lock_guard lock(s.mutex);
    if (s.own) return s.own;
    if (!s.current) return std::nullopt;
    const char* type = nullptr;
    for (const char* candidate : kTextTypes) {
      if (std::find(s.current->types.begin(), s.current->types.end(), candidate) !=
          s.current->types.end()) {
        type = candidate;
        break;
      }
    }
    if (!type) return std::nullopt;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) < 0) return std::nullopt;
    zwlr_data_control_offer_v1_receive(s.current->proxy, type, fds[1]);
    wl_display_flush(s.display.get());
    ::close(fds[1]);
    readEnd = fds[0];
  }
  // The other program writes at its own pace; it may never do so.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readTimeoutMs);
  bool complete = false;
  while (!complete) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    pollfd fd{readEnd, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      complete = n == 0;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(readEnd);
  if (!complete) return std::nullopt;
  return text;
}

}  // namespace zyno
