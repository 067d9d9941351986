// SPDX-License-Identifier: GPL-3.0-or-later
// What one peer can make the host hold in memory, over real TLS on loopback:
// the host end is a ZynoConnection on an AsioNetConnection, whose control
// frames are decoded as the session decodes them; the peer is made to cost
// this process next to nothing (it sends in pieces of 64 KiB, or never reads).
//
//   OneFrame/<kind>: one frame up to the 32 MiB limit, read, decoded and
//     dropped: arrays nested 16 MiB deep, a 32 MiB text, a 32 MiB document of
//     one flat array, a 32 MiB video frame (which a client never sends: read
//     and ignored), and a header that announces 32 MiB followed by a few
//     bytes only.
//   UnreadAnswers: 2,000 answers of 900 kB sent to a peer that never reads.
//
// Each reports `peakOverRestMiB` (resident memory at its peak, VmHWM after a
// reset through /proc/self/clear_refs, above the resting size just before)
// and `heapPeakMiB` (the peak of live C++ heap bytes above the same moment),
// and for a frame both as a multiple of the frame's size. `closed` says
// whether the host ended the connection. Freed buffers go back to the system
// at once (mallopt below), so the resting size is what is live.
//
// Figures by hand: build/release/bench/PeerCostBench
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "base/AsioQueue.h"
#include "platform/linux/net/AsioNetConnection.h"
#include "platform/linux/net/AsioNetListener.h"
#include "protocol/ControlMessage.h"
#include "transport/ZynoConnection.h"
#include "transport/ZynoSecurity.h"

namespace {

std::atomic<int64_t> liveHeap{0};
std::atomic<int64_t> peakHeap{0};

void noteAllocation(void* p) {
  const auto now =
      liveHeap.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
      static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = peakHeap.load(std::memory_order_relaxed);
  while (now > peak && !peakHeap.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

// GCC 12 at -O3 inlines these into std::allocator and then reports the
// free() of what operator new returned as a mismatch: it is the pair we define.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (void* p = std::malloc(size ? size : 1)) {
    noteAllocation(p);
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  if (!p) return;
  liveHeap.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace zyno {
namespace {

constexpr double MiB = 1024.0 * 1024.0;
constexpr size_t kPiece = 64 * 1024;
constexpr const char* kKey = "ABCD-EFGH-JKMN-PQRS";

bool smoke() { return std::getenv("ZYNO_BENCH_SMOKE") != nullptr; }

int64_t statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stoll(line.substr(std::string(field).size()));
  }
  return 0;
}

// Resident and heap sizes from now on, as peaks above this moment.
class MemoryWatch {
 public:
  MemoryWatch() {
    restKiB_ = statusKiB("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM := VmRSS
    restHeap_ = liveHeap.load();
    peakHeap.store(restHeap_);
  }
  double peakOverRestMiB() const { return (statusKiB("VmHWM:") - restKiB_) * 1024.0 / MiB; }
  double heapPeakMiB() const { return static_cast<double>(peakHeap.load() - restHeap_) / MiB; }

 private:
  int64_t restKiB_ = 0;
  int64_t restHeap_ = 0;
};

class Signal {
 public:
  void raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  bool waitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return raised_; });
  }
  void reset() {
    std::lock_guard lock(mutex_);
    raised_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// A listener with one accepted ZynoConnection (the host's end) and a raw
// client connection (the peer's end), both secured.
class Pair {
 public:
  Pair() {
    const NetParameters parameters = ZynoSecurity::parameters(kKey);
    listener_ = AsioNetListener::create(hostQueue_, parameters, 0);
    listener_->setNewConnectionHandler([this](std::shared_ptr<NetConnection> accepted) {
      host = ZynoConnection::create(std::move(accepted), hostQueue_);
      host->onReady = [this] { hostReady_.raise(); };
      host->onFrame = [this](FrameType type, Bytes payload) {
        // As the session does: decode, act (here: nothing), drop.
        if (type == FrameType::control) decoded = ControlMessage::tryDecode(payload).has_value();
        payload = Bytes{};
        frames.fetch_add(1);
        frameSeen.raise();
      };
      host->onClose = [this](const std::optional<NetError>&) {
        closed = true;
        frameSeen.raise();
      };
      host->start();
    });
    listener_->start();
    peer = AsioNetConnection::createClient(peerQueue_, "127.0.0.1", listener_->port(), parameters);
    peer->setStateHandler([this](NetConnection::State state, const std::optional<NetError>&) {
      if (state == NetConnection::State::ready) peerReady_.raise();
    });
    peer->start(peerQueue_);
    if (!peerReady_.waitFor(std::chrono::seconds(10)) ||
        !hostReady_.waitFor(std::chrono::seconds(10))) {
      std::fprintf(stderr, "PeerCostBench: the loopback pair did not connect\n");
      std::abort();
    }
  }
  ~Pair() {
    peer->cancel();
    if (host) host->connection()->cancel();
    listener_->cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    hostQueue_->shutdown();
    peerQueue_->shutdown();
  }

  // Sends `length` bytes made by `fill(piece, offset)` in pieces, the next
  // one only once the last is out, so the peer holds no more than one piece.
  void sendInPieces(size_t length, std::function<void(Bytes&, size_t)> fill) {
    peerQueue_->post([this, length, fill = std::move(fill)] { sendPiece(length, fill, 0); });
  }

  std::shared_ptr<ZynoConnection> host;
  std::shared_ptr<AsioNetConnection> peer;
  std::atomic<int> frames{0};
  std::atomic<bool> closed{false};
  std::atomic<bool> decoded{false};
  Signal frameSeen;

 private:
  void sendPiece(size_t length, const std::function<void(Bytes&, size_t)>& fill, size_t offset) {
    if (offset >= length) return;
    Bytes piece(std::min(kPiece, length - offset));
    fill(piece, offset);
    const size_t next = offset + piece.size();
    peer->send(std::move(piece), [this, length, fill, next](const std::optional<NetError>& error) {
      if (!error) peerQueue_->post([this, length, fill, next] { sendPiece(length, fill, next); });
    });
  }

  std::shared_ptr<AsioQueue> hostQueue_ = AsioQueue::create("zyno.net");
  std::shared_ptr<AsioQueue> peerQueue_ = AsioQueue::create("peer");
  std::shared_ptr<AsioNetListener> listener_;
  Signal hostReady_;
  Signal peerReady_;
};

enum class Kind { nested, text, flatArray, binary, headerOnly };

// The payload byte at `at` of a frame of `length` bytes.
uint8_t payloadByte(Kind kind, size_t length, size_t at) {
  switch (kind) {
    case Kind::nested: return at < length / 2 ? '[' : ']';
    case Kind::text: {
      static constexpr std::string_view head = R"({"text":{"_0":")";
      static constexpr std::string_view tail = R"("}})";
      if (at < head.size()) return static_cast<uint8_t>(head[at]);
      if (at >= length - tail.size())
        return static_cast<uint8_t>(tail[at - (length - tail.size())]);
      return 'a' + at % 26;
    }
    case Kind::flatArray: {
      // {"ping":{"_0":1},"x":[0,0,...,0]} padded with spaces to the length.
      static constexpr std::string_view head = R"({"ping":{"_0":1},"x":[0)";
      if (at < head.size()) return static_cast<uint8_t>(head[at]);
      if (at == length - 1) return '}';
      if (at == length - 2) return ']';
      if (at == length - 3) return ' ';
      return (at - head.size()) % 2 == 0 ? ',' : '0';
    }
    case Kind::binary:
    case Kind::headerOnly: return static_cast<uint8_t>(at * 7);
  }
  return 0;
}

void OneFrame(benchmark::State& state, Kind kind, size_t length) {
  if (smoke()) length /= 16;
  const auto type =
      static_cast<uint8_t>(kind == Kind::binary ? FrameType::videoFrame : FrameType::control);
  const size_t sent = kind == Kind::headerOnly ? ZynoConnection::headerLength + 16
                                               : ZynoConnection::headerLength + length;
  for (auto _ : state) {
    state.PauseTiming();
    Pair pair;
    state.ResumeTiming();
    MemoryWatch watch;
    pair.sendInPieces(sent, [kind, type, length](Bytes& piece, size_t offset) {
      for (size_t i = 0; i < piece.size(); ++i) {
        const size_t at = offset + i;
        if (at == 0) {
          piece[i] = type;
        } else if (at < ZynoConnection::headerLength) {
          piece[i] = static_cast<uint8_t>(length >> (8 * (ZynoConnection::headerLength - 1 - at)));
        } else {
          piece[i] = payloadByte(kind, length, at - ZynoConnection::headerLength);
        }
      }
    });
    if (kind == Kind::headerOnly) {
      // Nothing is delivered; give the host time to read what came.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } else if (!pair.frameSeen.waitFor(std::chrono::seconds(120))) {
      state.SkipWithError("the frame never arrived");
      return;
    }
    state.counters["peakOverRestMiB"] = watch.peakOverRestMiB();
    state.counters["heapPeakMiB"] = watch.heapPeakMiB();
    state.counters["peakPerFrameSize"] =
        watch.peakOverRestMiB() * MiB / static_cast<double>(length);
    state.counters["heapPerFrameSize"] = watch.heapPeakMiB() * MiB / static_cast<double>(length);
    state.counters["decoded"] = pair.decoded ? 1 : 0;
    state.counters["closed"] = pair.closed ? 1 : 0;
  }
}

constexpr size_t kLimit = 33'554'432;
BENCHMARK_CAPTURE(OneFrame, nested16MiB, Kind::nested, kLimit / 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OneFrame, text32MiB, Kind::text, kLimit)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OneFrame, flatArray32MiB, Kind::flatArray, kLimit)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OneFrame, video32MiB, Kind::binary, kLimit)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OneFrame, headerOnly32MiB, Kind::headerOnly, kLimit)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A clipboard answer for each of many requests, to a peer that never reads:
// what the host holds for it is bounded, or grows with every answer.
void UnreadAnswers(benchmark::State& state) {
  const int answers = smoke() ? 200 : 2000;
  const Bytes answer = ControlMessage(msg::Clipboard{std::string(900'000, 'c')}).encode();
  for (auto _ : state) {
    state.PauseTiming();
    Pair pair;
    state.ResumeTiming();
    MemoryWatch watch;
    // From another thread than the network queue, as the main thread answers.
    for (int i = 0; i < answers; ++i) pair.host->send(FrameType::control, answer);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    state.counters["peakOverRestMiB"] = watch.peakOverRestMiB();
    state.counters["heapPeakMiB"] = watch.heapPeakMiB();
    state.counters["closed"] = pair.closed ? 1 : 0;
    state.counters["answersMiB"] = static_cast<double>(answer.size()) * answers / MiB;
  }
}
BENCHMARK(UnreadAnswers)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zyno

int main(int argc, char** argv) {
  // Large buffers come from and go back to the system directly, and free
  // memory is trimmed early, so resident memory follows what is live.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
