// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/wlroots/MutterKeymap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/linux/wlroots/WaylandKeymap.h"
#include "platform/linux/wlroots/WaylandSupport.h"

namespace zyno {

namespace {

// The levels mutter reaches by itself: it presses Shift for the second and
// AltGr (ISO_Level3_Shift) for the third, and nothing for any higher one.
constexpr uint32_t kMutterLevels = 3;
// How long makes() waits for the map of a keyboard the seat has just gained:
// a few round trips to a local compositor.
constexpr auto kMapWait = std::chrono::milliseconds(250);

}  // namespace

struct MutterKeymap::Impl {
  wayland::DisplayPtr display;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  wl_keyboard* keyboard = nullptr;
  bool mutter = false;
  bool lost = false;
  std::unique_ptr<WaylandKeymap> keymap;

  ~Impl() {
    if (keyboard) wl_keyboard_destroy(keyboard);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
  }

  static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t) {
    auto& self = *static_cast<Impl*>(data);
    // gtk_shell1 is mutter's own protocol; no other compositor offers it.
    if (std::strcmp(interface, "gtk_shell1") == 0) self.mutter = true;
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self.seat) {
      self.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
      static constexpr wl_seat_listener listener = {onCapabilities, onSeatName};
      wl_seat_add_listener(self.seat, &listener, &self);
    }
  }
  static void onGlobalRemove(void*, wl_registry*, uint32_t) {}

  static void onCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
    auto& self = *static_cast<Impl*>(data);
    const bool has = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    if (has && !self.keyboard) {
      self.keyboard = wl_seat_get_keyboard(seat);
      static constexpr wl_keyboard_listener listener = {onKeymap, onEnter,     onLeave,
                                                        onKey,    onModifiers, onRepeatInfo};
      wl_keyboard_add_listener(self.keyboard, &listener, &self);
    } else if (!has && self.keyboard) {
      wl_keyboard_destroy(self.keyboard);
      self.keyboard = nullptr;
      self.keymap.reset();
    }
  }
  static void onSeatName(void*, wl_seat*, const char*) {}

  static void onKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    auto& self = *static_cast<Impl*>(data);
    std::unique_ptr<WaylandKeymap> map;
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
      void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (text != MAP_FAILED) {
        // The text ends with a NUL inside `size`.
        map = WaylandKeymap::fromText(std::string(static_cast<const char*>(text), size - 1));
        ::munmap(text, size);
      }
    }
    ::close(fd);
    self.keymap = std::move(map);
  }
  static void onEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
  static void onLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
  static void onKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
  static void onModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
  static void onRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}
};

MutterKeymap::MutterKeymap(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MutterKeymap::~MutterKeymap() = default;

std::unique_ptr<MutterKeymap> MutterKeymap::create(const std::string& socket) {
  auto impl = std::make_unique<Impl>();
  try {
    impl->display = wayland::connect(socket);
  } catch (const Error&) {
    return nullptr;
  }
  static constexpr wl_registry_listener listener = {&Impl::onGlobal, &Impl::onGlobalRemove};
  impl->registry = wl_display_get_registry(impl->display.get());
  wl_registry_add_listener(impl->registry, &listener, impl.get());
  // The globals, then the seat's capabilities, then the keyboard's map.
  for (int i = 0; i < 3; ++i) {
    if (wl_display_roundtrip(impl->display.get()) < 0) return nullptr;
  }
  if (!impl->mutter) return nullptr;
  return std::unique_ptr<MutterKeymap>(new MutterKeymap(std::move(impl)));
}

std::optional<bool> MutterKeymap::makes(char32_t codePoint) {
  Impl& impl = *impl_;
  if (impl.lost) return std::nullopt;
  wl_display* display = impl.display.get();
  if (!wayland::dispatchPending(display)) impl.lost = true;
  // A keyboard the seat has just gained sends its map after our request.
  const auto deadline = std::chrono::steady_clock::now() + kMapWait;
  while (!impl.lost && impl.keyboard && !impl.keymap) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    if (wayland::waitAndDispatch(display, -1, left) == wayland::Wait::lost) impl.lost = true;
  }
  if (impl.lost || !impl.keymap) return std::nullopt;
  return impl.keymap->makes(codePoint, kMutterLevels);
}

}  // namespace zyno
