// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ReferenceClient.h"

#include <sstream>

namespace zyno::test {

// Drives the client program from a test: readPairing takes the key and port from the host,
// startClient turns them into a running process, and printedMessages picks the payloads of one
// kind out of the text it printed.
std::optional<Pairing> readPairing(const HostProcess& host, double seconds) {
  auto key = host.field("Pairing key", seconds);
  auto port = host.field("Port", seconds);
  if (!key || !port) return std::nullopt;
  return Pairing{*key, *port};
}

std::unique_ptr<Child> startClient(const Pairing& pairing, std::vector<std::string> args) {
  std::vector<std::string> argv{ZYNO_CLIENT, "--port", pairing.port};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Child>(
      argv, std::map<std::string, std::string>{{"ZYNO_PAIRING_KEY", pairing.key}});
}

std::vector<nlohmann::json> printedMessages(const std::string& output, const std::string& kind) {
  std::vector<nlohmann::json> out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with('{')) continue;
    // With exceptions turned off, a malformed line, such as one cut off halfway, gives a discarded
    // value; is_object() is false for it, so the line is skipped.
    auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_object() && json.contains(kind)) out.push_back(json[kind]["_0"]);
  }
  return out;
}

}  // namespace zyno::test
