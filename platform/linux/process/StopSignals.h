// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SIGINT and SIGTERM end the host within two seconds, wherever it is: in
// start-up, in the Qt loop, or stuck in a call that never returns on the
// main thread (a keyring prompt, a bus peer that does not answer).
//
// A watchdog thread ("zyno.stop"), started by catchEarly(), receives every
// stop. It asks the main loop to quit (StopSignals' `onStop`, run once the
// loop has made one) and gives the clean shutdown `grace`; a process still
// alive then is ended from the watchdog: the children named to
// endAtHardStop() are asked to stop and given a little time, and the process
// dies by the signal it was sent, as it would had it not caught it (a
// shell sees 128 + the signal; a script run by a shell stops on Ctrl-C).
//
// What a hard stop undoes, and what it leaves:
//  - a private X server: stopped (it removes its socket and lock); were it
//    not, the kernel kills it with the main thread (PrivateXServer's
//    parent-death signal), leaving its socket and lock for the next server
//    of that number to clear;
//  - the X authority file of that server stays (in a folder only this user
//    reads, with a cookie that opens nothing any more);
//  - X11 virtual-display leftovers stay; the next start removes them by name;
//  - what the kernel or a bus peer ends with the process is ended: logind
//    inhibitors (descriptors), the portal session, screen-saver inhibitions
//    and the Avahi entry (bus connections), the X screen-saver suspension
//    (the X connection);
//  - an atomic defaults write cut short leaves the old file whole.
//
// Threads: catchEarly() and block() on the main thread, catchEarly() before
// any other thread exists, block() before any other thread but the watchdog
// exists (all later threads inherit the blocked mask). Until block() the two
// signals stay unblocked on the main thread, so that children started then
// (a private X server) do not inherit a blocked mask; a stop in that time is
// noted (stopRequestedEarly()) and also starts the watchdog's clock.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace zyno {

class StopSignals {
 public:
  // From the first stop to the hard stop; the hard stop then takes at most
  // `childGrace` more, so the process ends within two seconds; as late as
  // that allows, so that a clean stop on a loaded machine is not cut short.
  static constexpr std::chrono::milliseconds grace{1450};
  static constexpr std::chrono::milliseconds childGrace{250};

  // Notes the two signals in a flag until block(), and starts the watchdog.
  // Throws zyno::Error when the watchdog cannot be made.
  static void catchEarly();
  // Blocks the two signals in the calling thread; from now on the watchdog
  // reads them. Throws zyno::Error when the mask cannot be set.
  static void block();
  // Whether a stop came between catchEarly() and block().
  static bool stopRequestedEarly();
  // A child process this process started that a hard stop ends too. Any
  // thread; the child may already be gone by then.
  static void endAtHardStop(pid_t child);

  // Main thread, with the Qt application alive: runs `onStop` on the Qt loop
  // once a stop has come, also for one that came before it was made.
  explicit StopSignals(std::function<void(int signal)> onStop);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::function<void(int)> onStop_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace zyno
