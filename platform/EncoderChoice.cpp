// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/EncoderChoice.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace zyno::EncoderChoice {

std::optional<EncoderBackend> choose(VideoCodec codec, bool requireHardware,
                                     const HardwareEncoders& found) {
  const bool hevc = codec == VideoCodec::hevc;
  if (hevc ? found.nvencHEVC : found.nvencH264) return EncoderBackend::nvenc;
  if (hevc ? found.vaapiHEVC : found.vaapiH264) return EncoderBackend::vaapi;
  if (hevc || requireHardware) return std::nullopt;
  return EncoderBackend::software;
}

HardwareEncoders probe(std::function<HardwareEncoders()> probe, Duration limit) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    HardwareEncoders result;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, probe = std::move(probe)] {
    HardwareEncoders found = probe();
    std::lock_guard lock(shared->mutex);
    shared->result = found;
    shared->finished = true;
    shared->done.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  shared->done.wait_for(lock, limit, [&] { return shared->finished; });
  return shared->finished ? shared->result : HardwareEncoders{};
}

}  // namespace zyno::EncoderChoice
