// SPDX-License-Identifier: GPL-3.0-or-later
// A long run of the real host under churn: one stream that another viewer
// takes over every 10 seconds, and meanwhile a storm of clients that connect,
// say hello (command-only), ping and leave, and of TCP connections that are
// dropped before their handshake. Resident memory is sampled every second.
//
// Reports rssFirstMinuteMiB (the host at the end of the first minute, once
// everything has been touched), rssEndMiB (at the end), growthMiB (their
// difference), takeOvers, stormClients, viewerFps (frames per second the
// viewers got over the run), and sanitizerReports (lines of sanitizer
// reports the host wrote, for an ASan build of it; the host is stopped with
// SIGTERM at the end, so leak checks run).
//
// Ten minutes by hand (ZYNO_SOAK_SECONDS overrides); ZYNO_BENCH_SMOKE runs
// 20 seconds with a take-over every 4, its "first minute" the first 8.
// ZYNO_VIVADOR_UNDER_TEST=<path to zyno-vivador> measures another build
// (an ASan one, say). ZYNO_SOAK_PARTS=takeovers or storm runs one part only,
// to tell which one a growth comes from.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/support/RealHost.h"

namespace zyno::bench {
namespace {

// Clients and bare TCP connections that come and go, one after the other.
class Storm {
 public:
  Storm(std::shared_ptr<AsioQueue> queue, std::string key, uint16_t port)
      : queue_(std::move(queue)), key_(std::move(key)), port_(port), thread_([this] { run(); }) {}
  ~Storm() {
    stop_ = true;
    thread_.join();
  }
  int64_t clients() const { return clients_.load(); }

 private:
  void run() {
    for (int i = 0; !stop_; ++i) {
      {
        Peer peer(queue_, key_, port_, commandHello("Storm " + std::to_string(i)));
        if (peer.waitForWelcome(10)) {
          peer.send(msg::Ping{static_cast<double>(i)});
          peer.waitForPong(i, 10);
          clients_.fetch_add(1);
        }
      }
      // A connection dropped in its handshake.
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port_);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ::send(fd, "\x16\x03\x01", 3, MSG_NOSIGNAL);
      }
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::shared_ptr<AsioQueue> queue_;
  std::string key_;
  uint16_t port_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> clients_{0};
  std::thread thread_;
};

int countOf(const std::string& text, const std::string& word) {
  int n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

void BM_Soak(benchmark::State& state) {
  double total = smoke() ? 20 : 600;
  if (const char* s = std::getenv("ZYNO_SOAK_SECONDS")) total = std::atof(s);
  const double takeOverEvery = smoke() ? 4 : 10;
  const double firstMinute = std::min(60.0, total * 0.4);
  for (auto _ : state) {
    RealHost host;
    auto queue = AsioQueue::create("bench.peers");
    const std::string parts = std::getenv("ZYNO_SOAK_PARTS") ? std::getenv("ZYNO_SOAK_PARTS") : "";
    std::unique_ptr<Storm> storm;
    if (parts != "takeovers") storm = std::make_unique<Storm>(queue, host.key, host.port);
    std::unique_ptr<Peer> viewer;
    int64_t takeOvers = -1;
    int64_t frames = 0;
    int64_t rssFirst = 0;
    int64_t rssPeak = 0;
    const auto start = std::chrono::steady_clock::now();
    double nextTakeOver = 0;
    while (secondsSince(start) < total) {
      if (secondsSince(start) >= nextTakeOver && (parts != "storm" || !viewer)) {
        auto next = std::make_unique<Peer>(queue, host.key, host.port,
                                           viewerHello("Viewer " + std::to_string(takeOvers + 1)));
        next->waitForWelcome(10);
        if (viewer) frames += viewer->videoFrames();
        viewer = std::move(next);
        ++takeOvers;
        nextTakeOver += takeOverEvery;
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const int64_t rss = residentKiB(host.process.pid());
      rssPeak = std::max(rssPeak, rss);
      if (rssFirst == 0 && secondsSince(start) >= firstMinute) rssFirst = rss;
    }
    const int64_t rssEnd = residentKiB(host.process.pid());
    if (viewer) frames += viewer->videoFrames();
    state.counters["rssFirstMinuteMiB"] = static_cast<double>(rssFirst) / 1024;
    state.counters["rssEndMiB"] = static_cast<double>(rssEnd) / 1024;
    state.counters["rssPeakMiB"] = static_cast<double>(rssPeak) / 1024;
    state.counters["growthMiB"] = static_cast<double>(rssEnd - rssFirst) / 1024;
    state.counters["takeOvers"] = static_cast<double>(takeOvers);
    state.counters["stormClients"] = storm ? static_cast<double>(storm->clients()) : 0;
    state.counters["viewerFps"] = static_cast<double>(frames) / secondsSince(start);
    viewer.reset();
    storm.reset();
    // Lets the cancels reach the network before the queue goes.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    queue->shutdown();
    const int exitCode = host.process.stop(SIGTERM, 60);
    const std::string output = host.process.output();
    const int reports = countOf(output, "ERROR: AddressSanitizer") +
                        countOf(output, "ERROR: LeakSanitizer") + countOf(output, "runtime error:");
    state.counters["hostExit"] = exitCode;
    state.counters["sanitizerReports"] = reports;
    if (reports > 0 || exitCode != 0) {
      std::fprintf(stderr, "%s\n",
                   output.substr(output.size() > 20000 ? output.size() - 20000 : 0).c_str());
    }
  }
}
BENCHMARK(BM_Soak)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zyno::bench

BENCHMARK_MAIN();
