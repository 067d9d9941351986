#pragma once
// Whether the host may capture the screen and post input events, and asking
// for each. On X11 neither needs a grant: capture is possible when the display
// opens and can be read; events when the XTEST extension is present. Asking
// then only checks again, and there is no settings pane to open.
//
// Threads: main thread.

namespace zyno {

class PrivacyAccess {
 public:
  virtual ~PrivacyAccess() = default;
  virtual bool canCapture() = 0;  // never prompts
  virtual bool canPostEvents() = 0;  // never prompts
  // Asks for the permission; true when granted.
  virtual bool requestCapture() = 0;
  virtual bool requestPostEvents() = 0;
};

}  // namespace zyno
