// SPDX-License-Identifier: GPL-3.0-or-later
// `zyno-vivador --show-pairing`, run from another terminal of the session: it
// prints the pairing block the running host's own terminal shows, whether the
// session reaches that host over its bus or its runtime folder and whether the
// host serves the desktop or a private X server; with no host it says so.
// Every test may start a host, which prefers port 47800, and holds its lock.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/linux/x11/PrivateXServer.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/HostProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ProcessTree.h"

namespace zyno {
namespace {

using test::Child;
using test::ForeignListener;
using test::HostProcess;
using test::PrivateBus;
using test::TempDir;

std::string withoutCarriageReturns(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// From "Zyno Vivador is running on" to the end of the line after the QR code.
std::string pairingBlock(const std::string& text) {
  const std::string plain = withoutCarriageReturns(text);
  const size_t start = plain.find("Zyno Vivador is running on ");
  const std::string last = "Ctrl-C stops the host.\n";
  const size_t end = plain.find(last, start);
  if (start == std::string::npos || end == std::string::npos) return {};
  return plain.substr(start, end + last.size() - start);
}

// The host's session: its runtime folder and, when it has one, its bus.
struct Session {
  TempDir runtime;
  TempDir otherRuntime;
  std::unique_ptr<PrivateBus> bus;

  explicit Session(bool withBus) {
    if (withBus) bus = std::make_unique<PrivateBus>(PrivateBus::Type::session);
  }
  std::map<std::string, std::string> env() const {
    return {{"XDG_RUNTIME_DIR", runtime.path().string()},
            {"DBUS_SESSION_BUS_ADDRESS",
             bus ? bus->address() : "unix:path=" + (runtime.path() / "no-bus").string()}};
  }
  // A terminal of the same session. With a bus it has a runtime folder of its
  // own, so only the bus can bring the answer.
  std::map<std::string, std::string> callerEnv() const {
    auto e = env();
    if (bus) e["XDG_RUNTIME_DIR"] = otherRuntime.path().string();
    return e;
  }
};

struct Shown {
  int code = -1;
  std::string out;
  std::string err;
};

Shown showPairing(const Session& session) {
  Child caller({ZYNO_VIVADOR, "--show-pairing"}, session.callerEnv());
  Shown shown;
  shown.code = caller.wait(30);
  shown.out = caller.output();
  shown.err = caller.errors();
  return shown;
}

// Asks until a host answers: one started without a terminal gives no sign
// of being ready.
Shown showPairingOnceUp(const Session& session) {
  Shown shown;
  for (int attempt = 0; attempt < 100; ++attempt) {
    shown = showPairing(session);
    if (shown.code == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return shown;
}

// Every file's contents under `dir`, for a search.
std::string allFileContents(const std::filesystem::path& dir) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

struct Case {
  const char* name;
  bool desktop;  // the host serves a display it was given, else a private one
  bool sessionBus;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ShowPairingTest : public ::testing::TestWithParam<Case> {};

TEST_P(ShowPairingTest, PrintsTheBlockTheHostsTerminalShows) {
  const Case c = GetParam();
  Session session(c.sessionBus);
  std::unique_ptr<PrivateXServer> server;
  std::optional<std::string> display;
  if (c.desktop) {
    server = PrivateXServer::start({1280, 720});
    display = server->display();
  }
  HostProcess host(display, /*terminal=*/true, session.env());
  const auto key = host.field("Pairing key");
  ASSERT_TRUE(key) << host.output();
  ASSERT_TRUE(host.waitFor("Ctrl-C stops the host.")) << host.output();

  const Shown shown = showPairing(session);
  ASSERT_EQ(shown.code, 0) << shown.err;
  const std::string block = pairingBlock(shown.out);
  ASSERT_FALSE(block.empty()) << shown.out;
  EXPECT_EQ(block, pairingBlock(host.output()));
  EXPECT_NE(block.find("Pairing key: " + *key + "\n"), std::string::npos) << block;
  EXPECT_NE(block.find("\x1b[30;47m"), std::string::npos) << "no QR code in\n" << block;
  // Nothing of the channel keeps the key: the lock and the socket hold no text of it.
  EXPECT_EQ(allFileContents(session.runtime.path()).find(*key), std::string::npos);
  EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
}

INSTANTIATE_TEST_SUITE_P(Hosts, ShowPairingTest,
                         ::testing::Values(Case{"DesktopOverTheRuntimeFolder", true, false},
                                           Case{"DesktopOverTheSessionBus", true, true},
                                           Case{"PrivateDisplayOverTheRuntimeFolder", false, false},
                                           Case{"PrivateDisplayOverTheSessionBus", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// How the user unit runs it: --private-display with the desktop's displays
// exported, output to the journal rather than a terminal. The host takes a
// private X server, leaves the desktop host's name free, writes nothing of the
// pairing, and a terminal of the session still gets the block.
TEST(ShowPairingServiceTest, AHostStartedLikeTheUserUnitIsPairedFromATerminal) {
  Session session(/*withBus=*/true);
  auto desktop = PrivateXServer::start({1280, 720});
  auto env = session.env();
  env["DISPLAY"] = desktop->display();
  // What a Wayland desktop exports as well; no compositor answers there.
  env["WAYLAND_DISPLAY"] = "wayland-zyno-absent";
  env["XDG_SESSION_TYPE"] = "wayland";
  env["XDG_CONFIG_HOME"] = (session.runtime.path() / "config").string();
  env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (session.runtime.path() / "no-bus").string();
  Child host({ZYNO_VIVADOR, "--private-display"}, env);

  const Shown shown = showPairingOnceUp(session);
  ASSERT_EQ(shown.code, 0) << shown.err << host.errors();
  const std::string block = pairingBlock(shown.out);
  ASSERT_FALSE(block.empty()) << shown.out;
  const size_t keyAt = block.find("Pairing key: ");
  ASSERT_NE(keyAt, std::string::npos);
  const std::string key = block.substr(keyAt + 13, 19);

  EXPECT_GT(test::childNamed(host.pid(), "Xvfb"), 0) << "the host serves the exported display";
  auto hasOwner = [&](const std::string& name) {
    std::string out;
    session.bus->busctl({"call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", "s", name},
                        &out);
    return out;
  };
  EXPECT_EQ(hasOwner("com.zynovivador.Host"), "b false\n");
  EXPECT_EQ(hasOwner("com.zynovivador.Host.PrivateDisplay"), "b true\n");
  EXPECT_EQ(host.output().find(key), std::string::npos) << host.output();
  EXPECT_EQ(host.errors().find(key), std::string::npos) << host.errors();
  host.kill(SIGTERM);
  EXPECT_EQ(host.wait(20), 0) << host.errors();
}

TEST(ShowPairingNoHostTest, SaysNoHostRunsAndFails) {
  for (bool withBus : {false, true}) {
    SCOPED_TRACE(withBus ? "with a session bus" : "without a session bus");
    Session session(withBus);
    const Shown shown = showPairing(session);
    EXPECT_EQ(shown.code, 1);
    EXPECT_NE(shown.err.find("no Zyno Vivador host is running"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.out, "");
  }
}

// Whoever may write in the runtime folder, or listens at the channel's path as
// another user, could hand out a key of their own: the device paired with it
// would send that host its typing and unlock password. Nothing is taken from
// them, and the caller says why.
struct Stranger {
  const char* name;
  mode_t folderMode;
  uid_t folderOwner;
  const char* says;
};

void PrintTo(const Stranger& c, std::ostream* os) { *os << c.name; }

class ShowPairingStrangerTest : public ::testing::TestWithParam<Stranger> {};

TEST_P(ShowPairingStrangerTest, TakesNoBlockFromAnotherUser) {
  const Stranger c = GetParam();
  Session session(/*withBus=*/false);
  const auto socket = session.runtime.path() / "com.zynovivador.Host.pairing.socket";
  ForeignListener fake(socket, ForeignListener::kNobody,
                       "Zyno Vivador is running on stranger\nPairing key: EVIL-EVIL-EVIL-EVIL\n");
  ASSERT_EQ(::chmod(session.runtime.path().c_str(), c.folderMode), 0);
  ASSERT_EQ(::chown(session.runtime.path().c_str(), c.folderOwner, ::getegid()), 0);

  const Shown shown = showPairing(session);
  EXPECT_EQ(shown.code, 1);
  EXPECT_EQ(shown.out, "");
  EXPECT_NE(shown.err.find(c.says), std::string::npos) << shown.err;
  EXPECT_EQ(shown.err.find("EVIL"), std::string::npos) << shown.err;
}

INSTANTIATE_TEST_SUITE_P(
    Strangers, ShowPairingStrangerTest,
    ::testing::Values(Stranger{"FolderOpenToOthers", 0777, ::geteuid(),
                               "not this user's alone (others may use it"},
                      Stranger{"FolderOfAnotherUser", 0700, ForeignListener::kNobody,
                               "not this user's alone (it belongs to user 65534"},
                      Stranger{"ListenerOfAnotherUser", 0700, ::geteuid(),
                               "belongs to another user"}),
    [](const auto& info) { return std::string(info.param.name); });

// A caller of another user that reaches the socket anyway gets nothing; one
// of this user, the same way, gets the block.
TEST(ShowPairingStrangerCallerTest, TheHostAnswersOnlyItsOwnUser) {
  Session session(/*withBus=*/false);
  HostProcess host(std::nullopt, /*terminal=*/true, session.env());
  const auto key = host.field("Pairing key");
  ASSERT_TRUE(key) << host.output();
  ASSERT_TRUE(host.waitFor("Ctrl-C stops the host.")) << host.output();
  const auto socket = session.runtime.path() / "com.zynovivador.Host.PrivateDisplay.pairing.socket";

  EXPECT_EQ(test::askAs(ForeignListener::kNobody, socket, "pairing\n"), "");
  EXPECT_NE(test::askAs(::geteuid(), socket, "pairing\n").find(*key), std::string::npos);
  EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
}

// On the bus as well, a caller of another user gets an error and no block.
// The test's bus lets every user in; a caller's right to read the bus's
// folder stands for however it reached the socket.
TEST(ShowPairingStrangerCallerTest, OnTheBusTheHostAnswersOnlyItsOwnUser) {
  Session session(/*withBus=*/true);
  HostProcess host(std::nullopt, /*terminal=*/true, session.env());
  const auto key = host.field("Pairing key");
  ASSERT_TRUE(key) << host.output();
  ASSERT_TRUE(host.waitFor("Ctrl-C stops the host.")) << host.output();
  auto callAs = [&](uid_t uid) {
    const std::string id = std::to_string(uid);
    Child call({"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                "--inh-caps=+dac_override,+dac_read_search",
                "--ambient-caps=+dac_override,+dac_read_search", "busctl",
                "--address=" + session.bus->address(), "call",
                "com.zynovivador.Host.PrivateDisplay", "/com/zynovivador/Host/Pairing",
                "com.zynovivador.Host.Pairing", "Block"});
    call.wait(30);
    return call.output() + call.errors();
  };

  const std::string stranger = callAs(ForeignListener::kNobody);
  EXPECT_EQ(stranger.find(*key), std::string::npos) << stranger;
  EXPECT_NE(stranger.find("Access denied"), std::string::npos) << stranger;
  EXPECT_NE(callAs(::geteuid()).find(*key), std::string::npos);
  EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
}

// A host in such a folder says so once and leaves it alone: no lock, no socket.
TEST(ShowPairingStrangerFolderTest, AHostOpensNoChannelInAFolderOthersMayUse) {
  Session session(/*withBus=*/false);
  ASSERT_EQ(::chmod(session.runtime.path().c_str(), 0777), 0);
  HostProcess host(std::nullopt, /*terminal=*/true, session.env());
  ASSERT_TRUE(host.waitFor("Ctrl-C stops the host.")) << host.output();
  EXPECT_TRUE(host.waitFor("the host runs without its local channels")) << host.output();
  for (const auto& entry : std::filesystem::directory_iterator(session.runtime.path())) {
    EXPECT_EQ(entry.path().filename().string().find("com.zynovivador"), std::string::npos)
        << entry.path();
  }
  EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
}

}  // namespace
}  // namespace zyno
