// SPDX-License-Identifier: GPL-3.0-or-later
#include <atomic>
#include <vector>

#include "base/TaskPool.h"
#include "base/ThreadCheck.h"
#include "input/Characters.h"
#include "input/InputInjector.h"
#include "input/KeyLayout.h"
#include "input/ScreenLock.h"

namespace zyno::ScreenLock {
namespace {

constexpr const char* kActivityName = "Zyno Vivador";
const Duration kEscapeDelay = seconds(0.6);
const Duration kTypingDelay = seconds(0.5);
const Duration kBetweenCharacters = std::chrono::milliseconds(12);
const Duration kCheckDelay = seconds(2);

template <class String>
void wipe(String& s) {
  volatile auto* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// A line break or another control character would press Return (or worse)
// in the middle of the password; none belongs in one. Any code point counts,
// not only the first: a Tab or Escape joined to a letter by a zero-width
// joiner is still pressed as that key.
bool isControl(const std::u32string& character) {
  if (character.empty()) return true;
  for (char32_t c : character) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

// Two unlocks at once would interleave their characters in the one lock
// screen; the second is refused while the first runs.
std::atomic<bool> running{false};

// One unlock in progress: the password's characters until they are typed.
struct Run {
  std::vector<std::u32string> characters;
  size_t next = 0;
  std::shared_ptr<InputInjector> injector;
  SerialQueue& queue;
  std::function<void(bool)> done;
  SessionLock& lock;
  TaskPool& tasks;
  bool holdsTurn = true;

  ~Run() {
    forget();
    release();
  }
  // Lets the next unlock start; the run may still be finishing.
  void release() {
    if (holdsTurn) running.store(false);
    holdsTurn = false;
  }
  void forget() {
    for (auto& c : characters) wipe(c);
    characters.clear();
  }
};

// Reads the lock state as a task and goes on with it on the run's queue:
// the read is a bus round trip, and the queue is the network's.
void whenRead(const std::shared_ptr<Run>& run, void (*then)(const std::shared_ptr<Run>&, bool)) {
  run->tasks.spawn([run, then] {
    const bool locked = isLocked(run->lock);
    run->queue.post([run, then, locked] { then(run, locked); });
  });
}

void finish(const std::shared_ptr<Run>& run) {
  run->forget();
  run->queue.postAfter(kCheckDelay, [run] {
    whenRead(run, [](const std::shared_ptr<Run>& run, bool locked) {
      run->release();
      if (run->done) run->done(!locked);
    });
  });
}

// Types one character, then schedules the next one 12 ms later; after the
// last one (and its pause) presses Return. Someone at the computer may unlock
// it at any moment, so the lock is read again before every key: what would
// follow lands in whatever window has the focus.
void typeNext(const std::shared_ptr<Run>& run, bool locked) {
  if (!locked) {
    finish(run);
    return;
  }
  while (run->next < run->characters.size() && isControl(run->characters[run->next])) {
    wipe(run->characters[run->next++]);
  }
  if (run->next == run->characters.size()) {
    run->injector->press(KeyLayout::returnKey, ModifierKeys::none);
    finish(run);
    return;
  }
  std::u32string& character = run->characters[run->next++];
  if (auto key = InputInjector::usKey(character)) {
    run->injector->press(key->keyCode, key->shift ? ModifierKeys::shift : ModifierKeys::none);
  } else {
    run->injector->typeCharacter(character);
  }
  wipe(character);
  run->queue.postAfter(kBetweenCharacters, [run] { whenRead(run, typeNext); });
}

// Escape in an unlocked desktop would close or cancel whatever has the focus.
void pressEscape(const std::shared_ptr<Run>& run, bool locked) {
  if (!locked) {
    finish(run);
    return;
  }
  run->injector->press(KeyLayout::escapeKey, ModifierKeys::none);
  run->queue.postAfter(kTypingDelay, [run] { whenRead(run, typeNext); });
}

}  // namespace

void wipeSecret(std::string& secret) { wipe(secret); }
void wipeSecret(Bytes& secret) { wipe(secret); }

bool passwordFits(std::string_view password) {
  // The byte count first: it bounds the work of counting the characters.
  if (password.size() > maxPasswordBytes) return false;
  size_t at = 0;
  for (size_t count = 0; at < password.size(); ++count) {
    if (count == maxPasswordCharacters) return false;
    std::u32string character = Characters::next(password, at);
    wipe(character);
  }
  return true;
}

bool unlock(std::string password, std::shared_ptr<InputInjector> injector, SerialQueue& queue,
            std::function<void(bool unlocked)> done, const UnlockServices& services) {
  ZYNO_DCHECK_ON(queue);
  bool idle = false;
  if (!passwordFits(password) || !running.compare_exchange_strong(idle, true)) {
    wipeSecret(password);
    return false;
  }
  auto run = std::shared_ptr<Run>(new Run{Characters::split(password), 0, std::move(injector),
                                          queue, std::move(done), services.lock, services.tasks});
  wipeSecret(password);

  // The power service belongs to the main queue.
  services.mainQueue.post([&power = services.power] { power.declareUserActivity(kActivityName); });
  queue.postAfter(kEscapeDelay, [run] { whenRead(run, pressEscape); });
  return true;
}

}  // namespace zyno::ScreenLock
