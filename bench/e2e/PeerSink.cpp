// SPDX-License-Identifier: GPL-3.0-or-later
// zyno-peer-sink: the receiving end of the peer pipeline in the end-to-end
// benchmark. Accepts one TCP connection (on loopback unless told an address
// of a network namespace the benchmark made) carrying a raw H.264
// Annex B stream (as ffmpeg's x11grab + libx264 sends it), cuts it into
// pictures and decodes them with the same decoder and marker watch as
// zyno-client, so host and peer are measured by one instrument.
//
// usage: zyno-peer-sink PORT X,Y,W,H [--bind ADDRESS] [--every-frame]
// Prints "listening PORT", then "marker t=NS rgb=R,G,B" lines (on a change of
// colour, or for every picture with --every-frame), and at the end
// "summary N video frames, M decoded, E decode errors".

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/VideoPayload.h"
#include "tools/client/VideoCheck.h"

namespace {

using zyno::Bytes;

// Splits an Annex B buffer into NAL units (without start codes). The last
// unit is left in `rest` until more data shows where it ends.
std::vector<Bytes> takeUnits(Bytes& buffer) {
  std::vector<Bytes> units;
  auto startCode = [&](size_t i) {
    return i + 3 <= buffer.size() && buffer[i] == 0 && buffer[i + 1] == 0 && buffer[i + 2] == 1;
  };
  std::vector<std::pair<size_t, size_t>> starts;  // (code position, payload position)
  for (size_t i = 0; i + 3 <= buffer.size(); ++i) {
    if (startCode(i)) {
      const size_t code = (i > 0 && buffer[i - 1] == 0) ? i - 1 : i;
      starts.emplace_back(code, i + 3);
      i += 2;
    }
  }
  if (starts.size() < 2) return units;
  for (size_t k = 0; k + 1 < starts.size(); ++k) {
    units.emplace_back(buffer.begin() + static_cast<long>(starts[k].second),
                       buffer.begin() + static_cast<long>(starts[k + 1].first));
  }
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(starts.back().first));
  return units;
}

}  // namespace

int main(int argc, char** argv) {
  auto usage = [] {
    std::fprintf(stderr, "usage: zyno-peer-sink PORT X,Y,W,H [--bind ADDRESS] [--every-frame]\n");
    return 2;
  };
  if (argc < 3) return usage();
  in_addr bindTo{htonl(INADDR_LOOPBACK)};
  bool everyFrame = false;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--every-frame") {
      everyFrame = true;
    } else if (arg == "--bind" && i + 1 < argc && ::inet_pton(AF_INET, argv[i + 1], &bindTo) == 1) {
      ++i;
    } else {
      return usage();
    }
  }
  std::array<int, 4> marker{};
  if (std::sscanf(argv[2], "%d,%d,%d,%d", &marker[0], &marker[1], &marker[2], &marker[3]) != 4) {
    return 2;
  }
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr = bindTo;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(server, 1) != 0) {
    std::perror("zyno-peer-sink");
    return 1;
  }
  socklen_t length = sizeof address;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("listening %d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  const int peer = ::accept(server, nullptr, nullptr);
  if (peer < 0) return 1;

  zyno::client::VideoCheck video(marker, everyFrame);
  Bytes buffer, sps, pps, picture;
  bool pictureIsKey = false;
  // Once a second: "stats decoded=N", the pictures decoded since the last such line.
  auto lastStats = std::chrono::steady_clock::now();
  int64_t reported = 0;
  auto flushPicture = [&] {
    if (picture.empty()) return;
    if (std::chrono::steady_clock::now() - lastStats >= std::chrono::seconds(1)) {
      lastStats = std::chrono::steady_clock::now();
      std::printf("stats decoded=%lld\n", static_cast<long long>(video.decodedCount() - reported));
      reported = video.decodedCount();
      std::fflush(stdout);
    }
    if (auto line = video.frame(zyno::VideoPayload::encodeFrame(pictureIsKey, picture))) {
      std::printf("%s\n", line->c_str());
      std::fflush(stdout);
    }
    picture.clear();
    pictureIsKey = false;
  };
  std::vector<uint8_t> chunk(1 << 16);
  while (true) {
    const ssize_t n = ::read(peer, chunk.data(), chunk.size());
    if (n <= 0) break;
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
    for (Bytes& unit : takeUnits(buffer)) {
      if (unit.empty()) continue;
      const int type = unit[0] & 0x1F;
      if (type == 7 || type == 8) {
        flushPicture();
        (type == 7 ? sps : pps) = unit;
        if (!sps.empty() && !pps.empty() && type == 8) {
          const std::vector<Bytes> sets = {sps, pps};
          video.configure(zyno::VideoPayload::encodeParameterSets(sets), false);
        }
        continue;
      }
      if (type == 9) {  // access unit delimiter
        flushPicture();
        continue;
      }
      if (type == 1 || type == 5) {
        // first_mb_in_slice == 0 (its ue(v) code is a single 1 bit) starts a picture.
        if (unit.size() > 1 && (unit[1] & 0x80)) flushPicture();
        pictureIsKey = pictureIsKey || type == 5;
      }
      zyno::appendBE<uint32_t>(picture, static_cast<uint32_t>(unit.size()));
      picture.insert(picture.end(), unit.begin(), unit.end());
    }
  }
  flushPicture();
  std::printf("summary %s\n", video.summary().c_str());
  std::fflush(stdout);
  ::close(peer);
  ::close(server);
  return 0;
}
