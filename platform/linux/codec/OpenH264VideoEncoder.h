// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// H.264 from Cisco's OpenH264 (Debian's libopenh264) in its real-time
// screen-content mode: Constrained Baseline, one slice, no frame skipping.
// Errors carry OpenH264's status as their code, domain "openh264".
// Measured against libx264 in bench/EncoderTuningBench.

#include <memory>

#include "platform/VideoEncoder.h"

namespace zyno::OpenH264VideoEncoder {

// The factory; any thread. H.264 only, never hardware. Each encoder is
// called on one queue at a time and delivers its output inline, from
// encode(); setAverageBitrate may be called from any thread.
std::unique_ptr<VideoEncoderFactory> createFactory(int threads = 1);

}  // namespace zyno::OpenH264VideoEncoder
