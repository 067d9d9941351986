// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/ui/TestStatusNotifierWatcher.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>

namespace zyno::test {

namespace {
// Answers the watcher's D-Bus protocol by hand: one virtual object at kPath gets the raw messages,
// replies to property reads and registrations, and adds each item to the list that items() copies
// out. The constructor opens a named connection and puts the object and kName on it; activate()
// and the destructor find that connection again by connectionName_.
constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";
// Qt hands back the existing connection for a name in use, so the count gives each watcher its
// own: test-watcher-1, then test-watcher-2.
int connections = 0;
}  // namespace

struct TestStatusNotifierWatcher::Object : QDBusVirtualObject {
  QStringList items;

  QVariant property(const QString& name) const {
    if (name == "IsStatusNotifierHostRegistered") return true;
    if (name == "RegisteredStatusNotifierItems") return items;
    if (name == "ProtocolVersion") return 0;
    return {};
  }

  QString introspect(const QString&) const override {
    return "<interface name=\"org.kde.StatusNotifierWatcher\">"
           "<method name=\"RegisterStatusNotifierItem\">"
           "<arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
           "<method name=\"RegisterStatusNotifierHost\">"
           "<arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
           "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
           "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
           "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
           "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
           "<signal name=\"StatusNotifierHostRegistered\"/>"
           "</interface>";
  }

  // True means the message was dealt with here, reply included; on false Qt answers the caller
  // with an error.
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    if (m.interface() == "org.freedesktop.DBus.Properties") {
      if (m.member() == "Get" && m.arguments().size() == 2) {
        QVariant value = property(m.arguments().at(1).toString());
        if (!value.isValid()) return false;
        // Get returns a D-Bus variant, hence the wrapper; the map in GetAll marshals its values as
        // variants by itself.
        bus.send(m.createReply(QVariant::fromValue(QDBusVariant(value))));
        return true;
      }
      if (m.member() == "GetAll") {
        QVariantMap all;
        for (const char* name : {"IsStatusNotifierHostRegistered", "RegisteredStatusNotifierItems",
                                 "ProtocolVersion"}) {
          all.insert(name, property(name));
        }
        bus.send(m.createReply(all));
        return true;
      }
      return false;
    }
    if (m.member() == "RegisterStatusNotifierItem" && !m.arguments().isEmpty()) {
      // An item names its service, or only its path (then the sender is it).
      QString item = m.arguments().at(0).toString();
      // "/StatusNotifierItem" sent by :1.7 is stored as ":1.7". Registering twice lists the item
      // twice.
      items.append(item.startsWith('/') ? m.service() : item);
      bus.send(m.createReply());
      return true;
    }
    if (m.member() == "RegisterStatusNotifierHost") {
      bus.send(m.createReply());
      return true;
    }
    return false;
  }
};

TestStatusNotifierWatcher::TestStatusNotifierWatcher(const std::string& address)
    : connectionName_(QString("test-watcher-%1").arg(++connections)),
      object_(std::make_unique<Object>()) {
  QDBusConnection bus =
      QDBusConnection::connectToBus(QString::fromStdString(address), connectionName_);
  if (!bus.isConnected()) return;
  // The object goes first, so that whoever sees the name appear can call it at once.
  registered_ = bus.registerVirtualObject(kPath, object_.get()) && bus.registerService(kName);
}

TestStatusNotifierWatcher::~TestStatusNotifierWatcher() {
  {
    // This handle must be gone before disconnectFromBus: Qt keeps a connection open while a
    // QDBusConnection still refers to it.
    QDBusConnection bus(connectionName_);
    bus.unregisterObject(kPath);
  }
  QDBusConnection::disconnectFromBus(connectionName_);
}

std::vector<std::string> TestStatusNotifierWatcher::items() const {
  std::vector<std::string> out;
  for (const QString& s : object_->items) out.push_back(s.toStdString());
  return out;
}

bool TestStatusNotifierWatcher::activate(const std::string& service, int x, int y) {
  QDBusConnection bus(connectionName_);
  QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromStdString(service), "/StatusNotifierItem",
                                     "org.kde.StatusNotifierItem", "Activate");
  call << x << y;
  // Blocks without running the event loop, for at most 5 s; an error or time-out gives false.
  QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace zyno::test
