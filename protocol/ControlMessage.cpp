// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/ControlMessage.h"

#include <array>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/Error.h"

namespace zyno {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Indexed by ControlMessage::Case.
constexpr std::array<std::string_view, std::variant_size_v<ControlMessage::Value>> kCaseKeys{
    "hello",
    "welcome",
    "selectDisplay",
    "settings",
    "requestKeyframe",
    "key",
    "text",
    "clipboard",
    "requestClipboard",
    "ping",
    "pong",
    "notice",
    "lockScreen",
    "unlock",
    "screenLocked",
    "virtualDisplay",
    "done",
};

std::optional<ControlMessage::Case> caseOf(std::string_view key) {
  for (size_t i = 0; i < kCaseKeys.size(); ++i) {
    if (kCaseKeys[i] == key) return static_cast<ControlMessage::Case>(i);
  }
  return std::nullopt;
}

[[noreturn]] void fail(int code, std::string description) {
  throw Error(std::string(kControlMessageErrorDomain), code, std::move(description));
}

// ---- decoding --------------------------------------------------------------

// Brackets and commas outside strings, which for any valid JSON text give
// exactly the nesting the parser would build, and one less than the number of
// values it would make (an empty array or object adds one more). Invalid text
// may be miscounted; the parser refuses it anyway.
std::optional<ControlMessage::DecodeError> shapeError(ByteView payload) {
  size_t depth = 0;
  size_t values = 1;
  bool inString = false;
  bool escaped = false;
  for (const uint8_t byte : payload) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (byte == '\\') {
        escaped = true;
      } else if (byte == '"') {
        inString = false;
      }
      continue;
    }
    switch (byte) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > ControlMessage::maxDepth) return ControlMessage::tooDeep;
        [[fallthrough]];
      case ',':
        if (++values > ControlMessage::maxValues) return ControlMessage::tooManyValues;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return std::nullopt;
}

void expectObject(const json& value, std::string_view what) {
  if (!value.is_object()) {
    fail(ControlMessage::typeMismatch, "Expected an object for " + std::string(what) + ".");
  }
}

// A member that must be present; null counts as absent.
const json& required(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) {
    fail(ControlMessage::missingValue, "No value for key \"" + std::string(name) + "\".");
  }
  return *it;
}

// nullptr when absent or null.
const json* optional(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string asString(const json& value, const char* name) {
  if (!value.is_string()) {
    fail(ControlMessage::typeMismatch, "Expected a string for \"" + std::string(name) + "\".");
  }
  return value.get<std::string>();
}

bool asBool(const json& value, const char* name) {
  if (!value.is_boolean()) {
    fail(ControlMessage::typeMismatch, "Expected a boolean for \"" + std::string(name) + "\".");
  }
  return value.get<bool>();
}

// Whole numbers that fit T. A number written with a fraction part or an
// exponent is accepted when its value is whole and in range (1.0, 2e3).
template <class T>
T asInteger(const json& value, const char* name) {
  using Limits = std::numeric_limits<T>;
  const auto outOfRange = [&]() -> T {
    fail(ControlMessage::outOfRange,
         "Number for \"" + std::string(name) + "\" does not fit its field.");
  };
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(Limits::max())) return outOfRange();
    return static_cast<T>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<int64_t>();
    if (number < static_cast<int64_t>(Limits::min())) return outOfRange();
    if (number > 0 && static_cast<uint64_t>(number) > static_cast<uint64_t>(Limits::max())) {
      return outOfRange();
    }
    return static_cast<T>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // 2^digits is one past the largest value; the least is -2^digits or 0.
    const double bound = std::ldexp(1.0, Limits::digits);
    const double least = Limits::is_signed ? -bound : 0.0;
    if (!std::isfinite(number) || number != std::trunc(number) || number < least ||
        number >= bound) {
      return outOfRange();
    }
    return static_cast<T>(number);
  }
  fail(ControlMessage::typeMismatch, "Expected a number for \"" + std::string(name) + "\".");
}

double asDouble(const json& value, const char* name) {
  if (!value.is_number()) {
    fail(ControlMessage::typeMismatch, "Expected a number for \"" + std::string(name) + "\".");
  }
  const double number = value.get<double>();
  // A literal beyond the double range (1e400) parses as infinity; it could
  // not be echoed back, since JSON has no infinity.
  if (!std::isfinite(number)) {
    fail(ControlMessage::outOfRange, "Number for \"" + std::string(name) + "\" is too large.");
  }
  return number;
}

std::optional<bool> optionalBool(const json& object, const char* name) {
  if (const json* value = optional(object, name)) return asBool(*value, name);
  return std::nullopt;
}

StreamSettings decodeSettings(const json& value) {
  expectObject(value, "settings");
  return StreamSettings{
      asInteger<int64_t>(required(value, "maxLongEdge"), "maxLongEdge"),
      asInteger<int64_t>(required(value, "fps"), "fps"),
      asInteger<int64_t>(required(value, "bitrateMbps"), "bitrateMbps"),
  };
}

Hello decodeHello(const json& value) {
  expectObject(value, "hello");
  Hello hello;
  hello.deviceName = asString(required(value, "deviceName"), "deviceName");
  hello.protocolVersion = asInteger<int64_t>(required(value, "protocolVersion"), "protocolVersion");
  hello.settings = decodeSettings(required(value, "settings"));
  hello.acknowledgesVideo = optionalBool(value, "acknowledgesVideo");
  hello.localCursor = optionalBool(value, "localCursor");
  hello.hevc = optionalBool(value, "hevc");
  hello.commandOnly = optionalBool(value, "commandOnly");
  return hello;
}

DisplayInfo decodeDisplay(const json& value) {
  expectObject(value, "a display");
  return DisplayInfo{
      asInteger<uint32_t>(required(value, "id"), "id"),
      asString(required(value, "name"), "name"),
      asInteger<int64_t>(required(value, "width"), "width"),
      asInteger<int64_t>(required(value, "height"), "height"),
      asBool(required(value, "isMain"), "isMain"),
  };
}

Welcome decodeWelcome(const json& value) {
  expectObject(value, "welcome");
  Welcome welcome;
  welcome.hostName = asString(required(value, "hostName"), "hostName");
  welcome.hostID = asString(required(value, "hostID"), "hostID");
  const json& displays = required(value, "displays");
  if (!displays.is_array())
    fail(ControlMessage::typeMismatch, "Expected an array for \"displays\".");
  welcome.displays.reserve(displays.size());
  for (const json& display : displays) welcome.displays.push_back(decodeDisplay(display));
  welcome.activeDisplay = asInteger<uint32_t>(required(value, "activeDisplay"), "activeDisplay");
  welcome.screenLocked = optionalBool(value, "screenLocked");
  if (const json* codec = optional(value, "codec")) welcome.codec = asString(*codec, "codec");
  welcome.virtualDisplay = optionalBool(value, "virtualDisplay");
  welcome.keepAwake = optionalBool(value, "keepAwake");
  return welcome;
}

KeyEvent decodeKey(const json& value) {
  expectObject(value, "key");
  return KeyEvent{
      asInteger<uint16_t>(required(value, "keyCode"), "keyCode"),
      KeyModifiers{asInteger<uint8_t>(required(value, "modifiers"), "modifiers")},
  };
}

ControlMessage decodeCase(ControlMessage::Case which, const json& value) {
  using C = ControlMessage::Case;
  expectObject(value, kCaseKeys[static_cast<size_t>(which)]);
  switch (which) {
    case C::requestKeyframe: return msg::RequestKeyframe{};
    case C::requestClipboard: return msg::RequestClipboard{};
    case C::lockScreen: return msg::LockScreen{};
    default: break;
  }
  const json& payload = required(value, "_0");
  switch (which) {
    case C::hello: return msg::Hello{decodeHello(payload)};
    case C::welcome: return msg::Welcome{decodeWelcome(payload)};
    case C::selectDisplay: return msg::SelectDisplay{asInteger<uint32_t>(payload, "_0")};
    case C::settings: return msg::Settings{decodeSettings(payload)};
    case C::key: return msg::Key{decodeKey(payload)};
    case C::text: return msg::Text{asString(payload, "_0")};
    case C::clipboard: return msg::Clipboard{asString(payload, "_0")};
    case C::ping: return msg::Ping{asDouble(payload, "_0")};
    case C::pong: return msg::Pong{asDouble(payload, "_0")};
    case C::notice: return msg::Notice{asString(payload, "_0")};
    case C::unlock: return msg::Unlock{asString(payload, "_0")};
    case C::screenLocked: return msg::ScreenLocked{asBool(payload, "_0")};
    case C::virtualDisplay: return msg::VirtualDisplay{asBool(payload, "_0")};
    case C::done: return msg::Done{asString(payload, "_0")};
    case C::requestKeyframe:
    case C::requestClipboard:
    case C::lockScreen: break;
  }
  fail(ControlMessage::typeMismatch, "Unknown case.");
}

// ---- encoding --------------------------------------------------------------

ordered_json encodeSettings(const StreamSettings& settings) {
  ordered_json out = ordered_json::object();
  out["maxLongEdge"] = settings.maxLongEdge;
  out["fps"] = settings.fps;
  out["bitrateMbps"] = settings.bitrateMbps;
  return out;
}

template <class T>
void putOptional(ordered_json& out, const char* name, const std::optional<T>& value) {
  if (value) out[name] = *value;
}

ordered_json encodeNumber(double value) {
  if (!std::isfinite(value)) {
    fail(ControlMessage::invalidNumber, "JSON has no form for NaN or infinity.");
  }
  return value;
}

std::optional<ordered_json> payloadOf(const msg::Hello& message) {
  const Hello& hello = message.value;
  ordered_json out = ordered_json::object();
  out["deviceName"] = hello.deviceName;
  out["protocolVersion"] = hello.protocolVersion;
  out["settings"] = encodeSettings(hello.settings);
  putOptional(out, "acknowledgesVideo", hello.acknowledgesVideo);
  putOptional(out, "localCursor", hello.localCursor);
  putOptional(out, "hevc", hello.hevc);
  putOptional(out, "commandOnly", hello.commandOnly);
  return out;
}

std::optional<ordered_json> payloadOf(const msg::Welcome& message) {
  const Welcome& welcome = message.value;
  ordered_json out = ordered_json::object();
  out["hostName"] = welcome.hostName;
  out["hostID"] = welcome.hostID;
  ordered_json displays = ordered_json::array();
  for (const DisplayInfo& display : welcome.displays) {
    ordered_json entry = ordered_json::object();
    entry["id"] = display.id;
    entry["name"] = display.name;
    entry["width"] = display.width;
    entry["height"] = display.height;
    entry["isMain"] = display.isMain;
    displays.push_back(std::move(entry));
  }
  out["displays"] = std::move(displays);
  out["activeDisplay"] = welcome.activeDisplay;
  putOptional(out, "screenLocked", welcome.screenLocked);
  putOptional(out, "codec", welcome.codec);
  putOptional(out, "virtualDisplay", welcome.virtualDisplay);
  putOptional(out, "keepAwake", welcome.keepAwake);
  return out;
}

std::optional<ordered_json> payloadOf(const msg::Settings& message) {
  return encodeSettings(message.value);
}

std::optional<ordered_json> payloadOf(const msg::Key& message) {
  ordered_json out = ordered_json::object();
  out["keyCode"] = message.value.keyCode;
  out["modifiers"] = message.value.modifiers.rawValue;
  return out;
}

std::optional<ordered_json> payloadOf(const msg::Ping& message) {
  return encodeNumber(message.value);
}
std::optional<ordered_json> payloadOf(const msg::Pong& message) {
  return encodeNumber(message.value);
}

std::optional<ordered_json> payloadOf(const msg::RequestKeyframe&) { return std::nullopt; }
std::optional<ordered_json> payloadOf(const msg::RequestClipboard&) { return std::nullopt; }
std::optional<ordered_json> payloadOf(const msg::LockScreen&) { return std::nullopt; }

// The cases whose payload is one plain value (number, string or boolean).
template <class T>
requires requires(const T& m) { ordered_json(m.value); }
std::optional<ordered_json> payloadOf(const T& message) { return ordered_json(message.value); }

}  // namespace

std::string_view ControlMessage::keyOf(Case c) { return kCaseKeys.at(static_cast<size_t>(c)); }

std::string ControlMessage::encodeText() const {
  const std::optional<ordered_json> payload =
      std::visit([](const auto& message) { return payloadOf(message); }, value);
  ordered_json inner = ordered_json::object();
  if (payload) inner["_0"] = *payload;
  ordered_json document = ordered_json::object();
  document[std::string(key())] = std::move(inner);
  try {
    return document.dump();
  } catch (const ordered_json::exception&) {
    fail(invalidText, "A string is not valid UTF-8.");
  }
}

Bytes ControlMessage::encode() const { return bytesOf(encodeText()); }

ControlMessage ControlMessage::decode(ByteView payload) {
  if (const auto error = shapeError(payload)) {
    fail(*error, *error == tooDeep
                     ? "The payload is nested deeper than " + std::to_string(maxDepth) + " levels."
                     : "The payload holds more than " + std::to_string(maxValues) + " values.");
  }
  // Counted while parsing so that a case key given twice counts twice: the
  // parsed object would keep only one of them.
  size_t caseKeys = 0;
  const json::parser_callback_t countCaseKeys = [&caseKeys](int depth, json::parse_event_t event,
                                                            json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string() &&
        caseOf(parsed.get_ref<const std::string&>())) {
      ++caseKeys;
    }
    return true;
  };
  json document;
  try {
    document = json::parse(payload.begin(), payload.end(), countCaseKeys);
  } catch (const json::exception& error) {
    fail(notJSON, std::string("The payload is not valid JSON: ") + error.what());
  }
  if (!document.is_object()) fail(notObject, "The payload is not a JSON object.");
  if (caseKeys != 1) fail(keyCount, "Invalid number of keys found, expected one.");
  for (const auto& [name, member] : document.items()) {
    if (const std::optional<Case> which = caseOf(name)) return decodeCase(*which, member);
  }
  fail(keyCount, "Invalid number of keys found, expected one.");
}

std::optional<ControlMessage> ControlMessage::tryDecode(ByteView payload) noexcept {
  try {
    return decode(payload);
  } catch (const Error&) {
    return std::nullopt;
  } catch (const std::exception&) {
    // Allocation failure on a huge document: treated as malformed too.
    return std::nullopt;
  }
}

}  // namespace zyno
