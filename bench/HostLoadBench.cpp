// SPDX-License-Identifier: GPL-3.0-or-later
// What hostile or careless peers cost the real host, and what a paired client
// still gets meanwhile. Each benchmark starts zyno-vivador on a private X
// server with a painter, over real TLS on loopback.
//
//   Flood/idle, Flood/garbage: 1,000 TCP connections that never start TLS, or
//     that send random bytes (reconnecting whenever the host drops them),
//     held open while a paired client streams. Reports the stream's frame
//     rate before (fpsAlone) and during (fpsFlood) the flood, their ratio,
//     and the seconds a second paired client needs from connect to welcome
//     (joinSeconds; -1: it did not get in within 30 s).
//   TextPing/spare:0|1|2: a client types a 2,000-character text (300 in a
//     smoke run; letters;
//     letters with two characters no key of the layout makes, typed through
//     spare keycodes; 300 distinct CJK characters, each needing a binding); another one pings right
//     after. pongSeconds: how long the ping waited; typedSeconds: until the text was typed (a ping
//     on the typist's own connection, answered after the text).
//   Clipboard/oversized:1: the host's clipboard holds a text whose answer
//     would pass the 32 MiB frame limit (5.6 M control characters, each
//     escaped to six bytes), and a client asks for it; oversized:0 holds 1 MB of letters, as
//     a control. clipboardAnswers: answers received; survived: whether the
//     client is still connected (a frame over the limit ends the connection
//     at the receiver); refusalLogged: whether the host logged that it did
//     not send one.
//   ClipboardBurst: the host's clipboard holds 900 kB of letters; a paired
//     client asks for it 2,000 times in one burst and reads nothing. Reports
//     the seconds a second client then needs from connect to welcome
//     (greetSeconds; -1: not within 30 s) and whether the host closed the
//     one that reads nothing (hoarderClosed).
//
// Figures by hand: build/<release>/bench/HostLoadBench; set
// ZYNO_VIVADOR_UNDER_TEST=<path to zyno-vivador> to measure another build.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "bench/support/RealHost.h"
#include "platform/linux/process/FileLimit.h"
#include "tests/support/TestSupport.h"
#include "tests/support/XEventRecorder.h"

namespace zyno::bench {
namespace {

// Connections that never finish a handshake, kept at `count` open.
class Flood {
 public:
  Flood(uint16_t port, size_t count, bool garbage)
      : port_(port), garbage_(garbage), fds_(count, -1), thread_([this] { run(); }) {}
  ~Flood() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  int64_t reconnects() const { return reconnects_.load(); }
  int64_t open() const { return open_.load(); }

 private:
  int connectOne() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Non-blocking: EINPROGRESS is the usual answer; anything else is a
    // connection the flood does without.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 &&
        errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void run() {
    std::mt19937 random(7);
    char junk[512];
    while (!stop_) {
      int64_t open = 0;
      for (int& fd : fds_) {
        if (fd >= 0) {
          // Dropped by the host: read returns 0 or an error.
          pollfd p{fd, POLLIN, 0};
          char sink[4096];
          bool dead = false;
          if (::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::read(fd, sink, sizeof sink);
            dead = n == 0 || (n < 0 && errno != EAGAIN && errno != ENOTCONN);
            if (p.revents & (POLLHUP | POLLERR)) dead = true;
          }
          if (!dead && garbage_) {
            for (auto& c : junk) c = static_cast<char>(random());
            const ssize_t n = ::send(fd, junk, sizeof junk, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != ENOTCONN && errno != EINPROGRESS) dead = true;
          }
          if (dead) {
            ::close(fd);
            fd = -1;
          }
        }
        if (fd < 0 && !stop_) {
          fd = connectOne();
          reconnects_.fetch_add(1);
        }
        open += fd >= 0;
      }
      open_ = open;
      std::this_thread::sleep_for(std::chrono::milliseconds(garbage_ ? 100 : 20));
    }
  }

  uint16_t port_;
  bool garbage_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> reconnects_{0};
  std::atomic<int64_t> open_{0};
  std::thread thread_;
};

// The peers' queue, shut down when it goes. Declared before the peers, so it
// outlives them: a connection must be released before its queue shuts down,
// since the shutdown destroys the io_context its socket and timer belong to.
class PeerQueue {
 public:
  PeerQueue() : queue_(AsioQueue::create("bench.peers")) {}
  ~PeerQueue() { queue_->shutdown(); }
  PeerQueue(const PeerQueue&) = delete;
  PeerQueue& operator=(const PeerQueue&) = delete;
  const std::shared_ptr<AsioQueue>& get() const { return queue_; }

 private:
  std::shared_ptr<AsioQueue> queue_;
};

void BM_Flood(benchmark::State& state) {
  FileLimit::raiseToHard();
  const bool garbage = state.range(0) == 1;
  const size_t count = smoke() ? 100 : 1000;
  const double window = smoke() ? 1 : 5;
  for (auto _ : state) {
    RealHost host;
    PeerQueue queue;
    Peer viewer(queue.get(), host.key, host.port, viewerHello("Viewer"));
    if (!viewer.waitForWelcome(30)) state.SkipWithError("the viewer did not get in");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double alone = frameRate(viewer, window);
    Flood flood(host.port, count, garbage);
    std::this_thread::sleep_for(std::chrono::seconds(smoke() ? 1 : 3));
    const double during = frameRate(viewer, window);
    const auto start = std::chrono::steady_clock::now();
    Peer second(queue.get(), host.key, host.port, commandHello("Second"));
    const bool in = second.waitForWelcome(30);
    state.counters["fpsAlone"] = alone;
    state.counters["fpsFlood"] = during;
    state.counters["fpsRatio"] = alone > 0 ? during / alone : 0;
    state.counters["joinSeconds"] = in ? secondsSince(start) : -1;
    state.counters["floodOpen"] = static_cast<double>(flood.open());
    state.counters["floodReconnects"] = static_cast<double>(flood.reconnects());
    state.counters["hostRssMiB"] = static_cast<double>(residentKiB(host.process.pid())) / 1024;
    state.counters["viewerSurvived"] = viewer.closed() ? 0 : 1;
  }
}
BENCHMARK(BM_Flood)->Arg(0)->Arg(1)->ArgName("garbage")->Iterations(1)->UseRealTime()->Unit(
    benchmark::kSecond);

void BM_TextPing(benchmark::State& state) {
  for (auto _ : state) {
    RealHost host;
    PeerQueue queue;
    Peer typist(queue.get(), host.key, host.port, viewerHello("Typist"));
    Peer pinger(queue.get(), host.key, host.port, commandHello("Pinger"));
    if (!typist.waitForWelcome(30) || !pinger.waitForWelcome(30)) {
      state.SkipWithError("the clients did not get in");
    }
    const int64_t kind = state.range(0);
    const int length = smoke() ? 300 : 2000;
    std::string text;
    for (int i = 0; i < length; ++i) {
      if (kind == 2) {
        // Far more distinct characters than spare keycodes: each needs a binding.
        const char32_t c = 0x4E00 + static_cast<char32_t>(i % 300);
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
      } else if (kind == 1 && i % 4 == 3) {
        text += i % 8 == 3 ? "\xC3\xA9" : "\xC3\x9F";  // é, ß: no key of the us layout
      } else {
        text += static_cast<char>('a' + i % 26);
      }
    }
    // A window of our own has the focus and counts the key presses.
    test::XEventRecorder recorder(host.x->display());
    const auto typing = std::chrono::steady_clock::now();
    typist.send(msg::Text{text});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = std::chrono::steady_clock::now();
    pinger.send(msg::Ping{42});
    const bool answered = pinger.waitForPong(42, 120);
    state.counters["pongSeconds"] = answered ? secondsSince(start) : -1;
    const bool typed = recorder.waitFor(
        [length](const std::vector<test::XEventRecorder::Record>& records) {
          return std::count_if(records.begin(), records.end(), [](const auto& r) {
                   return r.type == test::XEventRecorder::Record::Type::key;
                 }) >= length;
        },
        300);
    state.counters["typedSeconds"] = typed ? secondsSince(typing) : -1;
    if (!typed) state.SkipWithError("the text did not arrive in the focused window");
    std::string got = recorder.waitForText(text, 1);
    state.counters["typedAsSent"] = got == text ? 1 : 0;
  }
}
BENCHMARK(BM_TextPing)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("spare")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Writes `text` to a file and has xclip serve it as the clipboard of the
// host's X server; xclip ends with the X server.
void serveClipboard(const RealHost& host, const test::TempDir& dir, const std::string& text) {
  const std::string file = (dir.path() / "text").string();
  FILE* f = std::fopen(file.c_str(), "w");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  std::string out;
  test::run({"sh", "-c", "xclip -selection clipboard -i " + file + " >/dev/null 2>&1 &"}, &out, 20,
            {{"DISPLAY", host.x->display()}});
  std::this_thread::sleep_for(std::chrono::seconds(1));
}

Bytes controlFrame(const ControlMessage& message) {
  Bytes payload = message.encode();
  Bytes frame{static_cast<uint8_t>(FrameType::control)};
  appendBE(frame, static_cast<uint32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

void BM_Clipboard(benchmark::State& state) {
  const bool oversized = state.range(0) == 1;
  for (auto _ : state) {
    RealHost host;
    test::TempDir dir;
    serveClipboard(host, dir,
                   oversized ? std::string(5'600'000, '\x01') : std::string(1'000'000, 'a'));
    PeerQueue queue;
    Peer client(queue.get(), host.key, host.port, commandHello("Client"));
    if (!client.waitForWelcome(30)) state.SkipWithError("the client did not get in");
    const int64_t rest = residentKiB(host.process.pid());
    client.send(msg::RequestClipboard{});
    const auto isClipboard = [](const ControlMessage& m) { return m.is<msg::Clipboard>(); };
    const bool answered = client.waitFor(isClipboard, smoke() ? 3 : 10);
    client.send(msg::Ping{1});
    const bool survived = client.waitForPong(1, 20);
    state.counters["clipboardAnswers"] = answered ? 1 : 0;
    state.counters["survived"] = survived ? 1 : 0;
    state.counters["refusalLogged"] =
        host.process.output().find("not sending a control message") != std::string::npos;
    state.counters["hostRssGrowthMiB"] =
        static_cast<double>(residentKiB(host.process.pid()) - rest) / 1024;
  }
}
BENCHMARK(BM_Clipboard)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("oversized")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_ClipboardBurst(benchmark::State& state) {
  for (auto _ : state) {
    RealHost host;
    test::TempDir dir;
    serveClipboard(host, dir, std::string(900'000, 'a'));
    PeerQueue queue;
    // Paired, but never asks the connection for a byte: what the host sends
    // stays in the sockets' buffers.
    auto hoarder = AsioNetConnection::createClient(queue.get(), "127.0.0.1", host.port,
                                                   ZynoSecurity::parameters(host.key));
    auto hoarderState =
        std::make_shared<std::atomic<NetConnection::State>>(NetConnection::State::setup);
    hoarder->setStateHandler([hoarderState](NetConnection::State s,
                                            const std::optional<NetError>&) { *hoarderState = s; });
    hoarder->start(queue.get());
    for (int i = 0; i < 3000 && *hoarderState != NetConnection::State::ready; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (*hoarderState != NetConnection::State::ready) {
      state.SkipWithError("the hoarding client did not connect");
      break;
    }
    Bytes burst = controlFrame(msg::Hello{commandHello("Hoarder")});
    const Bytes request = controlFrame(msg::RequestClipboard{});
    for (int i = 0; i < 2000; ++i) burst.insert(burst.end(), request.begin(), request.end());
    hoarder->send(std::move(burst), [](const std::optional<NetError>&) {});
    // The burst reaches the host and its first answers are on their way.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const auto start = std::chrono::steady_clock::now();
    Peer second(queue.get(), host.key, host.port, commandHello("Second"));
    const bool in = second.waitForWelcome(30);
    state.counters["greetSeconds"] = in ? secondsSince(start) : -1;
    const auto s = hoarderState->load();
    state.counters["hoarderClosed"] =
        s == NetConnection::State::failed || s == NetConnection::State::cancelled;
    state.counters["hostRssMiB"] = static_cast<double>(residentKiB(host.process.pid())) / 1024;
    hoarder->cancel();
    if (!in) state.SkipWithError("the second client did not get in");
  }
}
BENCHMARK(BM_ClipboardBurst)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zyno::bench

BENCHMARK_MAIN();
