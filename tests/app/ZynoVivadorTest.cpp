// SPDX-License-Identifier: GPL-3.0-or-later
// The real zyno-vivador, started as a user starts it (on a terminal), driven
// by the reference client and by `openssl s_client` over TLS on loopback.
// Every test may take port 47800 and holds its lock.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "base/Bytes.h"
#include "base/Error.h"
#include "platform/linux/files/LinuxSystemInfo.h"
#include "platform/linux/x11/PrivateXServer.h"
#include "platform/linux/x11/X11Support.h"
#include "protocol/PairingLink.h"
#include "tests/support/AvahiSandbox.h"
#include "tests/support/HostProcess.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ProcessTree.h"
#include "tests/support/ReferenceClient.h"

namespace zyno {
namespace {

using test::Child;
using test::HostProcess;

struct Printed {
  std::string key;
  uint16_t port = 0;
  std::string name;
  PairingLink link;
};

// The pairing block as the user reads it off the terminal.
Printed readPrinted(const HostProcess& host) {
  Printed p;
  auto key = host.field("Pairing key");
  auto port = host.field("Port");
  auto link = host.field("Pairing link");
  EXPECT_TRUE(key && port && link) << host.output();
  if (!key || !port || !link) return p;
  p.key = *key;
  p.port = static_cast<uint16_t>(std::stoi(*port));
  auto parsed = PairingLink::parse(*link);
  EXPECT_TRUE(parsed) << *link;
  if (parsed) p.link = *parsed;
  std::smatch m;
  std::string out = host.output();
  if (std::regex_search(out, m, std::regex("Zyno Vivador is running on (.*)\\.\r?\n")))
    p.name = m[1];
  return p;
}

struct ClientRun {
  int code = -1;
  std::string out;
  std::string err;
  std::vector<nlohmann::json> messages;  // the JSON lines
  std::vector<std::string> frames;       // the frame summaries
};

ClientRun runClient(const std::string& key, uint16_t port, std::vector<std::string> args,
                    double seconds = 30) {
  auto client = test::startClient({key, std::to_string(port)}, std::move(args));
  ClientRun run;
  run.code = client->wait(seconds);
  run.out = client->output();
  run.err = client->errors();
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (line[0] == '{') {
      run.messages.push_back(nlohmann::json::parse(line, nullptr, false));
    } else {
      run.frames.push_back(line);
    }
  }
  return run;
}

const nlohmann::json* message(const ClientRun& run, const std::string& kind) {
  for (auto& m : run.messages) {
    if (m.is_object() && m.contains(kind)) return &m[kind];
  }
  return nullptr;
}

// The TLS pre-shared key from the printed key, computed by OpenSSL's own
// tool rather than by our code.
std::string pskHex(const std::string& displayKey) {
  std::string normalized;
  for (char c : displayKey) {
    if (c != '-') normalized += c;
  }
  Child dgst({"openssl", "dgst", "-sha256", "-mac", "HMAC", "-macopt", "key:" + normalized, "-r"},
             {}, "zyno-psk-v1");
  EXPECT_EQ(dgst.wait(20), 0) << dgst.errors();
  return dgst.output().substr(0, 64);
}

std::string controlFrame(const std::string& json) {
  Bytes frame{1};
  appendBE(frame, static_cast<uint32_t>(json.size()));
  frame.insert(frame.end(), json.begin(), json.end());
  return std::string(frame.begin(), frame.end());
}

class ZynoVivadorTest : public ::testing::Test {
 protected:
  void SetUp() override { server = PrivateXServer::start({1280, 720}); }
  std::unique_ptr<PrivateXServer> server;
};

TEST_F(ZynoVivadorTest, PrintsThePairingBlockAndStreamsToAClientWithThatKey) {
  HostProcess host(server->display());
  Printed p = readPrinted(host);
  ASSERT_FALSE(p.key.empty());
  EXPECT_TRUE(std::regex_match(p.key, std::regex("[0-9A-Z]{4}(-[0-9A-Z]{4}){3}"))) << p.key;
  EXPECT_EQ(p.link.port, p.port);
  EXPECT_EQ(p.link.key, std::regex_replace(p.key, std::regex("-"), ""));
  EXPECT_EQ(p.link.name, LinuxSystemInfo().computerName());
  EXPECT_EQ(p.name, p.link.name);
  EXPECT_FALSE(p.link.hostID.empty());
  // The QR code follows: rows of half blocks on a forced white background.
  // The terminal gets them a line at a time, so read on to the line after.
  ASSERT_TRUE(host.waitFor("Ctrl-C stops the host.")) << host.output();
  std::string out = host.output();
  size_t rows = 0;
  for (size_t at = out.find("\x1b[30;47m"); at != std::string::npos;
       at = out.find("\x1b[30;47m", at + 1))
    ++rows;
  EXPECT_GE(rows, 12u);
  ASSERT_TRUE(host.waitFor("Ready for a device")) << host.output();

  test::TempDir dir;
  auto video = (dir.path() / "video.h264").string();
  ClientRun run =
      runClient(p.key, p.port, {"--ack", "--ping", "0.1", "--duration", "3", "--video-out", video});
  EXPECT_EQ(run.code, 0) << run.err;

  const nlohmann::json* welcome = message(run, "welcome");
  ASSERT_NE(welcome, nullptr) << run.out << run.err;
  const auto& w = (*welcome)["_0"];
  EXPECT_EQ(w["hostID"], p.link.hostID);
  EXPECT_EQ(w["hostName"], p.link.name);
  ASSERT_EQ(w["displays"].size(), 1u) << w.dump();
  EXPECT_EQ(w["displays"][0]["width"], 1280);
  EXPECT_EQ(w["displays"][0]["height"], 720);
  EXPECT_EQ(w["activeDisplay"], w["displays"][0]["id"]);
  EXPECT_EQ(w["codec"], "h264");

  const nlohmann::json* pong = message(run, "pong");
  ASSERT_NE(pong, nullptr) << run.out;
  EXPECT_EQ((*pong)["_0"].get<double>(), 0.1);

  ASSERT_FALSE(run.frames.empty()) << run.out;
  EXPECT_EQ(run.frames[0].rfind("videoConfig", 0), 0u) << run.frames[0];
  auto keyFrame = std::find_if(run.frames.begin(), run.frames.end(),
                               [](auto& f) { return f.rfind("videoFrame", 0) == 0; });
  ASSERT_NE(keyFrame, run.frames.end()) << run.out;
  EXPECT_NE(keyFrame->find("key=1"), std::string::npos) << *keyFrame;

  // FFmpeg decodes what the host sent, at the display's size.
  std::string probe;
  ASSERT_EQ(test::run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                       "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of",
                       "csv=p=0", video},
                      &probe, 60),
            0)
      << probe;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(probe, m, std::regex("h264,1280,720,(\\d+)"))) << probe;
  EXPECT_GE(std::stoi(m[1]), 1);

  EXPECT_TRUE(host.waitFor("Connected: zyno-client"));
  size_t connected = host.output().find("Connected: zyno-client");
  EXPECT_TRUE(host.waitFor("Ready for a device", 10));
  EXPECT_NE(host.output().find("Ready for a device", connected), std::string::npos);
  EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
}

// A stop signal while a device watches: the stream's stop, which hops onto
// the capture queue, must still find that queue running, or the host hangs
// in its shutdown.
TEST_F(ZynoVivadorTest, StopsCleanlyWhileADeviceIsStreaming) {
  HostProcess host(server->display());
  Printed p = readPrinted(host);
  ASSERT_TRUE(host.waitFor("Ready for a device")) << host.output();
  auto client = test::startClient({p.key, std::to_string(p.port)},
                                  {"--ack", "--quiet-frames", "--duration", "60"});
  ASSERT_TRUE(host.waitFor("Connected: ")) << host.output();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the stream is running
  EXPECT_EQ(host.stop(SIGTERM, 15), 0) << host.output();
}

TEST_F(ZynoVivadorTest, OnlyThePrintedKeyOpensTheChannel) {
  HostProcess host(server->display());
  Printed p = readPrinted(host);
  ASSERT_FALSE(p.key.empty());
  ASSERT_TRUE(host.waitFor("Ready for a device")) << host.output();
  std::string wrongKey = p.key.substr(0, 18) + (p.key[18] == '2' ? "3" : "2");

  ClientRun wrong = runClient(wrongKey, p.port, {"--ack", "--duration", "2"});
  EXPECT_EQ(wrong.code, 3) << wrong.out << wrong.err;
  EXPECT_TRUE(wrong.messages.empty()) << wrong.out;
  EXPECT_TRUE(wrong.frames.empty()) << wrong.out;

  // `openssl s_client` as a peer that shares none of our code: with the
  // printed key its command-only hello is welcomed; with another it fails.
  const std::string hello = controlFrame(
      R"({"hello":{"_0":{"deviceName":"openssl","protocolVersion":1,)"
      R"("settings":{"maxLongEdge":1920,"fps":60,"bitrateMbps":12},"commandOnly":true}}})");
  auto s_client = [&](const std::string& key) {
    return std::make_unique<Child>(
        std::vector<std::string>{"timeout", "20", "openssl", "s_client", "-connect",
                                 "127.0.0.1:" + std::to_string(p.port), "-quiet", "-tls1_2",
                                 "-cipher", "PSK-AES128-GCM-SHA256", "-psk_identity", "zyno",
                                 "-psk", pskHex(key)},
        std::map<std::string, std::string>{}, hello);
  };
  auto right = s_client(p.key);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (right->output().find("\"welcome\"") == std::string::npos && right->running() &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(right->output().find("\"welcome\""), std::string::npos) << right->errors();
  EXPECT_NE(right->output().find(p.link.hostID), std::string::npos);
  right.reset();

  auto bad = s_client(wrongKey);
  int code = bad->wait(20);
  EXPECT_NE(code, 0);
  EXPECT_NE(code, 124) << "timed out instead of failing";
  EXPECT_EQ(bad->output().find("welcome"), std::string::npos);

  // Neither a wrong key nor a command-only client ever made a device active.
  EXPECT_EQ(host.output().find("Connected:"), std::string::npos) << host.output();
  EXPECT_EQ(host.stop(SIGINT), 0);
}

// Holds TCP 47800 on every address, as another program would.
class PortHolder {
 public:
  PortHolder() {
    fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
    int off = 0;
    int on = 1;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    // As the host does: connections of earlier tests may linger in TIME_WAIT.
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(47800);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(fd_, 1) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  // False when another program already listens there, which serves as well.
  bool bound() const { return bound_; }
  static bool someoneListens() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(47800);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST_F(ZynoVivadorTest, WithPort47800TakenTheHostPrintsAnotherPortAndTheLinkCarriesIt) {
  PortHolder holder;
  ASSERT_TRUE(holder.bound() || PortHolder::someoneListens());
  HostProcess host(server->display());
  Printed p = readPrinted(host);
  ASSERT_NE(p.port, 0);
  EXPECT_NE(p.port, 47800);
  EXPECT_EQ(p.link.port, p.port);
  ASSERT_TRUE(host.waitFor("Ready for a device")) << host.output();

  ClientRun run = runClient(p.key, p.port, {"--command-only", "--duration", "1"});
  EXPECT_EQ(run.code, 0) << run.err;
  const nlohmann::json* welcome = message(run, "welcome");
  ASSERT_NE(welcome, nullptr) << run.out << run.err;
  EXPECT_TRUE((*welcome)["_0"]["displays"].empty());
  EXPECT_EQ(host.stop(SIGTERM), 0);
}

TEST_F(ZynoVivadorTest, WithoutATerminalNothingOfThePairingIsWritten) {
  HostProcess host(server->display(), /*terminal=*/false);
  // It listens all the same (on whichever port: another host may hold 47800).
  bool listening = false;
  for (int i = 0; i < 250 && !listening; ++i) {
    std::string sockets;
    test::run({"ss", "-Hltnp"}, &sockets, 10);
    listening = sockets.find("pid=" + std::to_string(host.pid()) + ",") != std::string::npos;
    if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  EXPECT_TRUE(listening);
  EXPECT_EQ(host.stop(SIGTERM), 0);
  std::string out = host.output();
  EXPECT_EQ(out.find("Pairing"), std::string::npos) << out;
  EXPECT_EQ(out.find("zyno://"), std::string::npos) << out;
  EXPECT_FALSE(
      std::regex_search(out, std::regex("[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}")))
      << out;
}

// With no display to serve (none set, or one that does not answer), the host
// serves a private X server of its own and stops it when it stops.
class ZynoVivadorNoDisplayTest : public ::testing::TestWithParam<bool> {};

TEST_P(ZynoVivadorNoDisplayTest, ServesAPrivateXServerAndStopsIt) {
  std::optional<std::string> display;
  if (GetParam()) {
    // A display number nobody here uses (servers pick the lowest free one).
    display = ":4987";
    ASSERT_THROW(x11::openDisplay(*display), Error) << "something serves " << *display;
  }
  HostProcess host(display);
  ASSERT_TRUE(host.waitFor("Zyno: serving the private X display :")) << host.output();
  std::smatch m;
  std::string out = host.output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("serving the private X display (:\\d+)")));
  std::string served = m[1];
  // Only the host, its children and whoever reads its runtime folder hold the
  // server's cookie.
  EXPECT_THROW(x11::openDisplay(served), Error) << "the host's X server takes anyone";
  const std::string cookies =
      (host.home() / ("zyno-vivador-" + std::to_string(host.pid()) + ".xauth")).string();
  {
    test::ScopedEnv authority("XAUTHORITY", cookies);
    EXPECT_NO_THROW(x11::openDisplay(served));
  }
  std::string refusal;
  EXPECT_NE(test::run({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "xrandr",
                       "--current"},
                      &refusal, 10, {{"DISPLAY", served}, {"XAUTHORITY", cookies}}),
            0)
      << "another user reached the host's X server: " << refusal;
  Printed p = readPrinted(host);
  ASSERT_TRUE(host.waitFor("Ready for a device")) << host.output();

  ClientRun run = runClient(p.key, p.port, {"--ack", "--duration", "2"});
  const nlohmann::json* welcome = message(run, "welcome");
  ASSERT_NE(welcome, nullptr) << run.out << run.err;
  ASSERT_EQ((*welcome)["_0"]["displays"].size(), 1u);
  EXPECT_EQ((*welcome)["_0"]["displays"][0]["width"], 1920);
  EXPECT_EQ((*welcome)["_0"]["displays"][0]["height"], 1080);

  // The server is the host's child. Its display number may be taken again by
  // another test's server at once, so it is the process that must be gone.
  const pid_t xserver = test::childNamed(host.pid(), "Xvfb");
  ASSERT_GT(xserver, 0) << "no Xvfb among the host's children";
  EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(xserver, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "the private X server outlived the host";
  EXPECT_FALSE(std::filesystem::exists(cookies)) << "the host left its X cookies behind";
}

INSTANTIATE_TEST_SUITE_P(Displays, ZynoVivadorNoDisplayTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Unanswering" : "Unset"; });

// A runtime folder that others may enter is no place for the cookie: the host
// keeps it in a private folder of its own, and removes that when it stops.
TEST(ZynoVivadorCookieTest, ARuntimeFolderOthersCanEnterGetsNoCookie) {
  test::TempDir runtime, tmp;
  std::filesystem::permissions(runtime.path(), std::filesystem::perms(0755));
  HostProcess host(std::nullopt, true,
                   {{"XDG_RUNTIME_DIR", runtime.path().string()}, {"TMPDIR", tmp.path().string()}});
  ASSERT_TRUE(host.waitFor("Zyno: serving the private X display :")) << host.output();
  const std::string name = "zyno-vivador-" + std::to_string(host.pid()) + ".xauth";
  EXPECT_FALSE(std::filesystem::exists(runtime.path() / name));
  // Only the host's own folder counts: Qt, refusing the open runtime folder
  // too, makes its own "runtime-<user>" in TMPDIR once it starts.
  std::vector<std::filesystem::path> folders, others;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    (entry.path().filename().string().rfind("zyno-vivador-", 0) == 0 ? folders : others)
        .push_back(entry.path());
  }
  ASSERT_EQ(folders.size(), 1u) << ::testing::PrintToString(others);
  EXPECT_EQ(std::filesystem::status(folders[0]).permissions(), std::filesystem::perms(0700));
  EXPECT_TRUE(std::filesystem::exists(folders[0] / name));
  EXPECT_EQ(host.stop(SIGTERM), 0) << host.output();
  EXPECT_FALSE(std::filesystem::exists(folders[0])) << "the host left its private folder behind";
}

// What another program on the served display reads from the clipboard.
std::string paste(const std::string& display) {
  std::string out;
  test::run({"xclip", "-selection", "clipboard", "-o"}, &out, 10, {{"DISPLAY", display}});
  return out;
}

TEST_F(ZynoVivadorTest, ClipboardTextGoesBothWaysWithoutEchoOrOldContents) {
  // On the clipboard before the device connects: not sent unasked.
  auto copy = [&](const std::string& text) {
    return std::make_unique<Child>(
        std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-i"},
        std::map<std::string, std::string>{{"DISPLAY", server->display()}}, text);
  };
  auto before = copy("copied before");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(paste(server->display()), "copied before");

  HostProcess host(server->display());
  Printed p = readPrinted(host);
  ASSERT_TRUE(host.waitFor("Ready for a device")) << host.output();

  const std::string fromDevice = "from the device \xE2\x9C\x93";
  auto client = test::startClient({p.key, std::to_string(p.port)},
                                  {"--ack", "--quiet-frames", "--clipboard", fromDevice, "--sleep",
                                   "4", "--request-clipboard", "--duration", "5.5"});

  // The device's text reaches the served display's clipboard.
  std::string pasted;
  for (int i = 0; i < 100 && pasted != fromDevice; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pasted = paste(server->display());
  }
  EXPECT_EQ(pasted, fromDevice);

  // A copy on the host is sent to the device by the watcher.
  auto later = copy("copied on the host");
  EXPECT_EQ(client->wait(30), 0) << client->errors();

  std::vector<std::string> received;
  for (const auto& text : test::printedMessages(client->output(), "clipboard")) {
    received.push_back(text.get<std::string>());
  }
  // Once from the watcher, once more in answer to the request; never the
  // device's own text, never what was there before.
  EXPECT_EQ(received, (std::vector<std::string>{"copied on the host", "copied on the host"}))
      << client->output() << client->errors();
  EXPECT_EQ(host.stop(SIGTERM), 0);
}

TEST_F(ZynoVivadorTest, AdvertisesItselfThroughARunningAvahiDaemon) {
  test::AvahiSandbox avahi;
  if (!avahi.skipReason().empty()) GTEST_SKIP() << avahi.skipReason();
  avahi.startBus();
  avahi.startDaemon();
  HostProcess host(server->display(), true, {{"DBUS_SYSTEM_BUS_ADDRESS", avahi.busAddress()}});
  Printed p = readPrinted(host);
  ASSERT_TRUE(host.waitFor("Ready for a device")) << host.output();

  std::vector<test::BrowsedService> seen;
  for (int i = 0; i < 30 && seen.empty(); ++i) {
    seen = avahi.browse("_zyno._tcp");
    if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(seen.size(), 1u) << host.output();
  EXPECT_EQ(seen[0].name, p.link.name);
  EXPECT_EQ(seen[0].type, "_zyno._tcp");
  EXPECT_EQ(seen[0].port, p.port);
  std::vector<std::string> txt = seen[0].txt;
  std::sort(txt.begin(), txt.end());
  EXPECT_EQ(txt, (std::vector<std::string>{"id=" + p.link.hostID, "v=1"}));

  // Stopping the host takes the service off the network.
  EXPECT_EQ(host.stop(SIGTERM), 0);
  for (int i = 0; i < 30 && !seen.empty(); ++i) {
    seen = avahi.browse("_zyno._tcp");
    if (!seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace zyno
