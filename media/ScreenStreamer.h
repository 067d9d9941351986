// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One display as a stream of encoded video for one client: capture, the held
// frame and flow control, the encoder and its adaptive bitrate, and the
// configuration and frame payloads handed to the session.
//
// Threads:
// - start() and stop() block: the session runs them as tasks (TaskPool). They
//   touch the capture queue's fields only through a synchronous hop onto that
//   queue, or inline when already on it; so never call them from a thread the
//   capture queue needs in order to make progress. Tests on ManualQueues spawn
//   them with a ManualTaskPool over the capture queue itself.
// - Capture output, flushHeld, encode and the work of resumeSending,
//   frameAcknowledged and requestKeyframe run on the capture queue; `isBackedUp` and `onStop` are
//   called there.
// - `onConfig` and `onFrame` are called on the encoder's output thread (or on
//   the capture queue, for an encoder that emits inline).
// - The accessors, requestKeyframe, resumeSending, frameAcknowledged and
//   takeStatistics may be called from any thread.
//
// Lifetime: the collaborators given to create() outlive the streamer. Run
// stop() before dropping the last reference; queued work and callbacks hold
// the streamer weakly and do nothing once it is gone.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/Bytes.h"
#include "base/Error.h"
#include "base/Guarded.h"
#include "base/SerialQueue.h"
#include "media/VideoRate.h"
#include "platform/Displays.h"
#include "platform/Geometry.h"
#include "platform/ScreenCapture.h"
#include "platform/VideoEncoder.h"
#include "protocol/ControlMessage.h"

namespace zyno {

class ScreenStreamer : public std::enable_shared_from_this<ScreenStreamer> {
 public:
  // Shared with the encoder's output and the session's statistics timer.
  struct State {
    bool forceKeyframe = true;
    int64_t framesSent = 0;
    int64_t bytesSent = 0;
    bool operator==(const State&) const = default;
  };

  // What takeStatistics() read before zeroing it.
  struct Statistics {
    int64_t framesSent = 0;
    int64_t bytesSent = 0;
    bool operator==(const Statistics&) const = default;
  };

  // Frame rates outside this range cannot be a capture interval or an
  // encoder time base; requests are clamped into it.
  static constexpr int64_t minimumFps = 1;
  static constexpr int64_t maximumFps = 240;
  static constexpr int64_t largestOutputEdge = 4096;
  static constexpr Duration retryDelay = std::chrono::milliseconds(8);
  static constexpr const char* errorDomain = "Zyno Vivador";
  // The codes of errorDomain the streamer raises itself. An encoder that will
  // not start is reported in the same domain with the platform's status as
  // its code instead (FFmpeg's are negative), so callers learn the real cause.
  enum class ErrorCode : int {
    noDisplay = 1,
    captureNotCreated = 2,
  };

  // `queue` is the capture queue ("zyno.capture"). `displayID` starts as the
  // main display's id.
  static std::shared_ptr<ScreenStreamer> create(ScreenCapture& capture,
                                                VideoEncoderFactory& encoders, Displays& displays,
                                                SerialQueue& queue);
  ~ScreenStreamer();
  ScreenStreamer(const ScreenStreamer&) = delete;
  ScreenStreamer& operator=(const ScreenStreamer&) = delete;

  // Assigned by the owner before the first start and left alone afterwards.
  std::function<void(Bytes payload, bool isHEVC)> onConfig;
  std::atomic<bool> showsCursor{true};  // read by the next start
  std::atomic<bool> preferHEVC{false};  // read by the next start
  std::function<void(Bytes payload)> onFrame;
  // True while no frame should be encoded now, for a backlog of `threshold`
  // bytes. Must not call back into the streamer's blocking functions.
  std::function<bool(int64_t threshold)> isBackedUp = [](int64_t) { return false; };
  // The capture stopped by itself, with the reason when it gave one.
  std::function<void(std::optional<Error>)> onStop;

  // The current (or last attempted) stream. Any thread.
  bool usingHEVC() const;
  Size outputSize() const;
  DisplayID displayID() const;
  StreamSettings settings() const;

  // Stops any running stream, then captures `displayID` (the first display
  // when it is not available) with `settings`. Throws zyno::Error: the
  // platform's error when there is nothing to capture, "No display to
  // capture" (ErrorCode::noDisplay), "Could not create the screen capture"
  // (ErrorCode::captureNotCreated), or "Could not start the video encoder
  // (<status>)".
  // A start overtaken by a later start or stop returns without leaving its
  // capture running: the later call decides the outcome.
  void start(DisplayID displayID, const StreamSettings& settings);
  // Ends the capture and the encoder (delivering its last frames) and drops
  // the held frames. Never fails; afterwards no capture of an earlier start
  // runs.
  void stop();

  // Makes the next encoded frame a key frame, re-encoding the last picture
  // when no newer frame is waiting.
  void requestKeyframe();
  // Tries to encode the waiting frame now (the link's window reopened).
  void resumeSending();
  // One frame's time from send to acknowledgement and its payload's bytes,
  // for the rate (VideoRate).
  void frameAcknowledged(double seconds, int64_t bytes);

  // Reads and zeroes framesSent and bytesSent.
  Statistics takeStatistics();

  // The given settings, with the one legacy preset replaced and the frame
  // rate clamped into [minimumFps, maximumFps].
  static StreamSettings effectiveSettings(const StreamSettings& requested);
  // The encoded size for a display of `display` pixels: the long side at most
  // maxLongEdge (when positive) and 4096, never enlarged, aspect kept, both
  // sides even.
  static Size outputSize(Size display, int64_t maxLongEdge);
  // The backlog in bytes above which frames are held back: about 50 ms of
  // video at `bitrate`, 16,000 below 2.56 Mbit/s, at most 128,000.
  static int64_t backlogThreshold(int64_t bitrate);
  static CaptureConfig captureConfig(DisplayID id, Size output, const StreamSettings& effective,
                                     bool showsCursor);

  // Capture queue only (tests enter it with ManualQueue::runAsTask).
  const VideoRate& rate() const;
  bool holdsFrame() const;

 private:
  struct Published {
    bool usingHEVC = false;
    Size outputSize;
    DisplayID displayID = 0;
    StreamSettings settings;
  };

  ScreenStreamer(ScreenCapture& capture, VideoEncoderFactory& encoders, Displays& displays,
                 SerialQueue& queue);

  // Stops the running stream and clears the queue's fields; returns the
  // generation the caller now owns.
  uint64_t retire();
  bool isCurrent(uint64_t attempt) const { return generation_.load() == attempt; }
  template <typename F>
  void publish(uint64_t attempt, F&& change);
  void makeEncoder(uint64_t attempt, int width, int height, const StreamSettings& effective);
  void runOnQueueAndWait(const std::function<void()>& work);

  // Capture queue.
  void captureOutput(FrameRef frame, uint64_t attempt);
  void flushHeld();
  void encode(const FrameRef& frame);
  // Encoder thread.
  void emit(EncodedSample sample);

  ScreenCapture& capture_;
  VideoEncoderFactory& encoders_;
  Displays& displays_;
  SerialQueue& queue_;

  Guarded<Published> published_;
  Guarded<State> state_;

  // Every start and stop takes a new generation; frames, stop reports and
  // encoders of an older one are dropped, and a start commits its capture
  // only while its generation is still the latest.
  std::mutex lifecycle_;
  std::unique_ptr<CaptureStream> stream_;  // guarded by lifecycle_
  std::atomic<uint64_t> generation_{0};    // written under lifecycle_

  // Capture queue only.
  std::unique_ptr<VideoEncoder> session_;
  TaskHandle retry_;
  FrameRef lastEncoded_;
  FrameRef heldBuffer_;
  VideoRate rate_{12'000'000};
};

}  // namespace zyno
