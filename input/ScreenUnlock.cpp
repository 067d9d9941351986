// SPDX-License-Identifier: GPL-3.0-or-later
#include <vector>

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
// in the middle of the password; none belongs in one.
bool isControl(const std::u32string& character) {
  const char32_t c = character.empty() ? 0 : character.front();
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// One unlock in progress: the password's characters until they are typed.
struct Run {
  std::vector<std::u32string> characters;
  size_t next = 0;
  std::shared_ptr<InputInjector> injector;
  SerialQueue& queue;
  std::function<void(bool)> done;
  SessionLock& lock;

  ~Run() { forget(); }
  void forget() {
    for (auto& c : characters) wipe(c);
    characters.clear();
  }
};

void finish(const std::shared_ptr<Run>& run) {
  run->forget();
  run->queue.postAfter(kCheckDelay, [run] {
    if (run->done) run->done(!isLocked(run->lock));
  });
}

// Types one character, then schedules the next one 12 ms later; after the
// last one (and its pause) presses Return. Someone at the computer may unlock
// it at any moment, so the lock is read again before every key: what would
// follow lands in whatever window has the focus.
void typeNext(const std::shared_ptr<Run>& run) {
  if (!isLocked(run->lock)) {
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
  run->queue.postAfter(kBetweenCharacters, [run] { typeNext(run); });
}

}  // namespace

void wipeSecret(std::string& secret) { wipe(secret); }
void wipeSecret(Bytes& secret) { wipe(secret); }

void unlock(std::string password, std::shared_ptr<InputInjector> injector, SerialQueue& queue,
            std::function<void(bool unlocked)> done, const UnlockServices& services) {
  ZYNO_DCHECK_ON(queue);
  auto run = std::shared_ptr<Run>(new Run{Characters::split(password), 0, std::move(injector),
                                          queue, std::move(done), services.lock});
  wipeSecret(password);

  // The power service belongs to the main queue.
  services.mainQueue.post([&power = services.power] { power.declareUserActivity(kActivityName); });
  queue.postAfter(kEscapeDelay, [run] {
    run->injector->press(KeyLayout::escapeKey, ModifierKeys::none);
    run->queue.postAfter(kTypingDelay, [run] { typeNext(run); });
  });
}

}  // namespace zyno::ScreenLock
