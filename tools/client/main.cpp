// SPDX-License-Identifier: GPL-3.0-or-later
// zyno-client: the reference client for a Zyno Vivador host.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <future>

#include "base/Error.h"
#include "tools/client/Client.h"

int main(int argc, char** argv) {
  using namespace zyno::client;
  ParseResult parsed = parseOptions(argc, argv);
  if (!parsed.options) {
    std::fputs(parsed.message.c_str(), parsed.exitCode == 0 ? stdout : stderr);
    return parsed.exitCode;
  }

  // Ctrl-C and SIGTERM end the session cleanly; the queue's thread inherits
  // the blocked mask, so only the wait below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto queue = zyno::AsioQueue::create("zyno.client");
  std::shared_ptr<Client> client;
  try {
    client = Client::create(std::move(*parsed.options), queue);
    client->start();
  } catch (const zyno::Error& e) {
    std::fprintf(stderr, "zyno-client: %s\n", e.description.c_str());
    return connectFailed;
  }
  auto finished = client->finished();
  const timespec tick{0, 100'000'000};
  while (finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) client->finish(ok);
  }
  int code = finished.get();
  std::promise<void> released;
  queue->post([&] {
    client->release();
    released.set_value();
  });
  released.get_future().wait();
  queue->shutdown();
  if (!client->report() && code == ok) code = closedEarly;
  return code;
}
