// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A StatusNotifier watcher of the test's own on a private session bus: it
// says a host (a tray) is registered, and records the items that register,
// as a desktop panel's watcher does. Its calls are answered while the test
// runs the Qt event loop of its QCoreApplication.

#include <QDBusConnection>
#include <QString>
#include <memory>
#include <string>
#include <vector>

namespace zyno::test {

class TestStatusNotifierWatcher {
 public:
  // Connects to the bus at `address` and takes the watcher's name.
  explicit TestStatusNotifierWatcher(const std::string& address);
  ~TestStatusNotifierWatcher();

  bool registered() const { return registered_; }
  // The services of the items that registered, in order.
  std::vector<std::string> items() const;
  // Calls org.kde.StatusNotifierItem.Activate(x, y) on `service`'s item.
  bool activate(const std::string& service, int x, int y);

 private:
  struct Object;
  QString connectionName_;
  std::unique_ptr<Object> object_;
  bool registered_ = false;
};

}  // namespace zyno::test
