// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Owners and helpers shared by the wlroots implementations. Included only by
// platform/linux/wlroots .cpp files: it brings in the Wayland client headers.
//
// Each object of this concern has a connection of its own (a wl_display is
// one event queue, and these objects run on different threads), bound to the
// globals it needs by one registry round trip.

#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"

struct zwlr_data_control_manager_v1;
struct zwlr_screencopy_manager_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace zyno::wayland {

// The errors of the connection and of missing protocols: codes of domain
// `errorDomain`. A failed system call reports its errno under "posix".
inline constexpr const char* errorDomain = "Wayland";
enum class WaylandError : int {
  cannotConnect = 1,   // no compositor answers at the socket
  noScreencopy = 2,    // the compositor offers no wlr-screencopy
  noVirtualInput = 3,  // no virtual-pointer or virtual-keyboard protocol
  noKeymap = 4,        // no keyboard map could be made for the virtual keyboard
  connectionLost = 5,  // the compositor closed the connection
  noDataControl = 6,   // no data-control protocol for the clipboard
};
Error error(WaylandError code, std::string description);
Error posixError(int code, std::string description);

struct DisplayCloser {
  void operator()(wl_display* display) const;
};
using DisplayPtr = std::unique_ptr<wl_display, DisplayCloser>;

// Connects to `name`: a socket name under $XDG_RUNTIME_DIR or an absolute
// path; empty means $WAYLAND_DISPLAY. Throws WaylandError::cannotConnect.
DisplayPtr connect(const std::string& name);

// One wl_output with what it and its xdg_output said, as of its last "done".
struct Output {
  uint32_t globalName = 0;  // the registry's name: the display id
  std::string name;         // "HEADLESS-1"
  std::string description;
  int x = 0;  // logical position and size in the layout (xdg_output)
  int y = 0;
  int logicalWidth = 0;
  int logicalHeight = 0;
  int pixelWidth = 0;  // current mode
  int pixelHeight = 0;
  bool operator==(const Output&) const = default;
};

// The globals of one connection and the outputs it sees. Every call is made
// on the thread that dispatches the connection's events.
class Globals {
 public:
  // Binds every global this concern uses that the compositor offers, and
  // waits (two round trips) until every output has described itself.
  explicit Globals(wl_display* display);
  ~Globals();
  Globals(const Globals&) = delete;
  Globals& operator=(const Globals&) = delete;

  wl_display* display() const { return display_; }
  wl_shm* shm() const { return shm_; }
  wl_seat* seat() const { return seat_; }
  zwlr_screencopy_manager_v1* screencopy() const { return screencopy_; }
  uint32_t screencopyVersion() const { return screencopyVersion_; }
  zwlr_virtual_pointer_manager_v1* virtualPointer() const { return virtualPointer_; }
  zwp_virtual_keyboard_manager_v1* virtualKeyboard() const { return virtualKeyboard_; }
  zwlr_data_control_manager_v1* dataControl() const { return dataControl_; }

  // The outputs that have described themselves completely, in the order the
  // compositor announced them.
  std::vector<Output> outputs() const;
  std::optional<Output> output(uint32_t globalName) const;
  wl_output* outputProxy(uint32_t globalName) const;
  // Counts every completed description and every removal: a change of the
  // output list shows as a new value.
  uint64_t generation() const { return generation_; }

 private:
  struct OutputState;
  static void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version);
  static void onGlobalRemove(void* data, wl_registry* registry, uint32_t name);
  void addOutput(uint32_t name, uint32_t version);
  void describeOutput(OutputState& state);
  friend struct OutputListeners;

  wl_display* display_;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_screencopy_manager_v1* screencopy_ = nullptr;
  uint32_t screencopyVersion_ = 0;
  zwlr_virtual_pointer_manager_v1* virtualPointer_ = nullptr;
  zwp_virtual_keyboard_manager_v1* virtualKeyboard_ = nullptr;
  zwlr_data_control_manager_v1* dataControl_ = nullptr;
  zxdg_output_manager_v1* xdgOutputManager_ = nullptr;
  std::vector<std::unique_ptr<OutputState>> outputs_;
  uint64_t generation_ = 0;
};

// Reads and dispatches what has arrived, without blocking. False when the
// connection failed.
bool dispatchPending(wl_display* display);

// Waits up to `timeout` for events (and `wakeFd`, when not -1, to become
// readable), then dispatches them. Returns what ended the wait.
enum class Wait { events, wake, timeout, lost };
Wait waitAndDispatch(wl_display* display, int wakeFd,
                     std::optional<std::chrono::steady_clock::duration> timeout);

// Memory shared with the compositor: a memfd of `size` bytes mapped here.
class SharedMemory {
 public:
  explicit SharedMemory(size_t size);  // throws a posix Error
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  int fd() const { return fd_; }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  int fd_ = -1;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Milliseconds of a monotonic clock, for the protocols' event times.
uint32_t timestampMs();

}  // namespace zyno::wayland
