// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/pipewire/PipeWireCaptureStream.h"

#include <fcntl.h>
#include <libyuv.h>
#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/Log.h"
#include "base/ThreadCheck.h"
#include "platform/CursorDrawing.h"
#include "platform/FrameHandOver.h"
#include "platform/FramePacer.h"
#include "platform/FramePool.h"
#include "platform/FrameScaler.h"
#include "platform/PixelLayout.h"

// PipeWire's and SPA's macros (method calls on interfaces, pod building)
// cast the C way, and they expand in this file.
#pragma GCC diagnostic ignored "-Wold-style-cast"

namespace zyno {

namespace {

// The largest picture and cursor we negotiate; far above any monitor.
constexpr int kMaxSide = static_cast<int>(PixelLayout::kMaxSide);
// Mutter asks for room for a 384-pixel cursor and nothing less: a range
// that ends below it leaves the buffers without cursor metadata at all.
constexpr int kMaxCursorSide = 512;
constexpr int kDamageRegions = 16;
// How long start() waits for the remote to list its nodes.
constexpr int kStartTimeoutSeconds = 5;

constexpr size_t cursorMetaSize(int side) {
  return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + static_cast<size_t>(side) * side * 4;
}

// The 32-bit layouts we take, and how each becomes the BGRA the converter
// reads (libyuv names a layout by its 32-bit word, SPA by its bytes).
bool toBgra(uint32_t format, const uint8_t* src, int srcStride, uint8_t* dst, int dstStride,
            int width, int height) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      return libyuv::ARGBCopy(src, srcStride, dst, dstStride, width, height) == 0;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      return libyuv::ABGRToARGB(src, srcStride, dst, dstStride, width, height) == 0;
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB:
      return libyuv::BGRAToARGB(src, srcStride, dst, dstStride, width, height) == 0;
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR:
      return libyuv::RGBAToARGB(src, srcStride, dst, dstStride, width, height) == 0;
    default: return false;
  }
}

// A frame rate PipeWire can carry for the minimum interval: whole frames a
// second, 1 to 1000.
int framesPerSecond(Duration interval) {
  const double s = std::chrono::duration<double>(interval).count();
  if (!(s > 0)) return 1000;
  return static_cast<int>(std::clamp(std::lround(1.0 / s), 1L, 1000L));
}

// A value in memory the producer writes while we read (chunks, metadata):
// read once, so what was checked is what is used.
template <typename T>
T readOnce(const T& shared) {
  return *static_cast<const volatile T*>(&shared);
}

// The real size of a buffer's file: a memfd's length, or a DMA-BUF's, which
// only lseek tells.
std::optional<uint64_t> fileSize(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return std::nullopt;
  return static_cast<uint64_t>(end);
}

// How much of the buffer's file its region needs, when the file holds it.
// The region's place and size are the producer's word; a file shorter than
// that word faults when the part it lacks is read.
std::optional<size_t> checkedLength(const spa_data& d) {
  if (d.fd < 0) return std::nullopt;
  const auto size = fileSize(static_cast<int>(d.fd));
  if (!size) return std::nullopt;
  return PixelLayout::mappedLength(d.mapoffset, d.maxsize, *size);
}

// A buffer's memory, readable for as long as it lives: what the stream
// mapped, or a mapping of our own (MemFd the stream left unmapped, DMA-BUF).
// Nothing when the buffer's file is shorter than its region.
class Mapping {
 public:
  explicit Mapping(const spa_data& d) {
    if (d.data) {
      // The stream mapped a memfd as long as the producer said it was.
      if (d.type == SPA_DATA_MemFd && !checkedLength(d)) return;
      data_ = static_cast<const uint8_t*>(d.data);
      size_ = d.maxsize;
      return;
    }
    if (d.type != SPA_DATA_MemFd && d.type != SPA_DATA_DmaBuf) return;
    const auto length = checkedLength(d);
    if (!length) return;
    void* p = ::mmap(nullptr, *length, PROT_READ, MAP_SHARED, static_cast<int>(d.fd), 0);
    if (p == MAP_FAILED) return;
    mappedSize_ = *length;
    mapped_ = p;
    data_ = static_cast<const uint8_t*>(p) + d.mapoffset;
    size_ = d.maxsize;
    if (d.type == SPA_DATA_DmaBuf) {
      syncFd_ = static_cast<int>(d.fd);
      dma_buf_sync sync{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
      ::ioctl(syncFd_, DMA_BUF_IOCTL_SYNC, &sync);
    }
  }
  ~Mapping() {
    if (syncFd_ >= 0) {
      dma_buf_sync sync{DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ};
      ::ioctl(syncFd_, DMA_BUF_IOCTL_SYNC, &sync);
    }
    if (mapped_) ::munmap(mapped_, mappedSize_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  void* mapped_ = nullptr;
  size_t mappedSize_ = 0;
  int syncFd_ = -1;
};

class Stream final : public CaptureStream {
 public:
  Stream(PipeWireSource source, const CaptureConfig& config, SerialQueue& queue,
         std::function<void(FrameRef)> onFrame, std::function<void(std::optional<Error>)> onStop,
         std::shared_ptr<PipeWireCursor> cursor)
      : source_(std::move(source)),
        cursor_(std::move(cursor)),
        config_(config),
        fps_(framesPerSecond(config.minimumFrameInterval)),
        handOver_(queue, std::move(onFrame), std::move(onStop), [this] { onTaken(); }),
        pacer_(queue, config.minimumFrameInterval),
        pool_(config.width, config.height, std::max(config.queueDepth, 1) + 2) {}

  ~Stream() override { stop(); }

  void start() override {
    std::lock_guard lock(controlMutex_);
    if (started_ || stopped_) {
      throw captureError(CaptureError::alreadyStarted, "capture stream already used");
    }
    started_ = true;
    try {
      connect();
    } catch (...) {
      teardown();
      throw;
    }
  }

  void stop() override {
    // The loop only posts; a stop from it would wait for itself.
    ZYNO_DCHECK_NOT_OWNED(loopThread_);
    std::lock_guard lock(controlMutex_);
    stopped_ = true;
    // First, so that no callback runs once this returns; the loop may still
    // post, but what it posts does nothing.
    handOver_.close();
    teardown();
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Setting up and tearing down: start() and stop() only, under controlMutex_.

  void connect() {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("zyno.pipewire", nullptr);
    if (!loop_) throw lost("Could not make the PipeWire loop");
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_) throw lost("Could not make the PipeWire context");
    if (pw_thread_loop_start(loop_) < 0) throw lost("Could not start the PipeWire loop");
    running_ = true;

    pw_thread_loop_lock(loop_);
    ownership_ = pw_loop_add_event(
        pw_thread_loop_get_loop(loop_),
        [](void* data, uint64_t) {
          auto* self = static_cast<Stream*>(data);
          if (self->owning_) {
            self->loopThread_.claim();
          } else {
            self->loopThread_.release();
          }
          self->ownershipDone_ = true;
          pw_thread_loop_signal(self->loop_, false);
        },
        this);
    setOwnership(true);
    std::optional<Error> failure;
    try {
      connectCore();
      waitForNodes();
      if (!nodeSeen_) {
        failure =
            captureError(CaptureError::displayGone, "The PipeWire node to capture does not exist");
      } else {
        connectStream();
        startDone_ = true;
      }
    } catch (const Error& e) {
      failure = e;
    }
    pw_thread_loop_unlock(loop_);
    if (failure) throw *failure;
  }

  void connectCore() {
    if (source_.remoteFd >= 0) {
      const int fd = ::fcntl(source_.remoteFd, F_DUPFD_CLOEXEC, 3);
      if (fd < 0)
        throw captureError(CaptureError::connectionLost, "dup of the PipeWire remote failed");
      core_ = pw_context_connect_fd(context_, fd, nullptr, 0);  // owns fd from here on
    } else {
      pw_properties* props = nullptr;
      if (!source_.remoteName.empty()) {
        props = pw_properties_new(PW_KEY_REMOTE_NAME, source_.remoteName.c_str(), nullptr);
      }
      core_ = pw_context_connect(context_, props, 0);
    }
    if (!core_) throw lost("Could not connect to PipeWire: " + std::string(std::strerror(errno)));
    static const pw_core_events coreEvents = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.done = [](void* data, uint32_t id, int seq) {
        auto* self = static_cast<Stream*>(data);
        if (id == PW_ID_CORE && seq == self->syncSeq_) {
          self->synced_ = true;
          pw_thread_loop_signal(self->loop_, false);
        }
      };
      e.error = [](void* data, uint32_t id, int, int res, const char* message) {
        static_cast<Stream*>(data)->onCoreError(id, res, message);
      };
      return e;
    }();
    pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    static const pw_registry_events registryEvents = [] {
      pw_registry_events e{};
      e.version = PW_VERSION_REGISTRY_EVENTS;
      e.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                    const spa_dict*) {
        auto* self = static_cast<Stream*>(data);
        if (id == self->source_.nodeId && std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
          self->nodeSeen_ = true;
        }
      };
      e.global_remove = [](void* data, uint32_t id) {
        auto* self = static_cast<Stream*>(data);
        if (id == self->source_.nodeId && self->nodeSeen_) {
          self->fail(
              captureError(CaptureError::displayGone, "The captured PipeWire node went away"));
        }
      };
      return e;
    }();
    pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
  }

  // Waits (the loop lock held, released while waiting) until the remote has
  // listed its objects.
  void waitForNodes() {
    syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(kStartTimeoutSeconds);
    while (!synced_ && !failure_) {
      if (Clock::now() >= deadline) throw lost("PipeWire did not answer");
      pw_thread_loop_timed_wait(loop_, 1);
    }
    if (failure_) throw *failure_;
  }

  void connectStream() {
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                          PW_KEY_MEDIA_ROLE, "Screen", PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    stream_ = pw_stream_new(core_, "zyno-capture", props);
    if (!stream_) throw lost("Could not make the PipeWire stream");
    static const pw_stream_events streamEvents = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
        if (state == PW_STREAM_STATE_ERROR) {
          static_cast<Stream*>(data)->fail(captureError(
              CaptureError::connectionLost,
              "The PipeWire stream failed: " + std::string(error ? error : "unknown error")));
        }
      };
      e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
        if (id == SPA_PARAM_Format) static_cast<Stream*>(data)->onFormat(param);
      };
      e.process = [](void* data) { static_cast<Stream*>(data)->onProcess(); };
      return e;
    }();
    pw_stream_add_listener(stream_, &streamListener_, &streamEvents, this);

    timer_ = pw_loop_add_timer(
        pw_thread_loop_get_loop(loop_),
        [](void* data, uint64_t) { static_cast<Stream*>(data)->deliverIfDue(); }, this);
    wake_ = pw_loop_add_event(
        pw_thread_loop_get_loop(loop_),
        [](void* data, uint64_t) { static_cast<Stream*>(data)->deliverIfDue(); }, this);

    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_rectangle defSize{static_cast<uint32_t>(config_.width),
                                static_cast<uint32_t>(config_.height)};
    const spa_rectangle minSize{1, 1};
    const spa_rectangle maxSize{kMaxSide, kMaxSide};
    const spa_fraction defRate{static_cast<uint32_t>(fps_), 1};
    const spa_fraction minRate{0, 1};
    const spa_fraction maxRate{static_cast<uint32_t>(fps_), 1};
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA,
                               SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR,
                               SPA_VIDEO_FORMAT_ABGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&minRate, &minRate, &maxRate),
        SPA_FORMAT_VIDEO_maxFramerate,
        SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)));
    const int res = pw_stream_connect(
        stream_, PW_DIRECTION_INPUT, source_.nodeId,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    if (res < 0)
      throw lost("Could not connect the PipeWire stream: " + std::string(std::strerror(-res)));
  }

  // Idempotent; what exists is taken down, the loop stopped last but one.
  void teardown() {
    if (loop_ && running_) pw_thread_loop_lock(loop_);
    if (stream_) {
      spa_hook_remove(&streamListener_);
      pw_stream_destroy(stream_);
      stream_ = nullptr;
    }
    if (timer_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), timer_);
    if (wake_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), wake_);
    // A later thread may get the loop thread's id. Given up only once no
    // stream or source is left to call back: the wait lets go of the loop
    // lock, and a buffer still queued would otherwise be processed unowned.
    if (ownership_ && owning_) setOwnership(false);
    if (ownership_) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), ownership_);
    timer_ = nullptr;
    wake_ = nullptr;
    ownership_ = nullptr;
    if (registry_) {
      spa_hook_remove(&registryListener_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
      registry_ = nullptr;
    }
    if (core_) {
      spa_hook_remove(&coreListener_);
      pw_core_disconnect(core_);
      core_ = nullptr;
    }
    if (loop_ && running_) {
      pw_thread_loop_unlock(loop_);
      pw_thread_loop_stop(loop_);
      running_ = false;
    }
    if (context_) pw_context_destroy(context_);
    context_ = nullptr;
    if (loop_) pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
  }

  // The loop thread claims (or gives up) loopThread_, which its callbacks
  // check; under the loop lock, which the wait lets go meanwhile.
  void setOwnership(bool owning) {
    owning_ = owning;
    ownershipDone_ = false;
    pw_loop_signal_event(pw_thread_loop_get_loop(loop_), ownership_);
    while (!ownershipDone_) pw_thread_loop_wait(loop_);
  }

  static Error lost(std::string description) {
    return captureError(CaptureError::connectionLost, std::move(description));
  }

  // The loop thread from here on.

  void onCoreError(uint32_t id, int res, const char* message) {
    if (id != PW_ID_CORE) return;  // an error of one object, told again by its owner
    fail(captureError(CaptureError::connectionLost,
                      res == -EPIPE ? std::string("The connection to PipeWire was lost")
                                    : "PipeWire failed: " + std::string(message ? message : "")));
  }

  // The first failure ends the stream; before start() finished it is what
  // start() throws.
  void fail(Error error) {
    if (failure_) return;
    failure_ = error;
    if (stream_) pw_stream_set_active(stream_, false);
    pw_thread_loop_signal(loop_, false);
    if (startDone_) handOver_.end(std::move(error));
  }

  // A size change of the source is followed: the next frames are scaled
  // from the new size to the configured one, since the consumer's encoder is
  // made for that size; a changed aspect ratio is stretched, as a resized
  // monitor on the other backends would be until the host restarts the stream.
  void onFormat(const spa_pod* param) {
    if (!param) {
      format_ = 0;
      return;
    }
    spa_video_info_raw info{};
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
        mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
        spa_format_video_raw_parse(param, &info) < 0) {
      return;
    }
    format_ = info.format;
    if (static_cast<int>(info.size.width) != sourceWidth_ ||
        static_cast<int>(info.size.height) != sourceHeight_) {
      sourceWidth_ = static_cast<int>(info.size.width);
      sourceHeight_ = static_cast<int>(info.size.height);
      picture_.assign(static_cast<size_t>(sourceWidth_) * sourceHeight_ * 4, 0);
      havePicture_ = false;
      if (cursor_) cursor_->setPictureSize({double(sourceWidth_), double(sourceHeight_)});
    }

    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[4];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr) |
                                 (1 << SPA_DATA_DmaBuf))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * kDamageRegions, sizeof(spa_meta_region),
                                 sizeof(spa_meta_region) * kDamageRegions)));
    params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64), cursorMetaSize(1),
                                 cursorMetaSize(kMaxCursorSide))));
    pw_stream_update_params(stream_, params, 4);
  }

  // Every buffer is read at once and given back, so the producer never
  // runs short; its picture is kept until a frame is due.
  void onProcess() {
    ZYNO_DCHECK_OWNED(loopThread_);
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_)) {
      take(*buffer->buffer);
      pw_stream_queue_buffer(stream_, buffer);
    }
    deliverIfDue();
  }

  void take(const spa_buffer& buffer) {
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
      if (header->flags & SPA_META_HEADER_FLAG_CORRUPTED) return;
    }
    readCursor(buffer);
    if (buffer.n_datas < 1 || format_ == 0 || picture_.empty()) return;
    const spa_data& d = buffer.datas[0];
    if (!d.chunk) return;
    const spa_chunk& chunk = *d.chunk;
    // An empty chunk carries metadata only (a cursor move).
    if (readOnce(chunk.size) == 0 || (readOnce(chunk.flags) & SPA_CHUNK_FLAG_CORRUPTED)) return;
    if (!damaged(buffer)) return;
    const int32_t sentStride = readOnce(chunk.stride);
    const uint32_t sentOffset = readOnce(chunk.offset);
    Mapping memory(d);
    if (!memory.data()) {
      // Told once: a producer of GPU buffers that do not map sends only those.
      if (!loggedUnmapped_) {
        log("Zyno: a PipeWire buffer could not be mapped; its frames are skipped");
        loggedUnmapped_ = true;
      }
      return;
    }
    // No stride: rows packed.
    const int64_t stride = sentStride != 0 ? sentStride : int64_t{sourceWidth_} * 4;
    const size_t offset = sentOffset % std::max<uint32_t>(d.maxsize, 1);
    const auto need = PixelLayout::extent(sourceWidth_, sourceHeight_, stride);
    if (!need || !PixelLayout::within(offset, *need, memory.size())) {
      if (!loggedLayout_) {
        log("Zyno: a PipeWire buffer's layout does not fit its memory; such frames are skipped");
        loggedLayout_ = true;
      }
      return;
    }
    if (toBgra(format_, memory.data() + offset, static_cast<int>(stride), picture_.data(),
               sourceWidth_ * 4, sourceWidth_, sourceHeight_)) {
      havePicture_ = true;
      pacer_.changed();
    }
  }

  // False when the producer said nothing changed: damage metadata whose
  // first region is empty. No damage metadata: everything may have changed.
  static bool damaged(const spa_buffer& buffer) {
    spa_meta* meta = spa_buffer_find_meta(&buffer, SPA_META_VideoDamage);
    if (!meta || meta->size < sizeof(spa_meta_region)) return true;
    const auto* first = static_cast<const spa_meta_region*>(meta->data);
    return spa_meta_region_is_valid(first);
  }

  // The cursor metadata: position always, the picture when one comes along.
  // Bitmaps are taken as straight (not premultiplied) alpha, as consumers of
  // this metadata commonly draw them.
  void readCursor(const spa_buffer& buffer) {
    auto* cursor = static_cast<spa_meta_cursor*>(
        spa_buffer_find_meta_data(&buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    if (!cursor) return;
    spa_meta* meta = spa_buffer_find_meta(&buffer, SPA_META_Cursor);
    const bool visible = readOnce(cursor->id) != 0;
    bool changed = visible != cursorVisible_;
    cursorVisible_ = visible;
    if (visible) {
      const int32_t x = readOnce(cursor->position.x), y = readOnce(cursor->position.y);
      changed = changed || x != cursorX_ || y != cursorY_;
      cursorX_ = x;
      cursorY_ = y;
      const uint32_t bitmapOffset = readOnce(cursor->bitmap_offset);
      if (bitmapOffset >= sizeof(spa_meta_cursor) &&
          PixelLayout::within(bitmapOffset, sizeof(spa_meta_bitmap), meta->size)) {
        const auto* bitmap = reinterpret_cast<const spa_meta_bitmap*>(
            reinterpret_cast<const uint8_t*>(cursor) + bitmapOffset);
        if (readBitmap(readOnce(cursor->hotspot.x), readOnce(cursor->hotspot.y), *bitmap,
                       meta->size - bitmapOffset)) {
          changed = true;
        }
      }
    }
    if (changed && cursor_) {
      cursor_->setPosition(visible ? std::optional<Point>(Point{double(cursorX_), double(cursorY_)})
                                   : std::nullopt);
    }
    if (changed && config_.showsCursor && havePicture_) pacer_.changed();
  }

  // `room`: the bytes of the metadata from `bitmap` on.
  bool readBitmap(int32_t hotX, int32_t hotY, const spa_meta_bitmap& bitmap, size_t room) {
    const uint32_t format = readOnce(bitmap.format);
    const uint32_t sentWidth = readOnce(bitmap.size.width);
    const uint32_t sentHeight = readOnce(bitmap.size.height);
    const int32_t sentStride = readOnce(bitmap.stride);
    const uint32_t offset = readOnce(bitmap.offset);
    if (format == 0) return false;
    CursorDrawing::Cursor picture;
    picture.hotX = hotX;
    picture.hotY = hotY;
    if (offset == 0 || sentWidth == 0 || sentHeight == 0) {
      cursorPicture_ = picture;  // invisible
      // A hidden cursor is a shape too: one clear pixel, so that a client
      // drawing its own cursor hides it as well.
      if (cursor_) {
        CursorPicture clear;
        clear.width = clear.height = 1;
        clear.rgba.assign(4, 0);
        cursor_->setPicture(std::move(clear));
      }
      return true;
    }
    if (sentWidth > kMaxCursorSide || sentHeight > kMaxCursorSide) return false;
    const int w = static_cast<int>(sentWidth), h = static_cast<int>(sentHeight);
    const int64_t stride = sentStride != 0 ? sentStride : int64_t{w} * 4;
    const auto need = PixelLayout::extent(w, h, stride);
    if (!need || !PixelLayout::within(offset, *need, room)) return false;
    picture.width = w;
    picture.height = h;
    picture.argb.resize(static_cast<size_t>(w) * h);
    const auto* src = reinterpret_cast<const uint8_t*>(&bitmap) + offset;
    auto* dst = reinterpret_cast<uint8_t*>(picture.argb.data());
    if (!toBgra(format, src, static_cast<int>(stride), dst, w * 4, w, h)) return false;
    if (cursor_) {
      CursorPicture shape;
      shape.width = w;
      shape.height = h;
      shape.hotSpot = {double(picture.hotX), double(picture.hotY)};
      shape.rgba.resize(static_cast<size_t>(w) * h * 4);
      libyuv::ARGBToABGR(dst, w * 4, shape.rgba.data(), w * 4, w, h);
      cursor_->setPicture(std::move(shape));
    }
    for (size_t i = 0; i < picture.argb.size(); ++i) {
      uint8_t* p = dst + i * 4;
      const unsigned a = p[3];
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a + 127) / 255);
    }
    cursorPicture_ = std::move(picture);
    return true;
  }

  // The hand-over: a frame goes out when the pacer says one is due;
  // otherwise the timer or the queue's taking it (`wake_`) looks again.
  void deliverIfDue() {
    ZYNO_DCHECK_OWNED(loopThread_);
    if (failure_ || !havePicture_) return;
    const bool waiting = handOver_.waiting();
    if (!pacer_.begin(waiting)) {
      if (const auto wait = pacer_.wait(waiting)) arm(*wait);
      return;
    }
    auto buffer = pool_.acquire();
    if (!buffer) {
      pacer_.deferred();  // every buffer is held downstream
      if (const auto wait = pacer_.wait(false)) arm(*wait);
      return;
    }
    convert(**buffer);
    handOver_.deliver(FrameRef(std::move(*buffer)));
  }

  void arm(Clock::duration after) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(after).count();
    timespec value{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    if (value.tv_sec == 0 && value.tv_nsec == 0) value.tv_nsec = 1;
    timespec interval{0, 0};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &value, &interval, false);
  }

  // Called on the capture queue; the loop looks again on its own thread.
  void onTaken() { pw_loop_signal_event(pw_thread_loop_get_loop(loop_), wake_); }

  // The cursor drawn in where wanted, scaled to the output size, then I420.
  void convert(const PixelBuffer& out) {
    const uint8_t* pixels = picture_.data();
    if (config_.showsCursor && cursorVisible_ && cursorPicture_ && cursorPicture_->width > 0) {
      composed_ = picture_;
      CursorDrawing::draw(*cursorPicture_, cursorX_, cursorY_, composed_.data(), sourceWidth_ * 4,
                          sourceWidth_, sourceHeight_);
      pixels = composed_.data();
    }
    scaler_.toI420(pixels, sourceWidth_ * 4, sourceWidth_, sourceHeight_, out);
  }

  const PipeWireSource source_;
  const std::shared_ptr<PipeWireCursor> cursor_;
  const CaptureConfig config_;
  const int fps_;
  FrameHandOver handOver_;
  FramePacer pacer_;  // the loop thread's
  FramePool pool_;

  std::mutex controlMutex_;
  bool started_ = false;
  bool stopped_ = false;
  bool running_ = false;
  OwnedThread loopThread_{"zyno.pipewire"};

  // Made by start(); used under the loop lock or on the loop thread.
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_source* timer_ = nullptr;
  spa_source* wake_ = nullptr;
  spa_source* ownership_ = nullptr;
  bool owning_ = false;
  bool ownershipDone_ = false;
  spa_hook coreListener_{};
  spa_hook registryListener_{};
  spa_hook streamListener_{};
  int syncSeq_ = 0;
  bool synced_ = false;
  bool nodeSeen_ = false;
  bool startDone_ = false;  // from here on a failure goes to onStop
  std::optional<Error> failure_;

  // The loop thread only.
  uint32_t format_ = 0;
  int sourceWidth_ = 0;
  int sourceHeight_ = 0;
  std::vector<uint8_t> picture_;  // the source's newest picture, BGRA, rows packed
  bool havePicture_ = false;
  bool loggedLayout_ = false;
  bool loggedUnmapped_ = false;
  bool cursorVisible_ = false;
  int cursorX_ = 0;
  int cursorY_ = 0;
  std::optional<CursorDrawing::Cursor> cursorPicture_;
  std::vector<uint8_t> composed_;
  FrameScaler scaler_;
};

}  // namespace

std::unique_ptr<CaptureStream> makePipeWireCaptureStream(
    PipeWireSource source, const CaptureConfig& config, SerialQueue& queue,
    std::function<void(FrameRef)> onFrame, std::function<void(std::optional<Error>)> onStop,
    std::shared_ptr<PipeWireCursor> cursor) {
  if (config.width <= 0 || config.height <= 0) {
    throw captureError(CaptureError::invalidSize, "The capture size is not positive");
  }
  return std::make_unique<Stream>(std::move(source), config, queue, std::move(onFrame),
                                  std::move(onStop), std::move(cursor));
}

}  // namespace zyno
