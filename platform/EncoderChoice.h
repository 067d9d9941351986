// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which video encoder serves a request, from the hardware encoders found on
// this machine: NVENC first, then VAAPI, else software (H.264 only; HEVC
// only in hardware). The hardware is probed once, on a thread of its own
// with a time limit, since a driver may hang. Portable; any thread.

#include <functional>
#include <optional>

#include "base/SerialQueue.h"
#include "platform/VideoEncoder.h"

namespace zyno {

enum class EncoderBackend { nvenc, vaapi, software };

// The hardware encoders that opened, per codec.
struct HardwareEncoders {
  bool nvencH264 = false;
  bool nvencHEVC = false;
  bool vaapiH264 = false;
  bool vaapiHEVC = false;
  bool operator==(const HardwareEncoders&) const = default;
};

namespace EncoderChoice {

// The backend for `codec`, or nothing when none can serve it (HEVC without
// hardware, or hardware required and absent).
std::optional<EncoderBackend> choose(VideoCodec codec, bool requireHardware,
                                     const HardwareEncoders& found);

// Runs `probe` on a thread of its own and answers what it found, or nothing
// at all once `limit` has passed (the thread is then left to finish alone;
// what it finds later is dropped).
HardwareEncoders probe(std::function<HardwareEncoders()> probe, Duration limit);

}  // namespace EncoderChoice
}  // namespace zyno
