// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The reference client (zyno-client) as the tests of the real host drive it:
// the key and port read off the host's terminal, the key passed in the
// environment as a user would, and the JSON lines it prints read back.

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/HostProcess.h"
#include "tests/support/TestSupport.h"

namespace zyno::test {

struct Pairing {
  std::string key;
  std::string port;
};

// The key and port of the host's pairing block, or nullopt when it printed
// none within `seconds`.
std::optional<Pairing> readPairing(const HostProcess& host, double seconds = 20);

// Starts zyno-client against 127.0.0.1 on `pairing.port`; `args` follow the port.
std::unique_ptr<Child> startClient(const Pairing& pairing, std::vector<std::string> args);

// The payloads ("_0") of the messages of `kind` ("welcome", "clipboard") among
// the JSON lines the client printed, in order.
std::vector<nlohmann::json> printedMessages(const std::string& output, const std::string& kind);

}  // namespace zyno::test
