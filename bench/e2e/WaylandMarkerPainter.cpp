// SPDX-License-Identifier: GPL-3.0-or-later
// zyno-wayland-marker-painter: zyno-marker-painter for a Wayland desktop. It
// draws a fullscreen xdg-shell window with shared-memory buffers and takes the
// same options and prints the same lines:
//   --content still|desktop|motion, --no-marker, --seconds S, --flip-every S
//   "flip t=NS rgb=R,G,B" for every marker flip, flushed as it happens; the
//   time is taken right before the commit that shows the flip.
// Changes are made on a 60 Hz tick and committed no faster than the
// compositor's frame callbacks allow; a tick with nothing new commits
// nothing, so "still --no-marker" leaves the screen alone after its first
// picture. It runs until killed, for --seconds, or until the compositor goes.

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/e2e/MarkerOptions.h"
#include "xdg-shell-client-protocol.h"

namespace {

using zyno::bench::monotonicNanoseconds;
using Options = zyno::bench::MarkerOptions;

constexpr uint32_t rgb(int r, int g, int b) {
  return 0xFF000000u | (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) |
         static_cast<uint32_t>(b);
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The picture as it should be now, kept in memory; a buffer is brought up to
// date from it by copying only what changed since that buffer was last shown.
struct Scene {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;

  // `r` lies inside the picture.
  void fill(Rect r, uint32_t colour) {
    for (int y = r.y; y < r.y + r.h; ++y) {
      std::fill_n(&pixels[static_cast<size_t>(y) * width + r.x], r.w, colour);
    }
  }
};

// One wl_shm buffer. The compositor holds it from the commit that attaches it
// until its release event; `stale` lists what changed in the scene since it
// was last filled.
struct Buffer {
  wl_buffer* buffer = nullptr;
  uint32_t* pixels = nullptr;
  bool busy = false;
  std::vector<Rect> stale;
};

struct Painter {
  Options options;
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  wl_output* output = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  int outputWidth = 0, outputHeight = 0;  // the output's current mode
  int configuredWidth = 0, configuredHeight = 0;
  bool configured = false;
  bool closed = false;
  wl_callback* frameCallback = nullptr;  // set while a committed picture awaits its frame
  int64_t frameRequestedAt = 0;
  std::array<Buffer, 3> buffers;
  Scene scene;
  std::vector<uint32_t> pattern;  // motion: wider than the screen, shown at a moving offset
  int patternWidth = 0;
};

// Buffer and frame events.
void bufferRelease(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
const wl_buffer_listener bufferListener = {bufferRelease};

void frameDone(void* data, wl_callback* callback, uint32_t) {
  auto& p = *static_cast<Painter*>(data);
  wl_callback_destroy(callback);
  if (p.frameCallback == callback) p.frameCallback = nullptr;
}
const wl_callback_listener frameListener = {frameDone};

// Shell.
void wmPing(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener wmListener = {wmPing};

void surfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  static_cast<Painter*>(data)->configured = true;
}
const xdg_surface_listener surfaceListener = {surfaceConfigure};

void toplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  auto& p = *static_cast<Painter*>(data);
  if (width > 0 && height > 0) {
    p.configuredWidth = width;
    p.configuredHeight = height;
  }
}
void toplevelClose(void* data, xdg_toplevel*) { static_cast<Painter*>(data)->closed = true; }
// xdg_wm_base is bound at version 1 and wl_output at 2, so the later events
// are never sent.
const xdg_toplevel_listener toplevelListener = {toplevelConfigure, toplevelClose, nullptr, nullptr};

// Output: its size, for a compositor that does not say how large a
// fullscreen window is.
void outputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                    const char*, int32_t) {}
void outputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  auto& p = *static_cast<Painter*>(data);
  if (flags & WL_OUTPUT_MODE_CURRENT) {
    p.outputWidth = width;
    p.outputHeight = height;
  }
}
void outputDone(void*, wl_output*) {}
void outputScale(void*, wl_output*, int32_t) {}
const wl_output_listener outputListener = {outputGeometry, outputMode, outputDone,
                                           outputScale,    nullptr,    nullptr};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  auto& p = *static_cast<Painter*>(data);
  const std::string kind = interface;
  if (kind == wl_compositor_interface.name) {
    p.compositor = static_cast<wl_compositor*>(
        wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
  } else if (kind == wl_shm_interface.name) {
    p.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (kind == xdg_wm_base_interface.name) {
    p.wmBase =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(p.wmBase, &wmListener, &p);
  } else if (kind == wl_output_interface.name && !p.output) {
    p.output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
    wl_output_add_listener(p.output, &outputListener, &p);
  }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {global, globalRemove};

// All buffers live in one memory file, mapped once.
bool makeBuffers(Painter& p) {
  const int width = p.scene.width, height = p.scene.height;
  const int stride = width * 4;
  const size_t one = static_cast<size_t>(stride) * height;
  const size_t size = one * p.buffers.size();
  const int fd = ::memfd_create("zyno-wayland-marker-painter", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) < 0) return false;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  wl_shm_pool* pool = wl_shm_create_pool(p.shm, fd, static_cast<int32_t>(size));
  for (size_t i = 0; i < p.buffers.size(); ++i) {
    Buffer& b = p.buffers[i];
    b.buffer = wl_shm_pool_create_buffer(pool, static_cast<int32_t>(one * i), width, height, stride,
                                         WL_SHM_FORMAT_XRGB8888);
    wl_buffer_add_listener(b.buffer, &bufferListener, &b);
    b.pixels = reinterpret_cast<uint32_t*>(static_cast<char*>(memory) + one * i);
    b.stale = {{0, 0, width, height}};
  }
  wl_shm_pool_destroy(pool);
  ::close(fd);
  return true;
}

// A desktop-like background: a few flat "windows" with sharp edges.
void paintBackground(Scene& s) {
  const int w = s.width, h = s.height;
  s.fill({0, 0, w, h}, rgb(40, 60, 90));
  s.fill({w / 8, h / 8, w / 2, h / 2}, rgb(230, 230, 230));
  s.fill({w / 2, h / 3, w / 3, h / 2}, rgb(250, 250, 240));
}

void makePattern(Painter& p) {
  p.patternWidth = p.scene.width + 256;
  p.pattern = zyno::bench::motionPattern(p.patternWidth, p.scene.height);
}

Buffer* freeBuffer(Painter& p) {
  for (Buffer& b : p.buffers) {
    if (!b.busy) return &b;
  }
  return nullptr;
}

// Brings `b` up to date: the motion pattern at `offset` (then the marker over
// it), or the scene's changes since `b` was last shown.
void fill(Painter& p, Buffer& b, int offset, uint32_t markerColour) {
  const int width = p.scene.width;
  if (p.options.content == "motion") {
    for (int y = 0; y < p.scene.height; ++y) {
      std::memcpy(&b.pixels[static_cast<size_t>(y) * width],
                  &p.pattern[static_cast<size_t>(y) * p.patternWidth + offset],
                  static_cast<size_t>(width) * 4);
    }
    if (p.options.marker) {
      const int m = std::min(p.options.markerSize, width);
      for (int y = 0; y < m && y < p.scene.height; ++y) {
        std::fill_n(&b.pixels[static_cast<size_t>(y) * width], m, markerColour);
      }
    }
    b.stale.clear();
    return;
  }
  for (const Rect& r : b.stale) {
    for (int y = r.y; y < r.y + r.h; ++y) {
      const size_t at = static_cast<size_t>(y) * width + r.x;
      std::memcpy(&b.pixels[at], &p.scene.pixels[at], static_cast<size_t>(r.w) * 4);
    }
  }
  b.stale.clear();
}

}  // namespace

int main(int argc, char** argv) {
  Painter p;
  p.options = zyno::bench::parseMarkerOptions(argc, argv, "zyno-wayland-marker-painter");
  const Options& options = p.options;
  p.display = wl_display_connect(nullptr);
  if (!p.display) {
    std::fprintf(stderr, "zyno-wayland-marker-painter: cannot connect to the Wayland display\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(p.display);
  wl_registry_add_listener(registry, &registryListener, &p);
  wl_display_roundtrip(p.display);
  wl_display_roundtrip(p.display);  // the output's mode
  if (!p.compositor || !p.shm || !p.wmBase) {
    std::fprintf(stderr, "zyno-wayland-marker-painter: the compositor lacks xdg-shell or shm\n");
    return 1;
  }
  p.surface = wl_compositor_create_surface(p.compositor);
  p.xdgSurface = xdg_wm_base_get_xdg_surface(p.wmBase, p.surface);
  xdg_surface_add_listener(p.xdgSurface, &surfaceListener, &p);
  p.toplevel = xdg_surface_get_toplevel(p.xdgSurface);
  xdg_toplevel_add_listener(p.toplevel, &toplevelListener, &p);
  xdg_toplevel_set_title(p.toplevel, "zyno-wayland-marker-painter");
  xdg_toplevel_set_fullscreen(p.toplevel, p.output);
  wl_surface_commit(p.surface);
  while (!p.configured && !p.closed) {
    if (wl_display_dispatch(p.display) < 0) {
      std::fprintf(stderr, "zyno-wayland-marker-painter: the compositor went away\n");
      return 1;
    }
  }
  p.scene.width = p.configuredWidth > 0 ? p.configuredWidth : p.outputWidth;
  p.scene.height = p.configuredHeight > 0 ? p.configuredHeight : p.outputHeight;
  if (p.scene.width <= 0 || p.scene.height <= 0) {
    std::fprintf(stderr, "zyno-wayland-marker-painter: no size for a fullscreen window\n");
    return 1;
  }
  p.scene.pixels.resize(static_cast<size_t>(p.scene.width) * p.scene.height);
  paintBackground(p.scene);
  if (options.content == "motion") makePattern(p);
  if (!makeBuffers(p)) {
    std::perror("zyno-wayland-marker-painter: shared memory");
    return 1;
  }

  const int width = p.scene.width, height = p.scene.height;
  const int64_t tick = 1'000'000'000 / 60;
  const int64_t flipEvery = static_cast<int64_t>(options.flipEvery * 1e9);
  const int64_t start = monotonicNanoseconds();
  int64_t nextTick = start;
  int64_t nextFlip = start + flipEvery;
  zyno::bench::Rgb marker;  // black until the first flip
  int64_t flips = 0;
  int64_t n = 0;
  // What the next commit must show: damage in surface pixels, and the flip
  // it carries, if any.
  std::vector<Rect> damage{{0, 0, width, height}};
  bool flipPending = false;
  int motionOffset = 0;
  const Rect markerRect{0, 0, std::min(options.markerSize, width),
                        std::min(options.markerSize, height)};
  auto change = [&](Rect r, uint32_t colour) {
    r.w = std::min(r.w, width - r.x);  // a small output cuts the regions off
    r.h = std::min(r.h, height - r.y);
    if (r.w <= 0 || r.h <= 0) return;
    p.scene.fill(r, colour);
    damage.push_back(r);
    for (Buffer& b : p.buffers) {
      // A buffer the compositor seldom leaves free would otherwise gather
      // changes without end; past a few dozen, all of it is stale.
      if (b.stale.size() < 64) {
        b.stale.push_back(r);
      } else {
        b.stale = {{0, 0, width, height}};
      }
    }
  };
  if (options.marker) change(markerRect, rgb(0, 0, 0));

  while (!p.closed) {
    const int64_t now = monotonicNanoseconds();
    if (options.seconds > 0 && now - start > static_cast<int64_t>(options.seconds * 1e9)) break;
    if (now >= nextTick) {
      if (options.content == "motion") {
        motionOffset = static_cast<int>(n % 256);
        damage.push_back({0, 0, width, height});
      } else if (options.content == "desktop" && n % 6 == 0) {
        // A text-cursor-sized blink and a small region being "typed into".
        const int k = static_cast<int>((n / 6) % 40);
        change({width / 8 + 40 + k * 14, height / 8 + 80, 10, 18},
               (n / 6) % 2 ? rgb(20, 20, 20) : rgb(230, 230, 230));
        change({width / 2 + 40, height / 3 + 40, 300, 200},
               rgb(static_cast<int>((n * 7) % 255), 120, 200));
      }
      if (options.marker && now >= nextFlip) {
        marker = zyno::bench::markerColour(++flips, options.colours);
        change(markerRect, rgb(marker.r, marker.g, marker.b));
        flipPending = true;
        nextFlip += flipEvery;
      }
      ++n;
      nextTick += tick;
      if (nextTick < now) nextTick = now + tick;  // fell behind: no burst of ticks
    }

    // A compositor owes no frame callback to a window it does not show; after
    // a quarter second without one the picture is committed anyway.
    const bool frameDue =
        !p.frameCallback || monotonicNanoseconds() - p.frameRequestedAt > 250'000'000;
    Buffer* buffer = damage.empty() || !frameDue ? nullptr : freeBuffer(p);
    if (buffer) {
      fill(p, *buffer, motionOffset, rgb(marker.r, marker.g, marker.b));
      wl_surface_attach(p.surface, buffer->buffer, 0, 0);
      // At scale 1 buffer and surface pixels are the same; older compositors
      // know only the surface form.
      const bool bufferDamage = wl_surface_get_version(p.surface) >= 4;
      for (const Rect& r : damage) {
        (bufferDamage ? wl_surface_damage_buffer : wl_surface_damage)(p.surface, r.x, r.y, r.w,
                                                                      r.h);
      }
      damage.clear();
      buffer->busy = true;
      p.frameCallback = wl_surface_frame(p.surface);
      wl_callback_add_listener(p.frameCallback, &frameListener, &p);
      const int64_t committedAt = monotonicNanoseconds();
      p.frameRequestedAt = committedAt;
      wl_surface_commit(p.surface);
      wl_display_flush(p.display);
      if (flipPending) {
        flipPending = false;
        std::printf("flip t=%lld rgb=%d,%d,%d\n", static_cast<long long>(committedAt), marker.r,
                    marker.g, marker.b);
        std::fflush(stdout);
      }
    }

    // Sleep until the next tick or a compositor event.
    while (wl_display_prepare_read(p.display) != 0) wl_display_dispatch_pending(p.display);
    wl_display_flush(p.display);
    const int64_t wait = std::max<int64_t>(0, nextTick - monotonicNanoseconds());
    pollfd fd{wl_display_get_fd(p.display), POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>((wait + 999'999) / 1'000'000));
    if (ready > 0) {
      if (wl_display_read_events(p.display) < 0) break;
    } else {
      wl_display_cancel_read(p.display);
    }
    if (wl_display_dispatch_pending(p.display) < 0) break;
    if (fd.revents & (POLLHUP | POLLERR)) break;
  }
  if (p.frameCallback) wl_callback_destroy(p.frameCallback);
  for (Buffer& b : p.buffers) wl_buffer_destroy(b.buffer);
  xdg_toplevel_destroy(p.toplevel);
  xdg_surface_destroy(p.xdgSurface);
  wl_surface_destroy(p.surface);
  if (p.output) wl_output_destroy(p.output);
  xdg_wm_base_destroy(p.wmBase);
  wl_shm_destroy(p.shm);
  wl_compositor_destroy(p.compositor);
  wl_registry_destroy(registry);
  wl_display_disconnect(p.display);
  return 0;
}
