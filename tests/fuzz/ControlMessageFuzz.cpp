// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding arbitrary bytes never crashes or leaks, and whatever decodes
// re-encodes to a document that decodes to the same message.
//
// Each input is tried twice: as it is, and as the payload of the case its
// first byte picks ({"<key>":{"_0":<rest>}}), so that the fuzzer reaches the
// record decoders without first having to invent the envelope.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/ControlMessage.h"

namespace {

void checkRoundTrip(zyno::ByteView payload) {
  const std::optional<zyno::ControlMessage> message = zyno::ControlMessage::tryDecode(payload);
  if (!message) return;
  // A decoded message holds only valid UTF-8 and finite numbers, so encoding
  // must not throw; if it does, the fuzzer reports the uncaught exception.
  const zyno::Bytes encoded = message->encode();
  const std::optional<zyno::ControlMessage> again = zyno::ControlMessage::tryDecode(encoded);
  if (!again || *again != *message) {
    std::fprintf(stderr, "re-encoded message differs: %s\n", message->encodeText().c_str());
    std::abort();
  }
  if (again->encode() != encoded) {
    std::fprintf(stderr, "encoding is not stable: %s\n", message->encodeText().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkRoundTrip(zyno::ByteView(data, size));
  if (size == 0) return 0;

  constexpr size_t kCases = std::variant_size_v<zyno::ControlMessage::Value>;
  const auto which = static_cast<zyno::ControlMessage::Case>(data[0] % kCases);
  std::string wrapped = "{\"";
  wrapped += zyno::ControlMessage::keyOf(which);
  wrapped += "\":{\"_0\":";
  wrapped.append(reinterpret_cast<const char*>(data + 1), size - 1);
  wrapped += "}}";
  checkRoundTrip(zyno::bytesOf(wrapped));
  return 0;
}
