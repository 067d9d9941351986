// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/EncoderChoice.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace zyno {
namespace {

using namespace std::chrono_literals;

// Checks how a video encoder backend is picked and how the hardware is probed for it. The probe
// runs a callable under a time limit and gives back a set of four flags; the choice turns such
// flags, a codec and a hardware requirement into a backend or nothing. The second test chains the
// two: the empty set from a probe that ran out of time goes into the choice, which falls back to
// software for H.264.
TEST(EncoderChoiceTest, HardwareFirstNvencBeforeVaapiAndHevcNeverInSoftware) {
  const HardwareEncoders none;
  const HardwareEncoders all{true, true, true, true};
  const HardwareEncoders vaapi{false, false, true, true};
  const HardwareEncoders vaapiH264Only{false, false, true, false};
  // The flags run NVENC H.264, NVENC HEVC, VAAPI H.264, VAAPI HEVC, so this set has to give nvenc
  // for H.264 and vaapi for HEVC.
  const HardwareEncoders nvencH264VaapiHevc{true, false, false, true};
  struct Case {
    const char* name;
    HardwareEncoders found;
    VideoCodec codec;
    bool requireHardware;
    std::optional<EncoderBackend> expected;
  };
  const Case cases[] = {
      {"no GPU, H.264", none, VideoCodec::h264, false, EncoderBackend::software},
      {"no GPU, HEVC", none, VideoCodec::hevc, true, std::nullopt},
      {"no GPU, HEVC not marked as hardware", none, VideoCodec::hevc, false, std::nullopt},
      {"no GPU, hardware H.264 required", none, VideoCodec::h264, true, std::nullopt},
      {"both, H.264", all, VideoCodec::h264, false, EncoderBackend::nvenc},
      {"both, HEVC", all, VideoCodec::hevc, true, EncoderBackend::nvenc},
      {"VAAPI, H.264", vaapi, VideoCodec::h264, false, EncoderBackend::vaapi},
      {"VAAPI, HEVC", vaapi, VideoCodec::hevc, true, EncoderBackend::vaapi},
      {"VAAPI H.264 only, HEVC", vaapiH264Only, VideoCodec::hevc, true, std::nullopt},
      {"each codec where it opened, H.264", nvencH264VaapiHevc, VideoCodec::h264, false,
       EncoderBackend::nvenc},
      {"each codec where it opened, HEVC", nvencH264VaapiHevc, VideoCodec::hevc, true,
       EncoderBackend::vaapi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncoderChoice::choose(c.codec, c.requireHardware, c.found), c.expected);
  }
}

TEST(EncoderChoiceTest, ProbeAnswersWhatItFoundOrNothingWhenTheDriverHangs) {
  const HardwareEncoders vaapi{false, false, true, true};
  EXPECT_EQ(EncoderChoice::probe([&] { return vaapi; }, 10s), vaapi);

  // A driver that never answers within the limit: software serves, and what
  // the probe finds after the limit changes nothing.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
  };
  // Shared and copied into the callable, because that callable is still waiting on the gate after
  // probe has returned and must not lose the mutex under it.
  auto gate = std::make_shared<Gate>();
  const HardwareEncoders found = EncoderChoice::probe(
      [gate, vaapi] {
        std::unique_lock lock(gate->mutex);
        gate->cv.wait(lock, [&] { return gate->open; });
        return vaapi;
      },
      50ms);
  EXPECT_EQ(found, HardwareEncoders{});
  EXPECT_EQ(EncoderChoice::choose(VideoCodec::h264, false, found), EncoderBackend::software);
  {
    // Set under the mutex, so the change cannot fall between the waiter's test of the flag and its
    // sleep, where the notify would be missed.
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->cv.notify_all();
}

}  // namespace
}  // namespace zyno
