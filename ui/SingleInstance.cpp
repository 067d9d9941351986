// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/SingleInstance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <cstdlib>
#include <optional>

#include "platform/LocalChannels.h"

namespace zyno {

namespace {

constexpr const char* kInterface = "com.zynovivador.Host";
constexpr const char* kShownReply = "shown\n";
// How long a later start waits for the first host's answer, on the bus or the socket.
constexpr int kAnswerMs = 5000;

// Runs the show callback on the main thread, whatever thread asks.
void showOnMain(const std::weak_ptr<std::function<void()>>& weak) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak] {
        if (auto fn = weak.lock(); fn && *fn) (*fn)();
      },
      Qt::QueuedConnection);
}

// Whether the process that sent `message` runs as this user; asked of the bus,
// which knows each connection's credentials.
bool fromThisUser(const QDBusMessage& message, const QDBusConnection& connection) {
  if (!connection.interface()) return false;
  auto uid = connection.interface()->serviceUid(message.service());
  return uid.isValid() && uid.value() == local::currentUser();
}

}  // namespace

SingleInstance::RuntimeFolder SingleInstance::runtimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime || !QDir(runtime).exists()) return {};
  return {runtime, local::runtimeFolderProblem(runtime)};
}

bool SingleInstance::sessionBusNamed() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  RuntimeFolder runtime = runtimeFolder();
  return !runtime.path.empty() && runtime.problem.empty() &&
         QFileInfo::exists(QDir(QString::fromStdString(runtime.path)).filePath("bus"));
}

// The object later starts call: one method, ShowPanel.
struct SingleInstance::BusObject : QDBusVirtualObject {
  explicit BusObject(std::weak_ptr<std::function<void()>> onShow) : onShow(std::move(onShow)) {}

  QString introspect(const QString&) const override {
    return QString("<interface name=\"%1\"><method name=\"%2\"/></interface>")
        .arg(kInterface, kShowMethod);
  }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != kInterface || message.member() != kShowMethod) return false;
    // Asked on the main thread: the bus may deliver on its own.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = onShow, message, connection] {
          if (!fromThisUser(message, connection)) {
            connection.send(
                message.createErrorReply(QDBusError::AccessDenied, "only this user may ask"));
            return;
          }
          connection.send(message.createReply());
          if (auto fn = weak.lock(); fn && *fn) (*fn)();
        },
        Qt::QueuedConnection);
    return true;
  }

  std::weak_ptr<std::function<void()>> onShow;
};

SingleInstance::SingleInstance() : onShow_(std::make_shared<std::function<void()>>()) {}

SingleInstance::~SingleInstance() {
  if (busObject_) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(kObjectPath);
    bus.unregisterService(kServiceName);
  }
  if (server_) server_->close();
}

void SingleInstance::setOnShow(std::function<void()> onShow) { *onShow_ = std::move(onShow); }

SingleInstance::Claim SingleInstance::claim() {
  if (auto claim = claimOnBus()) return *claim;
  if (auto claim = claimWithSocket()) return *claim;
  return Claim::alone;
}

std::optional<SingleInstance::Claim> SingleInstance::claimOnBus() {
  if (!sessionBusNamed()) return std::nullopt;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return std::nullopt;
  // Two tries: an owner may end between our failed claim and our call.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto registered =
        bus.interface()->registerService(kServiceName, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (registered.isValid() && registered.value() == QDBusConnectionInterface::ServiceRegistered) {
      busObject_ = std::make_unique<BusObject>(onShow_);
      bus.registerVirtualObject(kObjectPath, busObject_.get());
      via_ = "session bus";
      return Claim::first;
    }
    QDBusMessage show =
        QDBusMessage::createMethodCall(kServiceName, kObjectPath, kInterface, kShowMethod);
    QDBusMessage reply = bus.call(show, QDBus::Block, kAnswerMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
      via_ = "session bus";
      return Claim::handedOver;
    }
  }
  auto pid = bus.interface()->servicePid(kServiceName);
  if (!pid.isValid()) return std::nullopt;
  via_ = "session bus";
  ownerPid_ = pid.value();
  return Claim::unanswered;
}

std::optional<SingleInstance::Claim> SingleInstance::claimWithSocket() {
  RuntimeFolder runtime = runtimeFolder();
  if (runtime.path.empty() || !runtime.problem.empty()) return std::nullopt;
  QString base = QDir(QString::fromStdString(runtime.path)).filePath(kServiceName);
  QString socketPath = base + ".socket";
  auto unanswered = [&] {
    qint64 pid = 0;
    QString hostName;
    QString appName;
    QLockFile(base + ".lock").getLockInfo(&pid, &hostName, &appName);
    via_ = "socket";
    ownerPid_ = pid;
    return Claim::unanswered;
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto lock = std::make_unique<QLockFile>(base + ".lock");
    // A lock left by a host that died is stale (its process is gone) and
    // tryLock() takes it over.
    if (lock->tryLock(0)) {
      auto server = std::make_unique<QLocalServer>();
      server->setSocketOptions(QLocalServer::UserAccessOption);
      QLocalServer::removeServer(socketPath);
      if (!server->listen(socketPath)) return std::nullopt;
      std::weak_ptr<std::function<void()>> weak = onShow_;
      QLocalServer* raw = server.get();
      QObject::connect(raw, &QLocalServer::newConnection, raw, [raw, weak] {
        while (QLocalSocket* peer = raw->nextPendingConnection()) {
          if (local::peerUser(static_cast<int>(peer->socketDescriptor())) != local::currentUser()) {
            peer->abort();
            peer->deleteLater();
            continue;
          }
          QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, weak] {
            if (peer->readAll().contains("show")) {
              showOnMain(weak);
              // The later start waits for this: a host that hangs does not say it.
              peer->write(kShownReply);
            }
            peer->disconnectFromServer();
          });
          QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        }
      });
      lock_ = std::move(lock);
      server_ = std::move(server);
      via_ = "socket";
      return Claim::first;
    }
    // The owner may still be between taking the lock and listening.
    for (int wait = 0; wait < 20; ++wait) {
      QLocalSocket socket;
      socket.connectToServer(socketPath);
      if (socket.waitForConnected(250)) {
        // Only the host of this user is told anything.
        if (local::peerUser(static_cast<int>(socket.socketDescriptor())) != local::currentUser()) {
          return unanswered();
        }
        socket.write("show\n");
        // The kernel takes the connection even for a host that hangs; only
        // its reply tells it runs.
        QByteArray reply;
        QDeadlineTimer deadline(kAnswerMs);
        while (!reply.contains('\n') && socket.state() == QLocalSocket::ConnectedState &&
               !deadline.hasExpired()) {
          if (socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            reply += socket.readAll();
          }
        }
        reply += socket.readAll();
        if (reply != kShownReply) return unanswered();
        socket.disconnectFromServer();
        via_ = "socket";
        return Claim::handedOver;
      }
      QThread::msleep(100);
    }
  }
  return unanswered();
}

}  // namespace zyno
