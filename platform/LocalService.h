// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A service of this user's session that other starts of the program reach:
// a name on the session bus whose object answers one method, or, where there
// is no session bus, a lock file and a Unix socket in the runtime folder. Its
// users bring their own policy (the names, the request, how the owner
// answers) and their own order of owning and asking; the service brings the
// checks every local channel makes (see LocalChannels.h): only a process of
// this user is answered, on the bus (the caller's user, which the bus knows)
// and on the socket (the peer's credentials); nothing is asked of a socket
// listener of another user; the socket is used only in a runtime folder of
// this user's alone.
//
// Main thread, with the Qt application made (a test may own one on a thread
// with an event loop of its own). `answer` runs on the application's main
// thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zyno {

class LocalService {
 public:
  struct Policy {
    std::string busName;
    std::string objectPath;
    std::string interface;
    std::string method;
    // The lock and the socket are <runtime folder>/<socketStem>.lock and .socket.
    std::string socketStem;
    // The word a socket caller writes, on a line of its own.
    std::string request;
    // Empty: the owner answers with the text `answer` makes (a string on the
    // bus; the socket closes after it). Otherwise the owner answers at once
    // with this line (an empty reply on the bus) and runs `answer` afterwards:
    // the caller may be blocked on the very thread `answer` needs.
    std::string acknowledgement;
    // Whether a caller first checks that the bus name's owner runs as this
    // user, and asks nothing of another's.
    bool askOnlyThisUsersOwner = false;
    bool operator==(const Policy&) const = default;
  };

  enum class Own {
    owned,        // the name or the socket is ours; callers are answered
    taken,        // another process holds the name or the lock
    unavailable,  // no session bus, or no runtime folder of this user's alone, or no socket
  };

  struct Reply {
    enum class Kind {
      answered,     // `text` is the owner's answer
      unreachable,  // no session bus, or no runtime folder of this user's alone
      noOwner,      // nobody holds the name or listens at the socket
      stranger,     // the owner runs as another user: nothing was asked
      silent,       // an owner took the call and gave no answer in time
    };
    Kind kind;
    std::string text;
    bool operator==(const Reply&) const = default;
  };

  virtual ~LocalService() = default;

  // What the owner answers; may be set, replaced or cleared at any time.
  virtual void setAnswer(std::function<std::string()> answer) = 0;

  // The owner's side. A name this process's connection already holds is
  // used as it is and left to its holder at the end.
  virtual Own ownOnBus() = 0;
  // A lock left by a process that died is stale and taken over.
  virtual Own ownSocket() = 0;

  // The caller's side, waiting up to `answerWithin` for the answer.
  virtual Reply askOnBus(std::chrono::milliseconds answerWithin) = 0;
  // Gives up when no listener takes the connection within `connectWithin`.
  virtual Reply askOnSocket(std::chrono::milliseconds connectWithin,
                            std::chrono::milliseconds answerWithin) = 0;

  // The process id of the bus name's owner; nullopt when it has none.
  virtual std::optional<long long> busOwnerPid() = 0;
  // The process id written in the lock, 0 when unknown.
  virtual long long lockHolderPid() = 0;
  // The socket's path, "" without a runtime folder of this user's alone.
  virtual std::string socketPath() const = 0;
};

// How a user that may not pick the implementation gets one.
using LocalServiceMaker = std::function<std::unique_ptr<LocalService>(LocalService::Policy)>;

}  // namespace zyno
