// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private Xvfb server: for tests, and for the host on a machine with no
// display. The object owns the server process, which is also killed when the
// thread that started it ends: start it from a thread that lives as long as
// the object (the main thread, a test's thread).
//
// The framebuffer of Xvfb can never grow past the size it started with, so
// the server starts at 5120x2160 (room for a virtual display beside the main
// one) and then switches its output to a mode of the requested size.
//
// A server without authorization takes any local client: another user
// through its socket, anything sharing our network namespace through its
// abstract socket. Each server therefore gets a fresh MIT-MAGIC-COOKIE-1,
// and this process keeps the cookies of all its servers in one authority
// file readable only by this user (in $XDG_RUNTIME_DIR when that is private,
// else in a private folder of our own, both removed at exit). start() points
// XAUTHORITY at that file, so this process and every child it starts later
// reach the server; a program started with a cleared environment needs
// authorityFile() passed to it.

#include <sys/types.h>

#include <memory>
#include <string>

#include "base/Bytes.h"

namespace zyno {

// The cookie of one X server this process starts: give serverFile() to the
// server as `-auth` before it starts (it reads the file then), and admit()
// its display once it has a number. PrivateXServer uses one; so may a
// server started some other way (a test's Xorg).
class XServerCookie {
 public:
  // Throws zyno::Error when the file cannot be written.
  XServerCookie();
  // Removes the server's file and the display's cookie from the authority.
  ~XServerCookie();
  XServerCookie(const XServerCookie&) = delete;
  XServerCookie& operator=(const XServerCookie&) = delete;

  const std::string& serverFile() const { return serverFile_; }
  // Lets this process, and every child it starts from now on, reach
  // `display` (":N"); returns the authority file that XAUTHORITY now names.
  std::string admit(const std::string& display);
  // Removes the server's file, which it no longer needs once it answers.
  void dropServerFile();

 private:
  Bytes cookie_;
  std::string serverFile_;
  std::string number_;
};

class PrivateXServer {
 public:
  // Why start() failed: the code of a zyno::Error of domain `errorDomain`.
  // A failed system call (pipe, fork) reports its errno under the domain
  // "posix" instead.
  static constexpr const char* errorDomain = "zyno.xserver";
  enum class Failure : int {
    unsupportedSize = 1,  // not positive, or larger than the framebuffer
    noDisplayInTime = 2,  // Xvfb reported no display within 20 seconds
    quitBeforeReady = 3,  // Xvfb ended (or closed its pipe) before it was ready
    cannotOpen = 4,       // the new display does not open
    cannotSetMode = 5,    // the requested size could not be set
    unreachable = 6,      // no server answered after several tries
  };

  struct Options {
    int width = 1920;
    int height = 1080;
  };

  // Starts the server on a free display and waits until it answers with the
  // requested size. Throws zyno::Error (a Failure) when Xvfb is missing or
  // does not come up. Sets XAUTHORITY (see above): call it before other
  // threads read the environment.
  static std::unique_ptr<PrivateXServer> start(Options options);
  static std::unique_ptr<PrivateXServer> start() { return start(Options{}); }
  ~PrivateXServer();

  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // ":N", for DISPLAY or XOpenDisplay.
  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }
  // The authority file that holds this server's cookie, for XAUTHORITY.
  const std::string& authorityFile() const { return authorityFile_; }
  // Stops the server by its process id and waits for it; idempotent.
  void stop();

 private:
  PrivateXServer(pid_t pid, std::string display, std::string authorityFile,
                 std::unique_ptr<XServerCookie> cookie)
      : pid_(pid),
        display_(std::move(display)),
        authorityFile_(std::move(authorityFile)),
        cookie_(std::move(cookie)) {}
  pid_t pid_;
  std::string display_;
  std::string authorityFile_;
  std::unique_ptr<XServerCookie> cookie_;
};

}  // namespace zyno
