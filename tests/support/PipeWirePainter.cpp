// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/PipeWirePainter.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

// PipeWire's and SPA's macros cast the C way, and they expand here.
#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace zyno::test {

namespace {

// Offers a video stream to a PipeWire daemon and pushes single hand-made buffers through it. The
// constructor starts a loop thread, connects and waits for a node id; the stream's callbacks then
// record state, format and buffers in Impl and wake whoever waits. Paints, repeats and cursor-only
// sends meet in send(), which waits for a streaming consumer at the wanted size, fills and queues
// a buffer, then triggers the graph. The test thread and the loop thread share Impl under the
// loop's lock until destroy() stops the loop.
constexpr int kDamageRegions = 4;
constexpr int kMaxCursor = 64;
// Room for a cursor of 384 pixels a side and no other size, as mutter asks.
constexpr int kCursorRoom = 384;
// The pixel room alone is 384 * 384 * 4 = 589824 bytes. The same total is offered in onFormat()
// and demanded in writeCursor(), so the two must stay equal.
constexpr size_t kCursorMetaSize =
    sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + kCursorRoom * kCursorRoom * 4;

// Holds the loop's lock for a scope.
class Locked {
 public:
  explicit Locked(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~Locked() { pw_thread_loop_unlock(loop_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  pw_thread_loop* loop_;
};

}  // namespace

// The callbacks run on the loop thread with its lock held; the other methods are called from the
// test thread, which takes the lock through Locked while the loop runs.
struct PipeWirePainter::Impl {
  // What one buffer shows.
  struct Pending {
    std::array<uint32_t, 4> quadrants{};
    bool unchanged = false;
    bool cursorOnly = false;
  };

  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};

  // Under the loop lock.
  int width = 0;  // the size asked for
  int height = 0;
  // Set by onFormat() and compared with the size asked for in send(), which holds a paint back
  // while the two differ.
  int formatWidth = 0;  // the size negotiated
  int formatHeight = 0;
  pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
  uint32_t node = SPA_ID_INVALID;
  // The quadrants of the last picture queued, kept because a repeat has to draw them again into
  // another buffer.
  std::array<uint32_t, 4> last{};
  int sent = 0;
  bool damageMeta = false;
  std::optional<PipeWirePainter::Cursor> cursor;
  std::optional<PipeWirePainter::Layout> layout;
  std::optional<size_t> fileBytes;  // set: the buffers are ours, and short

  ~Impl() { destroy(); }

  void destroy() {
    // Stopping the loop ends its thread, so the rest can be torn down without the lock. The lock
    // must not be held here, or the thread could not finish. The pointers are then cleared, which
    // makes a second call do nothing and makes send() return false.
    if (loop) pw_thread_loop_stop(loop);
    if (stream) {
      spa_hook_remove(&listener);
      pw_stream_destroy(stream);
    }
    stream = nullptr;
    if (core) pw_core_disconnect(core);
    core = nullptr;
    if (context) pw_context_destroy(context);
    context = nullptr;
    if (loop) pw_thread_loop_destroy(loop);
    loop = nullptr;
  }

  // The one format we send: BGRx at the size asked for, any frame rate.
  const spa_pod* format(spa_pod_builder& b) const {
    // The returned pod lies in the builder's storage, so the caller must keep that storage alive
    // until PipeWire has been given the pod.
    const spa_rectangle size{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    const spa_fraction rate{0, 1};
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
  }

  void onFormat(const spa_pod* param) {
    spa_video_info_raw info{};
    // A null param means the format was cleared; the last negotiated size then stays as it was.
    if (!param || spa_format_video_raw_parse(param, &info) < 0) return;
    formatWidth = static_cast<int>(info.size.width);
    formatHeight = static_cast<int>(info.size.height);
    // Rows are packed without padding: at 320 x 240 the stride is 1280 bytes and a buffer 307200.
    const int stride = formatWidth * 4;
    uint8_t storage[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[4];
    // Asks for 4 buffers but accepts 2 to 8, each with one block of memfd memory.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * formatHeight), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    // A range lets the consumer settle on room for one to four regions; fill() works out the count
    // from the size it finds.
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * kDamageRegions, sizeof(spa_meta_region),
                                 sizeof(spa_meta_region) * kDamageRegions)));
    // The size is a single value, not a range, so a consumer whose own request does not admit it
    // gets no cursor metadata.
    params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size, SPA_POD_Int(kCursorMetaSize)));
    pw_stream_update_params(stream, params, 4);
  }

  // Fills a free buffer with `what` and queues it; false when none is free
  // (the consumer still holds them all).
  bool fill(const Pending& what) {
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream);
    if (!buffer) return false;
    spa_buffer* b = buffer->buffer;
    spa_data& d = b->datas[0];
    const int w = formatWidth, h = formatHeight, stride = w * 4;
    // A buffer may have no mapping, or be too small for the negotiated size. It has already been
    // dequeued, so it is handed back; otherwise each retry would take one more out of the pool.
    if (!d.data || d.maxsize < static_cast<uint32_t>(stride * h)) {
      pw_stream_queue_buffer(stream, buffer);
      return false;
    }
    // Written before the kinds of buffer part ways, so pictures and cursor-only buffers alike
    // carry the current cursor.
    writeCursor(*b);
    // A chunk size of 0 says that there are no pixels. `last` is left alone, so a later repeat
    // still shows the last painted picture.
    if (what.cursorOnly) {
      d.chunk->offset = 0;
      d.chunk->stride = stride;
      d.chunk->size = 0;
      d.chunk->flags = 0;
      pw_stream_queue_buffer(stream, buffer);
      ++sent;
      return true;
    }
    auto* pixels = static_cast<uint8_t*>(d.data);
    // A repeat draws the old colours anew, because the dequeued buffer may hold an earlier picture
    // or nothing yet.
    const auto& colours = what.unchanged ? last : what.quadrants;
    // With `fileBytes` set the mapping can be shorter than the picture, and writing all rows would
    // run past its end.
    for (int y = 0; y < h && !fileBytes; ++y) {
      for (int x = 0; x < w; ++x) {
        // In a 320 x 240 picture, pixel (200, 50) lies in the upper half (0) and the right half
        // (1), so it takes colours[1], the top right.
        const uint32_t c = colours[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
        uint8_t* p = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
        // BGRx puts blue first in memory: 0xE02010 is stored as 0x10, 0x20, 0xE0, then 255 in the
        // unused byte.
        p[0] = static_cast<uint8_t>(c);
        p[1] = static_cast<uint8_t>(c >> 8);
        p[2] = static_cast<uint8_t>(c >> 16);
        p[3] = 255;
      }
    }
    // Only the chunk's description follows `layout`; the loop above has already placed the pixels
    // by the true stride.
    d.chunk->offset = layout ? layout->offset : 0;
    d.chunk->stride = layout ? layout->stride : stride;
    d.chunk->size = static_cast<uint32_t>(stride * h);
    d.chunk->flags = 0;
    if (spa_meta* damage = spa_buffer_find_meta(b, SPA_META_VideoDamage)) {
      damageMeta = true;
      auto* regions = static_cast<spa_meta_region*>(damage->data);
      const size_t count = damage->size / sizeof(spa_meta_region);
      // An empty region ends the list. Clearing them all first therefore says "no damage" for a
      // repeat, and ends the list after the first region for a new picture.
      std::memset(regions, 0, count * sizeof(spa_meta_region));
      if (!what.unchanged && count > 0) {
        regions[0].region = SPA_REGION(0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
      }
    }
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)))) {
      header->flags = 0;
      header->offset = 0;
      // -1 marks the time stamp as unknown.
      header->pts = -1;
      header->dts_offset = 0;
      // Taken before `sent` is raised, so the first buffer has number 0; cursor-only buffers use
      // up numbers too.
      header->seq = static_cast<uint64_t>(sent);
    }
    pw_stream_queue_buffer(stream, buffer);
    if (!what.unchanged) last = what.quadrants;
    ++sent;
    return true;
  }

  // A buffer of our own: a memfd of `fileBytes` that claims the whole picture.
  void addBuffer(pw_buffer* buffer) {
    spa_data& d = buffer->buffer->datas[0];
    // Without `fileBytes` the stream supplies and maps the memory itself. On entry `type` is a
    // mask of the kinds allowed, which the line below replaces with the one chosen.
    if (!fileBytes || (d.type & (1u << SPA_DATA_MemFd)) == 0) return;
    d.type = SPA_DATA_MemFd;
    d.flags = SPA_DATA_FLAG_READWRITE;
    d.fd = memfd_create("zyno-test-painter", MFD_CLOEXEC);
    d.mapoffset = 0;
    // The claim that fill() and the consumer see: at 320 x 240 it is 307200 bytes, even when the
    // file has only 4096.
    d.maxsize = static_cast<uint32_t>(formatWidth * 4 * formatHeight);
    if (d.fd < 0 || ftruncate(static_cast<int>(d.fd), static_cast<off_t>(*fileBytes)) != 0) return;
    // Only the file's own bytes are mapped here: the painter never touches
    // what it lied about.
    void* p =
        mmap(nullptr, *fileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(d.fd), 0);
    d.data = p == MAP_FAILED ? nullptr : p;
  }
  // Undoes addBuffer(), so it acts only on buffers made there. The mapping is released with the
  // length it was made with, not with the claimed maxsize.
  void removeBuffer(pw_buffer* buffer) {
    spa_data& d = buffer->buffer->datas[0];
    if (!fileBytes) return;
    if (d.data) munmap(d.data, *fileBytes);
    if (d.fd >= 0) close(static_cast<int>(d.fd));
    d.data = nullptr;
    d.fd = -1;
  }

  void writeCursor(spa_buffer& b) const {
    auto* meta = static_cast<spa_meta_cursor*>(
        spa_buffer_find_meta_data(&b, SPA_META_Cursor, kCursorMetaSize));
    // The consumer did not agree to cursor metadata of this size; the buffer then goes out without
    // it.
    if (!meta) return;
    std::memset(meta, 0, kCursorMetaSize);
    if (!cursor) return;  // id 0: no cursor
    // A size of 100 becomes 64, whose pixels take 64 * 64 * 4 = 16384 bytes and fit the room. A
    // size of 0 still gets id 1, with an empty bitmap, which differs from showing no cursor.
    const int side = std::min(cursor->size, kMaxCursor);
    meta->id = 1;
    meta->position = SPA_POINT(cursor->x, cursor->y);
    meta->hotspot = SPA_POINT(0, 0);
    // The block holds the cursor struct, then the bitmap struct, then the pixels; each offset
    // counts from the start of the struct that holds it.
    meta->bitmap_offset = sizeof(spa_meta_cursor);
    auto* bitmap =
        reinterpret_cast<spa_meta_bitmap*>(reinterpret_cast<uint8_t*>(meta) + meta->bitmap_offset);
    bitmap->format = SPA_VIDEO_FORMAT_RGBA;
    bitmap->size = SPA_RECTANGLE(static_cast<uint32_t>(side), static_cast<uint32_t>(side));
    bitmap->stride = side * 4;
    bitmap->offset = sizeof(spa_meta_bitmap);
    uint8_t* p = reinterpret_cast<uint8_t*>(bitmap) + bitmap->offset;
    for (int i = 0; i < side * side; ++i, p += 4) {
      // RGBA order, the reverse of the picture's: 0xE02010 is stored as 0xE0, 0x20, 0x10.
      p[0] = static_cast<uint8_t>(cursor->rgb >> 16);
      p[1] = static_cast<uint8_t>(cursor->rgb >> 8);
      p[2] = static_cast<uint8_t>(cursor->rgb);
      p[3] = 255;
    }
  }

  // Waits (the lock held, released while waiting) until `done` or time-out.
  template <class Pred>
  bool waitLocked(double seconds, Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the clock, so one that already holds succeeds even with zero
    // seconds. The deadline is looked at only between waits, each of which ends at a signal from a
    // callback or after a second.
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pw_thread_loop_timed_wait(loop, 1);
    }
    return true;
  }

  bool send(Pending what, double seconds) {
    if (!loop) return false;
    Locked lock(loop);
    // One deadline covers both the wait for a consumer and the wait for a free buffer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const auto left = [&] {
      return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    };
    // Comparing the sizes keeps a paint after resize() from going out in the old format.
    if (!waitLocked(seconds, [&] {
          return stream && state == PW_STREAM_STATE_STREAMING && formatWidth == width &&
                 formatHeight == height;
        })) {
      return false;
    }
    // The buffer is queued first: a trigger of the graph then carries it.
    while (!fill(what)) {
      if (left() <= 0) return false;
      // The condition never holds, so this is just a pause. It releases the lock, which lets the
      // loop thread take back buffers from the consumer.
      waitLocked(std::min(left(), 0.02), [] { return false; });
    }
    // The stream drives its graph, so no cycle runs by itself; this starts the one that delivers
    // the queued buffer.
    pw_stream_trigger_process(stream);
    return true;
  }
};

PipeWirePainter::PipeWirePainter(const std::string& remote, int width, int height,
                                 std::optional<size_t> fileBytes)
    : impl_(std::make_unique<Impl>()) {
  pw_init(nullptr, nullptr);
  Impl& p = *impl_;
  p.width = width;
  p.height = height;
  p.fileBytes = fileBytes;
  p.loop = pw_thread_loop_new("zyno.painter", nullptr);
  if (!p.loop) throw std::runtime_error("pw_thread_loop_new failed");
  p.context = pw_context_new(pw_thread_loop_get_loop(p.loop), nullptr, 0);
  // The loop must run before the wait for the node id below, since its thread delivers the
  // callback that sets it.
  if (!p.context || pw_thread_loop_start(p.loop) < 0) {
    throw std::runtime_error("could not start a PipeWire loop");
  }
  // From here on the loop thread is live, so the setup needs the lock. If a later step throws, the
  // lock is released before impl_ is destroyed, as destroy() requires.
  Locked lock(p.loop);
  p.core = pw_context_connect(p.context,
                              pw_properties_new(PW_KEY_REMOTE_NAME, remote.c_str(), nullptr), 0);
  if (!p.core) throw std::runtime_error("could not connect to PipeWire at " + remote);
  p.stream = pw_stream_new(
      p.core, "zyno-test-painter",
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Source",
                        PW_KEY_MEDIA_ROLE, "Screen", PW_KEY_MEDIA_CLASS, "Video/Source",
                        PW_KEY_NODE_NAME, "zyno-test-painter", nullptr));
  if (!p.stream) throw std::runtime_error("pw_stream_new failed");
  // The listener keeps a pointer to this table, so it must outlive every stream; static storage
  // sees to that.
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
      auto* self = static_cast<Impl*>(data);
      self->state = state;
      // The id is not known at the first states, so each change asks again until there is one.
      if (self->node == SPA_ID_INVALID) self->node = pw_stream_get_node_id(self->stream);
      pw_thread_loop_signal(self->loop, false);
    };
    e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
      if (id == SPA_PARAM_Format) static_cast<Impl*>(data)->onFormat(param);
      pw_thread_loop_signal(static_cast<Impl*>(data)->loop, false);
    };
    e.add_buffer = [](void* data, pw_buffer* buffer) {
      static_cast<Impl*>(data)->addBuffer(buffer);
    };
    e.remove_buffer = [](void* data, pw_buffer* buffer) {
      static_cast<Impl*>(data)->removeBuffer(buffer);
    };
    return e;
  }();
  // Added before connecting, so that no state change is missed.
  pw_stream_add_listener(p.stream, &p.listener, &events, &p);
  uint8_t storage[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_pod* params[1] = {p.format(b)};
  const int res =
      pw_stream_connect(p.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                        // Buffers of our own are mapped by us, and only as far as they go.
                        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER |
                                                     (fileBytes ? PW_STREAM_FLAG_ALLOC_BUFFERS
                                                                : PW_STREAM_FLAG_MAP_BUFFERS)),
                        params, 1);
  if (res < 0) throw std::runtime_error("pw_stream_connect failed: " + std::string(strerror(-res)));
  // The wait gives up the lock, without which the callback could not run.
  if (!p.waitLocked(10, [&] { return p.node != SPA_ID_INVALID; })) {
    throw std::runtime_error("the painter's node got no id");
  }
}

PipeWirePainter::~PipeWirePainter() = default;

uint32_t PipeWirePainter::nodeId() const {
  // After destroy() there is no loop left to lock and no other thread, so the last known id is
  // read directly.
  if (!impl_->loop) return impl_->node;
  Locked lock(impl_->loop);
  return impl_->node;
}

bool PipeWirePainter::paint(std::array<uint32_t, 4> quadrants, double timeoutSeconds) {
  return impl_->send({quadrants, false, false}, timeoutSeconds);
}

bool PipeWirePainter::sendUnchanged(double timeoutSeconds) {
  return impl_->send({{}, true, false}, timeoutSeconds);
}

void PipeWirePainter::setCursor(std::optional<Cursor> cursor) {
  if (!impl_->loop) return;
  Locked lock(impl_->loop);
  impl_->cursor = cursor;
}

void PipeWirePainter::setLayout(std::optional<Layout> layout) {
  if (!impl_->loop) return;
  Locked lock(impl_->loop);
  impl_->layout = layout;
}

bool PipeWirePainter::sendCursorOnly(double timeoutSeconds) {
  return impl_->send({{}, false, true}, timeoutSeconds);
}

void PipeWirePainter::resize(int width, int height) {
  if (!impl_->loop) return;
  Locked lock(impl_->loop);
  // Stored before the offer goes out: from now on send() waits until onFormat() reports this size.
  impl_->width = width;
  impl_->height = height;
  uint8_t storage[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_pod* params[1] = {impl_->format(b)};
  pw_stream_update_params(impl_->stream, params, 1);
}

void PipeWirePainter::destroy() { impl_->destroy(); }

int PipeWirePainter::buffersSent() const {
  if (!impl_->loop) return impl_->sent;
  Locked lock(impl_->loop);
  return impl_->sent;
}

bool PipeWirePainter::sendsDamage() const {
  if (!impl_->loop) return impl_->damageMeta;
  Locked lock(impl_->loop);
  return impl_->damageMeta;
}

}  // namespace zyno::test
