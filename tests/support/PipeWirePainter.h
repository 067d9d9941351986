// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A video source of a test's own on a PipeWire daemon: one output stream
// (node "zyno-test-painter", media class Video/Source) of BGRx pictures in
// shared memory (MemFd), with damage metadata, that sends a picture only when
// the test asks. It drives its own graph, so nothing is sent unless the test
// paints: staying still is simply not painting.
//
// Threads: any one test thread; the painter runs its own PipeWire loop.
//
//   test::PipeWireSession pipewire;
//   test::PipeWirePainter painter(pipewire.socket(), 320, 240);
//   makePipeWireCaptureStream({-1, pipewire.socket(), painter.nodeId()}, ...)->start();
//   painter.paint({0xE02010, 0x10C040, 0x2040E0, 0xF0F0F0});  // waits for the consumer

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zyno::test {

class PipeWirePainter {
 public:
  // Connects to the daemon at `remote` (a socket's absolute path, or a name
  // in the daemon's runtime folder) and exports the node; waits up to 10 s
  // until the daemon has given it an id. Throws std::runtime_error.
  //
  // With `fileBytes`, a producer that lies about its buffers: it makes each
  // one itself, a memfd of `fileBytes` bytes that it says holds the whole
  // picture, and leaves its pixels unpainted.
  PipeWirePainter(const std::string& remote, int width, int height,
                  std::optional<size_t> fileBytes = std::nullopt);
  // Destroys the node, as destroy() does.
  ~PipeWirePainter();
  PipeWirePainter(const PipeWirePainter&) = delete;
  PipeWirePainter& operator=(const PipeWirePainter&) = delete;

  // The node's id on the daemon (what a ScreenCast portal names as a
  // stream's node id).
  uint32_t nodeId() const;

  // Sends one picture of four quadrants (0xRRGGBB: top left, top right,
  // bottom left, bottom right) at the current size, with damage over all of
  // it. Waits up to `timeoutSeconds` for a consumer to be linked and
  // streaming and for the buffer to go out; false when it did not. The
  // buffers of the first moments of a link (or of a new size) may be lost
  // while the two ends settle their buffers: to see the first picture
  // arrive, paint again until it does.
  bool paint(std::array<uint32_t, 4> quadrants, double timeoutSeconds = 10);
  bool paintSolid(uint32_t rgb, double timeoutSeconds = 10) {
    return paint({rgb, rgb, rgb, rgb}, timeoutSeconds);
  }
  // Sends the last picture again in a buffer whose damage metadata says
  // nothing changed (its first region is empty).
  bool sendUnchanged(double timeoutSeconds = 10);
  // A square cursor of one opaque colour, its hot spot at its top-left
  // corner, at (x, y) of the picture.
  struct Cursor {
    int x = 0;
    int y = 0;
    int size = 16;  // at most 64; 0: an empty bitmap, as for a hidden cursor
    uint32_t rgb = 0;
  };
  // The cursor metadata of the buffers sent from now on (the consumer must
  // ask for cursor metadata too, with room for a 384-pixel cursor, as mutter
  // wants); nothing: no cursor shown.
  void setCursor(std::optional<Cursor> cursor);
  // Sends a buffer with no pixels, only the cursor metadata (what a
  // compositor sends when only the pointer moved).
  bool sendCursorOnly(double timeoutSeconds = 10);
  // A producer that lies about its layout: the chunks of the pictures painted
  // from now on give this stride and offset, while the pixels stay where the
  // true layout has them. Nothing: the true layout.
  struct Layout {
    int32_t stride = 0;
    uint32_t offset = 0;
  };
  void setLayout(std::optional<Layout> layout);
  // Changes the picture's size: the format is offered anew, and the next
  // paint waits until the consumer took the new size.
  void resize(int width, int height);
  // Destroys the stream: the node goes away from the daemon. Idempotent.
  void destroy();

  // Buffers sent so far (paints and unchanged ones).
  int buffersSent() const;
  // Whether the buffers carry damage metadata (the consumer asked for it
  // too); known once something was sent.
  bool sendsDamage() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zyno::test
