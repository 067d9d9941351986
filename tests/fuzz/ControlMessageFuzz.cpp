// Decoding arbitrary bytes never crashes or leaks, and whatever decodes
// re-encodes to a document that decodes to the same message.

#include <cstdio>
#include <cstdlib>

#include "protocol/ControlMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<zyno::ControlMessage> message =
      zyno::ControlMessage::tryDecode(zyno::ByteView(data, size));
  if (!message) return 0;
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
  return 0;
}
