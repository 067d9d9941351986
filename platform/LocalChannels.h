// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the host's local channels (the single-instance hand-over and
// --show-pairing, over Unix sockets in the runtime folder) need to know
// before they trust a path or a peer. Callable from any thread.

#include <filesystem>
#include <optional>
#include <string>

namespace zyno::local {

// This process's effective user id: the one a peer must share.
unsigned currentUser();

// The user id of the process at the other end of a connected Unix socket
// (the kernel's record from connect or listen), nullopt when the descriptor
// is no such socket.
std::optional<unsigned> peerUser(int socketDescriptor);

// Why `folder` may not hold the channels' sockets and lock files: another
// user owns it, or its mode lets others in (anyone who can write there could
// put a socket of their own at our path). Empty when it is a folder of this
// user's alone.
std::string runtimeFolderProblem(const std::filesystem::path& folder);

// $XDG_RUNTIME_DIR, and why it may not hold the local sockets ("" when it
// may; `path` is empty when there is none).
struct RuntimeFolder {
  std::string path;
  std::string problem;
};
RuntimeFolder runtimeFolder();

// A session bus the caller finds as well as the host: one named in the
// environment, or the user bus in a safe runtime folder; never one libdbus
// would launch for the X display just for this call (a private one would
// be this process's alone, and would outlive it).
bool sessionBusNamed();

}  // namespace zyno::local
