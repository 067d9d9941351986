// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The JSON control messages host and client exchange in `control` frames:
// 17 cases, their records, and the one JSON form both sides read and write.
// Pure functions; callable from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/Bytes.h"

namespace zyno {

// The stream a client asks for. A session starts with 1920, 60 and 12.
struct StreamSettings {
  int64_t maxLongEdge = 1920;  // pixels, longer side of the encoded video
  int64_t fps = 60;
  int64_t bitrateMbps = 12;
  bool operator==(const StreamSettings&) const = default;
};

// One display a client may choose. `width` and `height` are in points.
struct DisplayInfo {
  uint32_t id = 0;
  std::string name;
  int64_t width = 0;
  int64_t height = 0;
  bool isMain = false;
  bool operator==(const DisplayInfo&) const = default;
};

// Modifier keys held for one key, as one byte on the wire (a bare JSON
// number). Bits 32, 64 and 128 mean nothing: they survive a round trip but
// `contains` never reports them, so they take no effect.
struct KeyModifiers {
  uint8_t rawValue = 0;

  static const KeyModifiers command;
  static const KeyModifiers option;
  static const KeyModifiers control;
  static const KeyModifiers shift;
  static const KeyModifiers function;
  // The five defined bits.
  static const KeyModifiers all;

  constexpr bool contains(KeyModifiers flags) const {
    return (rawValue & flags.rawValue) == flags.rawValue;
  }
  // Only the defined bits.
  constexpr KeyModifiers meaningful() const {
    return KeyModifiers{static_cast<uint8_t>(rawValue & 0x1F)};
  }
  constexpr KeyModifiers operator|(KeyModifiers other) const {
    return KeyModifiers{static_cast<uint8_t>(rawValue | other.rawValue)};
  }
  bool operator==(const KeyModifiers&) const = default;
};

inline constexpr KeyModifiers KeyModifiers::command{1};
inline constexpr KeyModifiers KeyModifiers::option{2};
inline constexpr KeyModifiers KeyModifiers::control{4};
inline constexpr KeyModifiers KeyModifiers::shift{8};
inline constexpr KeyModifiers KeyModifiers::function{16};
inline constexpr KeyModifiers KeyModifiers::all{31};

// Press and release of one key; `keyCode` is a macOS virtual key code.
struct KeyEvent {
  uint16_t keyCode = 0;
  KeyModifiers modifiers;
  bool operator==(const KeyEvent&) const = default;
};

// A client's first message. Each optional flag counts as set only when
// present and true: read them with `.value_or(false)`. They stay optional so
// that decoding and re-encoding keeps absent and false apart.
struct Hello {
  std::string deviceName;
  int64_t protocolVersion = 1;
  StreamSettings settings;
  std::optional<bool> acknowledgesVideo;
  std::optional<bool> localCursor;
  std::optional<bool> hevc;
  std::optional<bool> commandOnly;
  bool operator==(const Hello&) const = default;
};

// The host's answer to a hello, sent again after every stream start. The host
// fills all four optional fields; a decoder accepts a welcome without them.
struct Welcome {
  std::string hostName;
  std::string hostID;
  std::vector<DisplayInfo> displays;
  uint32_t activeDisplay = 0;
  std::optional<bool> screenLocked;
  std::optional<std::string> codec;  // "hevc" or "h264"
  std::optional<bool> virtualDisplay;
  std::optional<bool> keepAwake;
  bool operator==(const Welcome&) const = default;
};

// One struct per case, each named after its JSON key; `value` is the payload
// that travels as "_0".
namespace msg {
struct Hello {
  zyno::Hello value;
  bool operator==(const Hello&) const = default;
};
struct Welcome {
  zyno::Welcome value;
  bool operator==(const Welcome&) const = default;
};
struct SelectDisplay {
  uint32_t value = 0;
  bool operator==(const SelectDisplay&) const = default;
};
struct Settings {
  StreamSettings value;
  bool operator==(const Settings&) const = default;
};
struct RequestKeyframe {
  bool operator==(const RequestKeyframe&) const = default;
};
struct Key {
  KeyEvent value;
  bool operator==(const Key&) const = default;
};
struct Text {
  std::string value;
  bool operator==(const Text&) const = default;
};
struct Clipboard {
  std::string value;
  bool operator==(const Clipboard&) const = default;
};
struct RequestClipboard {
  bool operator==(const RequestClipboard&) const = default;
};
// An opaque number the host echoes unchanged in `Pong`. Always finite: JSON
// has no form for NaN or the infinities.
struct Ping {
  double value = 0;
  bool operator==(const Ping&) const = default;
};
struct Pong {
  double value = 0;
  bool operator==(const Pong&) const = default;
};
struct Notice {
  std::string value;
  bool operator==(const Notice&) const = default;
};
struct LockScreen {
  bool operator==(const LockScreen&) const = default;
};
// The login password. Never log it or keep it longer than the unlock takes.
struct Unlock {
  std::string value;
  bool operator==(const Unlock&) const = default;
};
struct ScreenLocked {
  bool value = false;
  bool operator==(const ScreenLocked&) const = default;
};
struct VirtualDisplay {
  bool value = false;
  bool operator==(const VirtualDisplay&) const = default;
};
// Outcome of a client's request: "locked", "unlocked" or "unlockFailed".
struct Done {
  std::string value;
  bool operator==(const Done&) const = default;
};
}  // namespace msg

// What `ControlMessage::decode` throws; `description` is the reason.
inline constexpr std::string_view kControlMessageErrorDomain = "ControlMessage";

struct ControlMessage {
  // The cases in declaration order; `Case` numbers them alike.
  using Value =
      std::variant<msg::Hello, msg::Welcome, msg::SelectDisplay, msg::Settings,
                   msg::RequestKeyframe, msg::Key, msg::Text, msg::Clipboard, msg::RequestClipboard,
                   msg::Ping, msg::Pong, msg::Notice, msg::LockScreen, msg::Unlock,
                   msg::ScreenLocked, msg::VirtualDisplay, msg::Done>;
  enum class Case : uint8_t {
    hello,
    welcome,
    selectDisplay,
    settings,
    requestKeyframe,
    key,
    text,
    clipboard,
    requestClipboard,
    ping,
    pong,
    notice,
    lockScreen,
    unlock,
    screenLocked,
    virtualDisplay,
    done,
  };

  // The error codes of a failed decode.
  enum DecodeError : int {
    notJSON = 1,        // not a JSON document (or not UTF-8)
    notObject = 2,      // the document is not an object
    keyCount = 3,       // not exactly one case key: "Invalid number of keys found, expected one."
    typeMismatch = 4,   // a value of the wrong JSON type
    missingValue = 5,   // "_0" or a required field absent (or null)
    outOfRange = 6,     // a number with a fraction or outside its field's width
    tooDeep = 7,        // arrays and objects nested deeper than maxDepth
    tooManyValues = 8,  // more than maxValues values
  };
  // Bounds on the shape of a message `decode` accepts, checked before any
  // document is built, so that no frame costs a document node per byte or
  // two. Real messages open at most 5 arrays and objects at once
  // ({"welcome":{"_0":{"displays":[{...}]}}}) and hold 11 values plus 6 per
  // display. Values are counted as the separators and openings outside
  // strings (an empty array or object counts twice).
  static constexpr size_t maxDepth = 16;
  static constexpr size_t maxValues = 4096;
  // Thrown by `encode` for a string that is not valid UTF-8, and for a ping
  // or pong number that is NaN or infinite (JSON cannot carry them).
  static constexpr int invalidText = 10;
  static constexpr int invalidNumber = 11;

  Value value;

  // clang-format 14 glues a requires clause to the constructor after it.
  // clang-format off
  template <class T>
    requires std::is_constructible_v<Value, T&&> &&
             (!std::is_same_v<std::remove_cvref_t<T>, ControlMessage>)
  ControlMessage(T&& message) : value(std::forward<T>(message)) {}  // NOLINT: implicit by design
  // clang-format on

  Case kind() const { return static_cast<Case>(value.index()); }
  // The case's JSON key, e.g. "requestKeyframe".
  std::string_view key() const { return keyOf(kind()); }
  static std::string_view keyOf(Case c);

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  // nullptr when the message is another case.
  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }

  // Compact UTF-8 JSON, record fields in their declared order, absent
  // optionals left out. Throws zyno::Error (code `invalidText` or
  // `invalidNumber`) for a value JSON cannot carry; the caller then does not
  // send the message. Never throws for a message `decode` produced.
  Bytes encode() const;
  std::string encodeText() const;

  // Decodes the whole payload of one control frame. Throws zyno::Error
  // (domain kControlMessageErrorDomain, a DecodeError code) on any malformed
  // input; never crashes on arbitrary bytes. A payload beyond maxDepth or
  // maxValues is refused before any document is built.
  static ControlMessage decode(ByteView payload);
  // The same, with no message for malformed input.
  static std::optional<ControlMessage> tryDecode(ByteView payload) noexcept;

  bool operator==(const ControlMessage&) const = default;
};

}  // namespace zyno
