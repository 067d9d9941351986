// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Writes received video as an Annex B elementary stream (start codes before
// every NAL unit), which ffplay, mpv and ffmpeg read directly.

#include <cstdio>
#include <memory>
#include <string>

#include "base/Bytes.h"

namespace zyno::client {

class AnnexBWriter {
 public:
  // Throws zyno::Error when the file cannot be opened.
  explicit AnnexBWriter(const std::string& path);
  // A configuration payload: its parameter sets.
  void writeConfiguration(ByteView payload);
  // A frame payload: flag byte, then length-prefixed NAL units.
  void writeFrame(ByteView payload);

 private:
  void writeUnit(ByteView unit);
  std::unique_ptr<FILE, int (*)(FILE*)> file_;
};

}  // namespace zyno::client
