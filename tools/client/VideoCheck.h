// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The client's view of the video: decodes what arrives, counts frames, bytes
// and decode errors, keeps the last picture and watches a marker region.
// Runs on the client's queue.

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "base/Bytes.h"
#include "platform/RgbaImage.h"
#include "platform/VideoDecoder.h"

namespace zyno::client {

class VideoCheck {
 public:
  // With `everyFrame` the marker line comes for every decoded picture, not
  // only on a change, so a reader sees each picture's arrival time.
  explicit VideoCheck(std::optional<std::array<int, 4>> marker, bool everyFrame = false);

  // A configuration payload; `hevc` for videoConfigHEVC.
  void configure(ByteView payload, bool hevc);
  // A frame payload. Returns a line to print when the marker changed colour
  // (or, with `everyFrame`, for every decoded picture).
  std::optional<std::string> frame(ByteView payload);

  // Since the last call: "fps=... mbps=... decoded=... errors=...".
  std::string takeStats(double seconds);
  std::string summary() const;
  int64_t decodedCount() const { return totalDecoded_ + decoded_; }
  const std::optional<RgbaImage>& lastPicture() const { return last_; }

 private:
  std::unique_ptr<VideoDecoder> decoder_;
  std::optional<std::array<int, 4>> marker_;
  bool everyFrame_ = false;
  std::optional<std::array<int, 3>> markerColour_;
  std::optional<RgbaImage> last_;
  bool configured_ = false;
  int64_t frames_ = 0, bytes_ = 0, decoded_ = 0, errors_ = 0;
  int64_t totalFrames_ = 0, totalDecoded_ = 0, totalErrors_ = 0;
};

}  // namespace zyno::client
