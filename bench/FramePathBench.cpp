// SPDX-License-Identifier: GPL-3.0-or-later
// The per-frame path on a private X server: a change on screen, XDamage,
// XShm capture, cursor, BT.709 conversion into a pooled buffer, hand-over to
// the capture queue, libx264 at 12 Mbit/s. Reports wall time and process CPU
// per frame (all our threads; the X server's own work is not counted) and the
// C++ allocations per frame in steady state.
//
// stage/...: each step of that path on its own, at 1080p, so the
// milliseconds of a frame can be told apart: the XShm read (wall time is
// mostly the X server's copy), the cursor, the conversion, a scale (only
// when the client asks for a smaller picture than the screen: 1080p to
// 720p, and a 4K screen to a 1920 and to a large tablet's 2732 long edge),
// the hand-over to the capture queue, and the encoder on desktop and on
// full-motion content.
//
// Figures by hand: taskset -c 0,1 build/release/bench/FramePathBench
#include <benchmark/benchmark.h>

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <random>

#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <future>

#include "base/AsioQueue.h"
#include "bench/SyntheticScreen.h"
#include "platform/ColorConversion.h"
#include "platform/CursorDrawing.h"
#include "platform/FramePool.h"
#include "platform/FrameScaler.h"
#include "platform/linux/codec/FfmpegVideoEncoder.h"
#include "platform/linux/x11/PrivateXServer.h"
#include "platform/linux/x11/X11ScreenCapture.h"

namespace {

std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> largeAllocations{0};
constexpr size_t kLarge = 256 * 1024;  // a quarter of the smallest I420 frame tested

}  // namespace

// noinline: in a position-independent executable GCC would inline these
// replacements into their callers and then warn that memory from operator new
// is released with free(), which is exactly how they pair up.
__attribute__((noinline)) void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (size >= kLarge) largeAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace zyno {
namespace {

using bench::Content;
using bench::SyntheticScreen;

// Draws with server-side copies only, so the drawing costs this process
// next to nothing: textured pixmaps uploaded once, copied around per frame.
class Scene {
 public:
  Scene(const std::string& name, int width, int height) : width_(width), height_(height) {
    display_ = XOpenDisplay(name.c_str());
    Window root = DefaultRootWindow(display_);
    gc_ = XCreateGC(display_, root, 0, nullptr);
    texture_ = XCreatePixmap(display_, root, static_cast<unsigned>(2 * width),
                             static_cast<unsigned>(height), 24);
    // A photo-like texture: smooth gradients with noise and sharp-edged text-ish bars.
    std::mt19937 random(7);
    XImage* image =
        XCreateImage(display_, DefaultVisual(display_, 0), 24, ZPixmap, 0, nullptr,
                     static_cast<unsigned>(2 * width), static_cast<unsigned>(height), 32, 0);
    image->data =
        static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * height));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < 2 * width; ++x) {
        unsigned noise = random() & 0x1F;
        unsigned r = (x * 255 / (2 * width) + noise) & 0xFF;
        unsigned g = (y * 255 / height + noise) & 0xFF;
        unsigned b = ((x ^ y) & 0x40) ? 200 : 40;
        if ((y / 14) % 3 == 0 && (x / 7) % 5 != 0) r = g = b = 20;
        XPutPixel(image, x, y, (r << 16) | (g << 8) | b);
      }
    }
    XPutImage(display_, texture_, gc_, image, 0, 0, 0, 0, static_cast<unsigned>(2 * width),
              static_cast<unsigned>(height));
    XDestroyImage(image);
    XCopyArea(display_, texture_, root, gc_, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height), 0, 0);
    XSync(display_, False);
  }
  ~Scene() {
    XFreePixmap(display_, texture_);
    XFreeGC(display_, gc_);
    XCloseDisplay(display_);
  }
  void step(Content content, int frame) {
    Window root = DefaultRootWindow(display_);
    if (content == Content::fullMotion) {
      int offset = (frame * 8) % width_;
      XCopyArea(display_, texture_, root, gc_, offset, 0, static_cast<unsigned>(width_),
                static_cast<unsigned>(height_), 0, 0);
    } else {
      // A window being dragged and a line of text changing.
      int x = 200 + (frame * 6) % 400;
      XCopyArea(display_, texture_, root, gc_, 0, 0, 600, 400, x, 200);
      XCopyArea(display_, texture_, root, gc_, (frame * 37) % width_, 300, 300, 20, 100,
                height_ - 100);
    }
    XWarpPointer(display_, None, root, 0, 0, 0, 0, 300 + frame % 200, 300);
    XSync(display_, False);
  }

 private:
  int width_;
  int height_;
  Display* display_;
  GC gc_;
  Pixmap texture_;
};

void framePath(benchmark::State& state, int width, int height, Content content) {
  auto server = PrivateXServer::start({width, height});
  Scene scene(server->display(), width, height);
  auto queue = AsioQueue::create("zyno.capture");
  auto capture = X11ScreenCapture::create(server->display());
  auto factory = FfmpegVideoEncoder::createFactory();
  EncoderConfig encoderConfig{VideoCodec::h264, width, height};
  encoderConfig.averageBitrate = 12'000'000;

  std::mutex mutex;
  std::condition_variable cv;
  uint64_t encoded = 0;
  size_t bytes = 0;
  auto encoder =
      factory->create(encoderConfig, [&](int status, std::optional<EncodedSample> sample) {
        std::lock_guard lock(mutex);
        if (status == 0 && sample) bytes += sample->data.size();
        ++encoded;
        cv.notify_all();
      });
  CaptureConfig config;
  config.displayID = capture->shareableDisplays().at(0).id;
  config.width = width;
  config.height = height;
  config.minimumFrameInterval = seconds(0.001);
  config.showsCursor = true;
  auto stream = capture->createStream(
      config, *queue, [&](FrameRef frame) { encoder->encode(frame, Clock::now(), false); },
      [](std::optional<Error>) {});
  stream->start();

  auto waitFor = [&](uint64_t count) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return encoded >= count; });
  };
  uint64_t expected = 1;
  waitFor(expected);
  int frame = 0;
  for (int i = 0; i < 30; ++i) {  // warm up: pools and rate control settle
    scene.step(content, ++frame);
    waitFor(++expected);
  }
  {
    std::lock_guard lock(mutex);
    expected = encoded;
    bytes = 0;
  }
  uint64_t allocBefore = allocations.load();
  uint64_t largeBefore = largeAllocations.load();
  // From the change on the screen to the encoded sample: drawing, damage,
  // capture, conversion and encoding, one frame at a time.
  std::vector<double> latencies;
  for (auto _ : state) {
    const auto begin = Clock::now();
    scene.step(content, ++frame);
    if (!waitFor(++expected)) {
      state.SkipWithError("no frame came through");
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    state.counters["p50_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] =
        latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
  state.counters["allocs/frame"] =
      benchmark::Counter(double(allocations.load() - allocBefore) / double(state.iterations()));
  state.counters["largeAllocs/frame"] = benchmark::Counter(
      double(largeAllocations.load() - largeBefore) / double(state.iterations()));
  state.counters["kbytes/frame"] =
      benchmark::Counter(double(bytes) / 1024 / double(state.iterations()));
  stream->stop();
  queue->shutdown();
}

// Process CPU is the figure for the stages that run on our threads; wall
// time for the read, whose copy the X server makes.
void stageRead(benchmark::State& state) {
  const int width = 1920, height = 1080;
  auto server = PrivateXServer::start({width, height});
  Scene scene(server->display(), width, height);
  Display* display = XOpenDisplay(server->display().c_str());
  XShmSegmentInfo info{};
  XImage* image = XShmCreateImage(display, DefaultVisual(display, 0), 24, ZPixmap, nullptr, &info,
                                  width, height);
  info.shmid =
      shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
  info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  XShmAttach(display, &info);
  XSync(display, False);
  shmctl(info.shmid, IPC_RMID, nullptr);
  for (auto _ : state) {
    XShmGetImage(display, DefaultRootWindow(display), image, 0, 0, AllPlanes);
  }
  XShmDetach(display, &info);
  XDestroyImage(image);
  shmdt(info.shmaddr);
  XCloseDisplay(display);
}

void stageCursor(benchmark::State& state) {
  SyntheticScreen screen(1920, 1080);
  std::vector<uint8_t> bgra(static_cast<size_t>(screen.stride()) * screen.height());
  CursorDrawing::Cursor cursor;
  cursor.width = 32;
  cursor.height = 32;
  cursor.argb.assign(32 * 32, 0x80FFFFFF);
  int x = 0;
  for (auto _ : state) {
    CursorDrawing::draw(cursor, 300 + (x++ % 200), 300, bgra.data(), screen.stride(),
                        screen.width(), screen.height());
  }
}

void stageConvert(benchmark::State& state) {
  SyntheticScreen screen(1920, 1080);
  std::vector<uint8_t> bgra(static_cast<size_t>(screen.stride()) * screen.height());
  screen.draw(Content::fullMotion, 1, bgra.data());
  FramePool pool(screen.width(), screen.height(), 1);
  auto out = *pool.acquire();
  for (auto _ : state) ColorConversion::bgraToI420Bt709(bgra.data(), screen.stride(), *out);
}

// The capture's scale to the client's size with its conversion (FrameScaler:
// bilinear, in BGRA, then BT.709), on one thread and in the bands a large
// picture is cut into (`bands` 0: one a core, as the host runs it).
void stageScale(benchmark::State& state, int width, int height, int toWidth, int toHeight,
                int bands) {
  SyntheticScreen screen(width, height);
  std::vector<uint8_t> bgra(static_cast<size_t>(screen.stride()) * screen.height());
  screen.draw(Content::fullMotion, 1, bgra.data());
  FramePool pool(toWidth, toHeight, 1);
  auto out = *pool.acquire();
  FrameScaler scaler(bands);
  for (auto _ : state) scaler.toI420(bgra.data(), screen.stride(), width, height, *out);
}

// Posting a frame to the capture queue and its task starting there.
void stageHandOver(benchmark::State& state) {
  auto queue = AsioQueue::create("zyno.capture");
  for (auto _ : state) {
    std::promise<void> ran;
    queue->post([&] { ran.set_value(); });
    ran.get_future().wait();
  }
  queue->shutdown();
}

void stageEncode(benchmark::State& state, Content content) {
  const int width = 1920, height = 1080;
  SyntheticScreen screen(width, height);
  std::vector<uint8_t> bgra(static_cast<size_t>(screen.stride()) * height);
  FramePool pool(width, height, 16);
  std::vector<FrameRef> frames;
  for (int i = 0; i < 16; ++i) {
    screen.draw(content, i, bgra.data());
    auto buffer = *pool.acquire();
    ColorConversion::bgraToI420Bt709(bgra.data(), screen.stride(), *buffer);
    frames.push_back(std::move(buffer));
  }
  auto factory = FfmpegVideoEncoder::createFactory();
  EncoderConfig config{VideoCodec::h264, width, height};
  config.averageBitrate = 12'000'000;
  size_t bytes = 0;
  auto encoder = factory->create(config, [&](int status, std::optional<EncodedSample> sample) {
    if (status == 0 && sample) bytes += sample->data.size();
  });
  const TimePoint t = Clock::now();
  int n = 0;
  for (; n < 60; ++n) encoder->encode(frames[n % 16], t + seconds(n / 60.0), n == 0);
  bytes = 0;
  for (auto _ : state) {
    encoder->encode(frames[n % 16], t + seconds(n / 60.0), false);
    ++n;
  }
  state.counters["kbytes/frame"] =
      benchmark::Counter(double(bytes) / 1024 / double(state.iterations()));
  encoder->completeAndInvalidate();
}

// Every case reports milliseconds of wall time and of the whole process's CPU.
void perFrame(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
}

BENCHMARK(stageRead)->Name("stage/read_1080p")->Apply(perFrame);
BENCHMARK(stageCursor)->Name("stage/cursor_1080p")->Apply(perFrame);
BENCHMARK(stageConvert)->Name("stage/convert_1080p")->Apply(perFrame);
BENCHMARK_CAPTURE(stageScale, 1080p_to_720p, 1920, 1080, 1280, 720, 0)
    ->Name("stage/scale_1080p_to_720p")
    ->Apply(perFrame);
// A 4K screen to the long edges a phone (1920) and a large tablet (2732)
// ask for: 16:9 scaled and rounded down to even sides, as the streamer does;
// on one thread, and in the bands the host cuts them into.
BENCHMARK_CAPTURE(stageScale, 2160p_to_1920_one_thread, 3840, 2160, 1920, 1080, 1)
    ->Name("stage/scale_2160p_to_1920_one_thread")
    ->Apply(perFrame);
BENCHMARK_CAPTURE(stageScale, 2160p_to_1920, 3840, 2160, 1920, 1080, 0)
    ->Name("stage/scale_2160p_to_1920")
    ->Apply(perFrame);
BENCHMARK_CAPTURE(stageScale, 2160p_to_2732_one_thread, 3840, 2160, 2732, 1536, 1)
    ->Name("stage/scale_2160p_to_2732_one_thread")
    ->Apply(perFrame);
BENCHMARK_CAPTURE(stageScale, 2160p_to_2732, 3840, 2160, 2732, 1536, 0)
    ->Name("stage/scale_2160p_to_2732")
    ->Apply(perFrame);
BENCHMARK(stageHandOver)->Name("stage/hand_over")->Apply(perFrame);
BENCHMARK_CAPTURE(stageEncode, desktop_1080p, Content::desktop)
    ->Name("stage/encode_desktop_1080p")
    ->Apply(perFrame);
BENCHMARK_CAPTURE(stageEncode, motion_1080p, Content::fullMotion)
    ->Name("stage/encode_motion_1080p")
    ->Apply(perFrame);

BENCHMARK_CAPTURE(framePath, desktop_1080p, 1920, 1080, Content::desktop)
    ->Apply(perFrame)
    ->MinTime(3);
BENCHMARK_CAPTURE(framePath, motion_1080p, 1920, 1080, Content::fullMotion)
    ->Apply(perFrame)
    ->MinTime(3);
BENCHMARK_CAPTURE(framePath, desktop_720p, 1280, 720, Content::desktop)
    ->Apply(perFrame)
    ->MinTime(3);
BENCHMARK_CAPTURE(framePath, motion_720p, 1280, 720, Content::fullMotion)
    ->Apply(perFrame)
    ->MinTime(3);

}  // namespace
}  // namespace zyno

BENCHMARK_MAIN();
