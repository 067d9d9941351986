// SPDX-License-Identifier: GPL-3.0-or-later
// zyno-wayland-test-client: a Wayland client for the tests of the wlroots
// backend. Its window shows four quadrants (top left, top right, bottom left,
// bottom right) of the colours given as hex RRGGBB arguments; SIGUSR1 paints
// the next four. It prints one line per thing that happened, flushed at once:
//   ready W H              the first picture (W x H) is committed; the
//                          compositor may make the window larger after it
//   colours N              the N-th set of colours is committed
//   enter X Y / motion X Y pointer, in surface pixels; leave
//   button CODE STATE      evdev button code, 1 pressed / 0 released
//   axis AXIS VALUE        0 vertical / 1 horizontal, in surface pixels
//   focus                  the window has the keyboard focus
//   keymap                 a keyboard map arrived
//   key CODE STATE TEXT    evdev key code, 1 / 0, and on a press the text the
//                          key types under the current map and modifiers
//                          ("-" for none)
//   modifiers DEPRESSED    the depressed modifier mask
// With the argument "text-field" the window is a text field too, through the
// compositor's input method (text-input-v3), and also prints:
//   text-field on / off    the field is entered (and enabled) / left
//   commit TEXT            the input method committed TEXT (UTF-8), at its
//                          "done"
// Lives until killed or until the compositor goes.

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "text-input-unstable-v3-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

// Shows a window of four solid quadrants and reports on standard output what the compositor sends
// it. main() reads the arguments, binds the globals during one roundtrip, creates the window and
// then loops; the callbacks run from the dispatch calls on that same thread and share the one
// Client handed to them as data. The first picture is painted when the compositor configures the
// surface, not before. The SIGUSR1 handler does nothing but set this flag, and the loop acts on it
// between dispatches.
volatile sig_atomic_t nextColoursWanted = 0;

// State shared by main() and the callbacks. It lives in main() for the whole run, so the listeners
// can keep a pointer to it. The protocol pointers stay null until bound, which the code uses as
// its test for "not there".
struct Client {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  xdg_wm_base* wmBase = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_pointer* pointer = nullptr;
  wl_keyboard* keyboard = nullptr;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  // Padded with black by main() to a non-empty multiple of four, which paint() needs: three
  // arguments become four colours, five become eight.
  std::vector<uint32_t> colours;
  // Counts from 0 and never wraps here; paint() does the wrapping.
  size_t colourSet = 0;
  // Zero until the first configure; paint() must not run before width and height are set.
  int width = 0;
  int height = 0;
  bool configured = false;
  // Set after the first paint. It keeps "ready" to a single line and holds back SIGUSR1 repaints
  // until the window has a size.
  bool announced = false;
  wl_buffer* buffer = nullptr;
  bool textField = false;
  zwp_text_input_manager_v3* textInputs = nullptr;
  zwp_text_input_v3* textInput = nullptr;
  // Text gathered from the input method, held until its "done" event.
  std::string pendingCommit;
};

// The attribute lets the compiler check the arguments against the format.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
  // Standard output to a pipe or file is fully buffered, so without this a waiting test would not
  // see the line.
  std::fflush(stdout);
}

// Draws the current colour set at the current size into fresh shared memory and commits it. Called
// from surfaceConfigure() and, for a new set, from the main loop.
void paint(Client& c) {
  // Four bytes a pixel: a 640 x 480 window has rows of 2560 bytes and needs 1228800 bytes in all.
  const int stride = c.width * 4;
  const size_t size = static_cast<size_t>(stride) * c.height;
  const int fd = ::memfd_create("zyno-test-client", MFD_CLOEXEC);
  // A new memfd is empty, so it has to be given its size before it is mapped and written.
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) < 0) std::exit(2);
  auto* pixels =
      static_cast<uint32_t*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (pixels == MAP_FAILED) std::exit(2);
  // With eight colours, sets 0 and 1 start at 0 and 4, and set 2 starts at 8 % 8 = 0 again. The
  // multiple of four keeps q[3] in range.
  const uint32_t* q = &c.colours[(c.colourSet * 4) % c.colours.size()];
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      // The lower half adds 2 and the right half 1: at 640 x 480 pixel (320, 0) takes colour 1 and
      // (0, 240) colour 2. With an odd size the right or lower part is one pixel larger.
      const int index = (y >= c.height / 2 ? 2 : 0) + (x >= c.width / 2 ? 1 : 0);
      pixels[static_cast<size_t>(y) * c.width + x] = 0xFF000000u | q[index];
    }
  }
  ::munmap(pixels, size);
  // libwayland sends a duplicate of the descriptor, so ours can be closed once the request is
  // made.
  wl_shm_pool* pool = wl_shm_create_pool(c.shm, fd, static_cast<int32_t>(size));
  if (c.buffer) wl_buffer_destroy(c.buffer);
  c.buffer = wl_shm_pool_create_buffer(pool, 0, c.width, c.height, stride, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive on the compositor's side, so the pool object is not
  // needed any longer.
  wl_shm_pool_destroy(pool);
  ::close(fd);
  wl_surface_attach(c.surface, c.buffer, 0, 0);
  wl_surface_damage(c.surface, 0, 0, c.width, c.height);
  // Attach and damage are only pending state; the commit applies both together.
  wl_surface_commit(c.surface);
  wl_display_flush(c.display);
}

// Pointer.
void pointerEnter(void*, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  // The fraction is dropped, so 100.75 prints as 100; the same goes for motion.
  say("enter %d %d", wl_fixed_to_int(x), wl_fixed_to_int(y));
}
void pointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) { say("leave"); }
void pointerMotion(void*, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  say("motion %d %d", wl_fixed_to_int(x), wl_fixed_to_int(y));
}
void pointerButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
  say("button %u %u", button, state);
}
void pointerAxis(void*, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
  // Unlike positions, the value keeps its fraction: 7.5 prints as 7.5 and 10.0 as 10.
  say("axis %u %g", axis, wl_fixed_to_double(value));
}
void pointerFrame(void*, wl_pointer*) {}
void pointerAxisSource(void*, wl_pointer*, uint32_t) {}
void pointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void pointerAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
void pointerAxisValue120(void*, wl_pointer*, uint32_t, int32_t) {}
// Entries must follow the order of the protocol's events. The empty handlers are needed, because
// libwayland aborts when an event meets a null entry.
const wl_pointer_listener pointerListener = {
    pointerEnter, pointerLeave,      pointerMotion,   pointerButton,       pointerAxis,
    pointerFrame, pointerAxisSource, pointerAxisStop, pointerAxisDiscrete, pointerAxisValue120};

// Keyboard.
void keyboardKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  auto& c = *static_cast<Client*>(data);
  // The descriptor is ours whatever the format, so it is closed on this path too.
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    ::close(fd);
    return;
  }
  void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (text == MAP_FAILED) return;
  xkb_keymap* keymap =
      xkb_keymap_new_from_string(c.xkb, static_cast<const char*>(text), XKB_KEYMAP_FORMAT_TEXT_V1,
                                 XKB_KEYMAP_COMPILE_NO_FLAGS);
  ::munmap(text, size);
  if (!keymap) return;
  // The old state and map are let go only now that the new one has compiled; after a failure they
  // stay in use.
  if (c.state) xkb_state_unref(c.state);
  if (c.keymap) xkb_keymap_unref(c.keymap);
  c.keymap = keymap;
  // A new state has no modifiers set; the next modifiers event fills them in.
  c.state = xkb_state_new(keymap);
  say("keymap");
}
void keyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { say("focus"); }
void keyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void keyboardKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  auto& c = *static_cast<Client*>(data);
  // Stays "-" for a release, for a press before any keymap, and for keys without text such as
  // Shift.
  std::string text = "-";
  if (state == WL_KEYBOARD_KEY_STATE_PRESSED && c.state) {
    char buffer[64] = {};
    // XKB key codes are the evdev ones plus 8: evdev 30 is looked up as 38.
    if (xkb_state_key_get_utf8(c.state, key + 8, buffer, sizeof buffer) > 0) text = buffer;
  }
  say("key %u %u %s", key, state, text.c_str());
}
void keyboardModifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                       uint32_t locked, uint32_t group) {
  auto& c = *static_cast<Client*>(data);
  // Key events do not change the state here, so Shift or another layout affects the text of later
  // keys only through this update.
  if (c.state) xkb_state_update_mask(c.state, depressed, latched, locked, 0, 0, group);
  say("modifiers %u", depressed);
}
void keyboardRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
const wl_keyboard_listener keyboardListener = {keyboardKeymap, keyboardEnter,     keyboardLeave,
                                               keyboardKey,    keyboardModifiers, keyboardRepeat};

void seatCapabilities(void* data, wl_seat* seat, uint32_t caps) {
  auto& c = *static_cast<Client*>(data);
  // Capabilities may be announced more than once; the null check prevents a second pointer object
  // and with it doubled output. One that goes away again is not dropped.
  if ((caps & WL_SEAT_CAPABILITY_POINTER) && !c.pointer) {
    c.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(c.pointer, &pointerListener, &c);
  }
  if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !c.keyboard) {
    c.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(c.keyboard, &keyboardListener, &c);
  }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener = {seatCapabilities, seatName};

// The text field.
void textEnter(void*, zwp_text_input_v3* input, wl_surface*) {
  // Enabling resets the field's state, so the content type has to come after it, and neither takes
  // effect before the commit.
  zwp_text_input_v3_enable(input);
  zwp_text_input_v3_set_content_type(input, ZWP_TEXT_INPUT_V3_CONTENT_HINT_NONE,
                                     ZWP_TEXT_INPUT_V3_CONTENT_PURPOSE_NORMAL);
  zwp_text_input_v3_commit(input);
  say("text-field on");
}
void textLeave(void*, zwp_text_input_v3* input, wl_surface*) {
  zwp_text_input_v3_disable(input);
  // The disable too is only pending until this commit.
  zwp_text_input_v3_commit(input);
  say("text-field off");
}
void textPreedit(void*, zwp_text_input_v3*, const char*, int32_t, int32_t) {}
void textCommit(void* data, zwp_text_input_v3*, const char* text) {
  // The protocol allows a null string. The text is only gathered here and printed by textDone().
  if (text) static_cast<Client*>(data)->pendingCommit += text;
}
void textDelete(void*, zwp_text_input_v3*, uint32_t, uint32_t) {}
void textDone(void* data, zwp_text_input_v3*, uint32_t) {
  auto& c = *static_cast<Client*>(data);
  // A "done" also closes changes that commit no text, such as a preedit alone; those print
  // nothing.
  if (c.pendingCommit.empty()) return;
  say("commit %s", c.pendingCommit.c_str());
  c.pendingCommit.clear();
}
const zwp_text_input_v3_listener textListener = {textEnter,  textLeave,  textPreedit,
                                                 textCommit, textDelete, textDone};

// Shell.
void wmPing(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
// A compositor may take a client that leaves pings unanswered for hung.
const xdg_wm_base_listener wmListener = {wmPing};

// Ends a configure sequence: toplevelConfigure() has already stored any new size, and the picture
// is painted to match it.
void surfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
  auto& c = *static_cast<Client*>(data);
  // The acknowledgement must come before the commit that answers it, which paint() makes.
  xdg_surface_ack_configure(surface, serial);
  // Reached when the compositor left the size to the client and none is known yet.
  if (c.width <= 0 || c.height <= 0) {
    c.width = 640;
    c.height = 480;
  }
  paint(c);
  if (!c.announced) {
    c.announced = true;
    say("ready %d %d", c.width, c.height);
  }
}
const xdg_surface_listener surfaceListener = {surfaceConfigure};

void toplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  auto& c = *static_cast<Client*>(data);
  // Zero means the client may choose. The pair is taken whole or not at all, so 800 x 0 keeps the
  // earlier size.
  if (width > 0 && height > 0) {
    c.width = width;
    c.height = height;
  }
}
void toplevelClose(void*, xdg_toplevel*) { std::exit(0); }
const xdg_toplevel_listener toplevelListener = {toplevelConfigure, toplevelClose};

// Called for each global the compositor announces; main() checks afterwards that the needed ones
// came.
void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  auto& c = *static_cast<Client*>(data);
  const std::string kind = interface;
  if (kind == wl_compositor_interface.name) {
    c.compositor =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
  } else if (kind == wl_shm_interface.name) {
    c.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (kind == wl_seat_interface.name && !c.seat) {
    // Only the first seat is used. The version is the lower of the offered one and 5: an offer of
    // 7 binds 5, an offer of 3 binds 3.
    c.seat = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5));
    // Added before control returns to dispatching, so the capabilities event that follows the bind
    // is not missed.
    wl_seat_add_listener(c.seat, &seatListener, &c);
  } else if (kind == xdg_wm_base_interface.name) {
    c.wmBase =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(c.wmBase, &wmListener, &c);
  } else if (kind == zwp_text_input_manager_v3_interface.name) {
    c.textInputs = static_cast<zwp_text_input_manager_v3*>(
        wl_registry_bind(registry, name, &zwp_text_input_manager_v3_interface, 1));
  }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {global, globalRemove};

}  // namespace

int main(int argc, char** argv) {
  Client c;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "text-field") {
      c.textField = true;
    } else {
      // Text that is not hex parses as 0, which is black.
      c.colours.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 16)));
    }
  }
  while (c.colours.size() < 4 || c.colours.size() % 4 != 0) c.colours.push_back(0x000000);
  // Without a handler SIGUSR1 would end the process, so it is installed before connecting. A
  // signal that comes early stays noted in the flag.
  signal(SIGUSR1, [](int) { nextColoursWanted = 1; });
  c.display = wl_display_connect(nullptr);
  if (!c.display) {
    std::fprintf(stderr, "cannot connect\n");
    return 1;
  }
  c.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  wl_registry* registry = wl_display_get_registry(c.display);
  wl_registry_add_listener(registry, &registryListener, &c);
  // The listener must be in place first: by the end of this roundtrip the compositor's globals
  // have been announced and bound in global().
  wl_display_roundtrip(c.display);
  if (!c.compositor || !c.shm || !c.wmBase) {
    std::fprintf(stderr, "missing globals\n");
    return 1;
  }
  if (c.textField) {
    // A text input belongs to a seat, so the manager alone is not enough.
    if (!c.textInputs || !c.seat) {
      std::fprintf(stderr, "no text-input-v3\n");
      return 1;
    }
    c.textInput = zwp_text_input_manager_v3_get_text_input(c.textInputs, c.seat);
    zwp_text_input_v3_add_listener(c.textInput, &textListener, &c);
  }
  c.surface = wl_compositor_create_surface(c.compositor);
  c.xdgSurface = xdg_wm_base_get_xdg_surface(c.wmBase, c.surface);
  xdg_surface_add_listener(c.xdgSurface, &surfaceListener, &c);
  c.toplevel = xdg_surface_get_toplevel(c.xdgSurface);
  xdg_toplevel_add_listener(c.toplevel, &toplevelListener, &c);
  xdg_toplevel_set_title(c.toplevel, "zyno-wayland-test-client");
  // This commit carries no buffer: xdg-shell demands it to get the first configure, and attaching
  // a picture earlier is a protocol error.
  wl_surface_commit(c.surface);
  // prepare_read refuses while events are still queued, hence the dispatching until it succeeds.
  // After that each round must either read or cancel.
  for (;;) {
    while (wl_display_prepare_read(c.display) != 0) wl_display_dispatch_pending(c.display);
    // Sends what the callbacks requested before sleeping, or the compositor could be waiting for
    // us while we wait for it.
    wl_display_flush(c.display);
    pollfd fd{wl_display_get_fd(c.display), POLLIN, 0};
    // A signal interrupts the poll, and one that lands just before it is noticed after 50 ms at
    // the latest. Both cases take the cancel branch.
    const int ready = ::poll(&fd, 1, 50);
    if (ready > 0) {
      if (wl_display_read_events(c.display) < 0) return 0;
    } else {
      wl_display_cancel_read(c.display);
    }
    if (wl_display_dispatch_pending(c.display) < 0) return 0;
    // The compositor going away is a normal end, so the exit code is 0.
    if (fd.revents & (POLLHUP | POLLERR)) return 0;
    if (nextColoursWanted && c.announced) {
      // Cleared before painting, so a signal during the paint counts for the next round. Several
      // signals before this point make one step only.
      nextColoursWanted = 0;
      ++c.colourSet;
      paint(c);
      // The set is printed counting from 1: the first SIGUSR1 prints "colours 2".
      say("colours %zu", c.colourSet + 1);
    }
  }
}
