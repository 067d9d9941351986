// SPDX-License-Identifier: GPL-3.0-or-later
// zyno-client: the reference client for a Zyno Vivador host.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <future>

#include "base/Error.h"
#include "tools/client/Client.h"

namespace {

// One session from connect to end. `stopped` is set when a stop signal ended it.
int runSession(const zyno::client::Options& options, const sigset_t& stopSignals, bool& stopped) {
  using namespace zyno::client;
  auto queue = zyno::AsioQueue::create("zyno.client");
  std::shared_ptr<Client> client;
  try {
    client = Client::create(options, queue);
    client->start();
  } catch (const zyno::Error& e) {
    std::fprintf(stderr, "zyno-client: %s\n", e.description.c_str());
    return connectFailed;
  }
  auto finished = client->finished();
  const timespec tick{0, 100'000'000};
  while (finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) {
      stopped = true;
      client->finish(ok);
    }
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

}  // namespace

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

  const bool reconnect = parsed.options->reconnect;
  bool stopped = false;
  for (;;) {
    int code = runSession(*parsed.options, stopSignals, stopped);
    if (!reconnect || stopped) return code;
    std::printf("reconnecting code=%d\n", code);
    std::fflush(stdout);
    // A device tries again after a pause; a signal during it ends the run.
    const timespec pause{1, 0};
    if (sigtimedwait(&stopSignals, nullptr, &pause) > 0) return code;
  }
}
