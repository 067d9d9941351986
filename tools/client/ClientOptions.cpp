// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/client/ClientOptions.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zyno::client {

const char* const usage = R"(usage: zyno-client [options]

Connects to a Zyno Vivador host, says hello and shows what the host sends:
every control message as one JSON line, every binary frame as a one-line
summary. Use it to check that a host is reachable and paired.

The pairing key is read from the environment variable ZYNO_PAIRING_KEY or from
--key-file; it is never taken from the command line.

Connection:
  --host HOST            host name or address (default 127.0.0.1)
  --port PORT            TCP port (default 47800)
  --key-file FILE        read the pairing key from FILE (first line)

Hello:
  --name NAME            device name shown on the host (default zyno-client)
  --ack                  acknowledge every video frame (needed for a live stream)
  --hevc                 ask for HEVC
  --local-cursor         draw the cursor locally: receive cursor updates
  --command-only         do not stream; send commands only
  --max-long-edge N      longest side of the video in pixels (default 1920)
  --fps N                frame rate (default 60)
  --bitrate N            bit rate in Mbit/s (default 12)

After the welcome, in the order given:
  --ping NUMBER          send ping
  --key CODE[+MODS]      press a key by macOS virtual key code; MODS is the modifier byte
  --text TEXT            type text
  --clipboard TEXT       set the host's clipboard
  --clipboard-file FILE  set the host's clipboard to the contents of FILE
  --request-clipboard    ask for the host's clipboard text
  --request-keyframe     ask for a key frame
  --select-display ID    stream another display
  --settings EDGE,FPS,MBPS   change the stream settings
  --lock                 lock the host's screen
  --unlock-file FILE     unlock the screen with the password in FILE
  --virtual-display on|off
  --pointer KIND,X,Y[,BUTTON,CLICKS]
                         send a pointer event; KIND is move, moveBy, down, up or scroll;
                         BUTTON is left, right or middle
  --send JSON            send any control message given as JSON
  --sleep SECONDS        wait before the next action

Ending:
  --duration SECONDS     exit this long after the welcome
  --frames N             exit after N video frames
  --exit-on KEY          exit after a control message of this kind (e.g. pong)
  --reconnect            when the session ends or cannot start, connect again a
                         second later, as a device does (until stopped by a signal)
  --quiet-frames         do not print a line per video frame
  --video-out FILE       write the received video to FILE as an Annex B stream
                         (playable with ffplay or mpv)
  -h, --help             show this help

Exit status: 0 done, 2 bad usage, 3 could not connect or secure the connection
(a wrong pairing key ends here), 4 the host closed before the end.
)";

namespace {

std::optional<std::string> readFirstLine(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

template <class T>
std::optional<T> number(const std::string& text) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  return parts;
}

std::optional<PointerEvent> parsePointer(const std::string& text) {
  auto parts = split(text, ',');
  if (parts.size() != 3 && parts.size() != 5) return std::nullopt;
  PointerEvent event;
  static const std::pair<const char*, PointerEvent::Kind> kinds[] = {
      {"move", PointerEvent::Kind::moveTo},
      {"moveBy", PointerEvent::Kind::moveBy},
      {"down", PointerEvent::Kind::down},
      {"up", PointerEvent::Kind::up},
      {"scroll", PointerEvent::Kind::scroll}};
  bool known = false;
  for (auto& [name, kind] : kinds) {
    if (parts[0] == name) {
      event.kind = kind;
      known = true;
    }
  }
  auto x = number<float>(parts[1]), y = number<float>(parts[2]);
  if (!known || !x || !y) return std::nullopt;
  event.x = *x;
  event.y = *y;
  if (parts.size() == 5) {
    if (parts[3] == "left") {
      event.button = PointerEvent::Button::left;
    } else if (parts[3] == "right") {
      event.button = PointerEvent::Button::right;
    } else if (parts[3] == "middle") {
      event.button = PointerEvent::Button::middle;
    } else {
      return std::nullopt;
    }
    auto clicks = number<unsigned>(parts[4]);
    if (!clicks || *clicks > 255) return std::nullopt;
    event.clickCount = static_cast<uint8_t>(*clicks);
  }
  return event;
}

ParseResult fail(std::string message) {
  return {std::nullopt, "zyno-client: " + message + "\nTry 'zyno-client --help'.\n", 2};
}

}  // namespace

ParseResult parseOptions(int argc, char** argv) {
  Options o;
  std::optional<std::string> keyFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    auto need = [&](std::optional<std::string> v) {
      if (!v) throw std::invalid_argument(arg + " needs a value");
      return *v;
    };
    try {
      if (arg == "-h" || arg == "--help") {
        return {std::nullopt, usage, 0};
      } else if (arg == "--host") {
        o.host = need(value());
      } else if (arg == "--port") {
        auto p = number<uint16_t>(need(value()));
        if (!p || *p == 0) return fail("--port takes a number from 1 to 65535");
        o.port = *p;
      } else if (arg == "--key-file") {
        keyFile = need(value());
      } else if (arg == "--name") {
        o.deviceName = need(value());
      } else if (arg == "--ack") {
        o.ack = true;
      } else if (arg == "--hevc") {
        o.hevc = true;
      } else if (arg == "--local-cursor") {
        o.localCursor = true;
      } else if (arg == "--command-only") {
        o.commandOnly = true;
      } else if (arg == "--max-long-edge" || arg == "--fps" || arg == "--bitrate") {
        auto n = number<int64_t>(need(value()));
        if (!n) return fail(arg + " takes a whole number");
        (arg == "--fps"       ? o.settings.fps
         : arg == "--bitrate" ? o.settings.bitrateMbps
                              : o.settings.maxLongEdge) = *n;
      } else if (arg == "--ping") {
        auto n = number<double>(need(value()));
        if (!n) return fail("--ping takes a number");
        o.actions.emplace_back(ControlMessage(msg::Ping{*n}));
      } else if (arg == "--key") {
        auto parts = split(need(value()), '+');
        auto code = parts.empty() ? std::nullopt : number<uint16_t>(parts[0]);
        auto mods = parts.size() == 2 ? number<uint8_t>(parts[1]) : std::optional<uint8_t>(0);
        if (!code || !mods || parts.size() > 2) return fail("--key takes CODE or CODE+MODS");
        o.actions.emplace_back(ControlMessage(msg::Key{KeyEvent{*code, KeyModifiers{*mods}}}));
      } else if (arg == "--text") {
        o.actions.emplace_back(ControlMessage(msg::Text{need(value())}));
      } else if (arg == "--clipboard") {
        o.actions.emplace_back(ControlMessage(msg::Clipboard{need(value())}));
      } else if (arg == "--clipboard-file") {
        // Texts longer than one argument may be (128 KiB) come from a file.
        std::ifstream in(need(value()), std::ios::binary);
        if (!in) return fail("cannot read the clipboard file");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        o.actions.emplace_back(ControlMessage(msg::Clipboard{std::move(text)}));
      } else if (arg == "--request-clipboard") {
        o.actions.emplace_back(ControlMessage(msg::RequestClipboard{}));
      } else if (arg == "--request-keyframe") {
        o.actions.emplace_back(ControlMessage(msg::RequestKeyframe{}));
      } else if (arg == "--select-display") {
        auto id = number<uint32_t>(need(value()));
        if (!id) return fail("--select-display takes a display id");
        o.actions.emplace_back(ControlMessage(msg::SelectDisplay{*id}));
      } else if (arg == "--settings") {
        auto parts = split(need(value()), ',');
        if (parts.size() != 3) return fail("--settings takes EDGE,FPS,MBPS");
        auto e = number<int64_t>(parts[0]), f = number<int64_t>(parts[1]),
             b = number<int64_t>(parts[2]);
        if (!e || !f || !b) return fail("--settings takes three whole numbers");
        o.actions.emplace_back(ControlMessage(msg::Settings{StreamSettings{*e, *f, *b}}));
      } else if (arg == "--lock") {
        o.actions.emplace_back(ControlMessage(msg::LockScreen{}));
      } else if (arg == "--unlock-file") {
        auto password = readFirstLine(need(value()));
        if (!password) return fail("cannot read the password file");
        o.actions.emplace_back(ControlMessage(msg::Unlock{*password}));
      } else if (arg == "--virtual-display") {
        auto v = need(value());
        if (v != "on" && v != "off") return fail("--virtual-display takes on or off");
        o.actions.emplace_back(ControlMessage(msg::VirtualDisplay{v == "on"}));
      } else if (arg == "--pointer") {
        auto event = parsePointer(need(value()));
        if (!event) return fail("--pointer takes KIND,X,Y[,BUTTON,CLICKS]");
        o.actions.emplace_back(*event);
      } else if (arg == "--send") {
        auto text = need(value());
        auto message = ControlMessage::tryDecode(
            ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        if (!message) return fail("--send: not a control message: " + text);
        o.actions.emplace_back(*message);
      } else if (arg == "--sleep") {
        auto s = number<double>(need(value()));
        if (!s || *s < 0) return fail("--sleep takes seconds");
        o.actions.emplace_back(SleepAction{*s});
      } else if (arg == "--duration") {
        auto s = number<double>(need(value()));
        if (!s || *s < 0) return fail("--duration takes seconds");
        o.duration = *s;
      } else if (arg == "--frames") {
        auto n = number<int64_t>(need(value()));
        if (!n || *n < 1) return fail("--frames takes a positive number");
        o.frames = *n;
      } else if (arg == "--exit-on") {
        o.exitOn = need(value());
      } else if (arg == "--quiet-frames") {
        o.quietFrames = true;
      } else if (arg == "--video-out") {
        o.videoOut = need(value());
      } else if (arg == "--no-decode") {
        o.decode = false;
      } else if (arg == "--stats") {
        o.stats = true;
      } else if (arg == "--snapshot") {
        o.snapshot = need(value());
      } else if (arg == "--marker") {
        auto parts = split(need(value()), ',');
        std::array<int, 4> region{};
        bool good = parts.size() == 4;
        for (size_t k = 0; good && k < 4; ++k) {
          auto n = number<int>(parts[k]);
          good = n && *n >= 0;
          if (good) region[k] = *n;
        }
        if (!good || region[2] == 0 || region[3] == 0) return fail("--marker takes X,Y,W,H");
        o.marker = region;
      } else if (arg == "--marker-every-frame") {
        o.markerEveryFrame = true;
      } else if (arg == "--reconnect") {
        o.reconnect = true;
      } else {
        return fail("unknown option " + arg);
      }
    } catch (const std::invalid_argument& e) {
      return fail(e.what());
    }
  }
  if (keyFile) {
    auto key = readFirstLine(*keyFile);
    if (!key) return fail("cannot read the key file " + *keyFile);
    o.pairingKey = *key;
  } else if (const char* env = std::getenv("ZYNO_PAIRING_KEY")) {
    o.pairingKey = env;
  }
  if (o.markerEveryFrame && !o.marker) return fail("--marker-every-frame needs --marker");
  if (!o.decode && (o.snapshot || o.marker)) {
    return fail("--snapshot and --marker need decoding (drop --no-decode)");
  }
  if (o.pairingKey.empty()) {
    return fail("no pairing key: set ZYNO_PAIRING_KEY or use --key-file");
  }
  return {std::move(o), "", 0};
}

}  // namespace zyno::client
