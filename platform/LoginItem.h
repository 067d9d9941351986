// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Starting this application when the user logs in. Main thread only.

namespace zyno {

class LoginItem {
 public:
  virtual ~LoginItem() = default;

  virtual bool enabled() = 0;
  // Both throw zyno::Error with a description the caller can log.
  virtual void registerItem() = 0;
  virtual void unregisterItem() = 0;
};

}  // namespace zyno
