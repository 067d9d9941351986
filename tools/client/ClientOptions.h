// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Command-line options of zyno-client. The pairing key never comes from a bare
// argument (other users can read command lines): only from the environment
// variable ZYNO_PAIRING_KEY or a file.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/ControlMessage.h"
#include "protocol/PointerEvent.h"

namespace zyno::client {

// One thing to send once the first welcome has arrived, in command-line order.
struct SleepAction {
  double seconds = 0;
};
using Action = std::variant<ControlMessage, PointerEvent, SleepAction>;

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 47800;
  std::string pairingKey;
  std::string deviceName = "zyno-client";
  StreamSettings settings;
  bool ack = false;
  bool hevc = false;
  bool localCursor = false;
  bool commandOnly = false;
  std::optional<double> duration;     // seconds after the welcome
  std::optional<int64_t> frames;      // video frames, then exit
  std::optional<std::string> exitOn;  // a control message key, then exit
  bool quietFrames = false;
  std::optional<std::string> videoOut;  // Annex B file
  bool decode = true;
  bool stats = false;                   // a statistics line every second
  std::optional<std::string> snapshot;  // PNG of the last decoded picture, at exit
  // A region (x, y, width, height in stream pixels) whose colour is watched:
  // every change is printed with the monotonic time it was seen.
  std::optional<std::array<int, 4>> marker;
  bool markerEveryFrame = false;  // a marker line for every decoded picture
  bool reconnect = false;         // a new session whenever one ends
  std::vector<Action> actions;
};

struct ParseResult {
  std::optional<Options> options;  // absent: print `message` and exit
  std::string message;
  int exitCode = 0;
};

ParseResult parseOptions(int argc, char** argv);

extern const char* const usage;

}  // namespace zyno::client
