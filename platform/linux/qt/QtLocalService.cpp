// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/linux/qt/QtLocalService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include "platform/LocalChannels.h"

namespace zyno {

namespace {

using Answer = std::function<std::string()>;

// Whether the bus name `name` (a caller's unique name, or a service's) is
// held by a process of this user; asked of the bus, which knows each
// connection's credentials.
bool ownedByThisUser(const QDBusConnection& bus, const QString& name) {
  if (!bus.interface()) return false;
  auto uid = bus.interface()->serviceUid(name);
  return uid.isValid() && uid.value() == local::currentUser();
}

// The session bus, when there is one to find (see local::sessionBusNamed).
std::optional<QDBusConnection> sessionBus() {
  if (!local::sessionBusNamed()) return std::nullopt;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return std::nullopt;
  return bus;
}

// Runs the answer on the main thread, whatever thread asks.
void answerOnMain(const std::weak_ptr<Answer>& weak) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak] {
        if (auto fn = weak.lock(); fn && *fn) (*fn)();
      },
      Qt::QueuedConnection);
}

// The object callers reach: the policy's one method.
struct BusObject : QDBusVirtualObject {
  BusObject(LocalService::Policy policy, std::weak_ptr<Answer> answer)
      : policy(std::move(policy)), answer(std::move(answer)) {}

  QString introspect(const QString&) const override {
    const QString out =
        policy.acknowledgement.empty() ? "<arg type=\"s\" direction=\"out\"/>" : QString();
    return QString("<interface name=\"%1\"><method name=\"%2\">%3</method></interface>")
        .arg(QString::fromStdString(policy.interface), QString::fromStdString(policy.method), out);
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QString::fromStdString(policy.interface) ||
        message.member() != QString::fromStdString(policy.method)) {
      return false;
    }
    // Answered on the main thread: the bus may deliver on its own, and the
    // answer may be the controller's state.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = answer, acknowledge = !policy.acknowledgement.empty(), message, connection] {
          if (!ownedByThisUser(connection, message.service())) {
            connection.send(
                message.createErrorReply(QDBusError::AccessDenied, "only this user may ask"));
            return;
          }
          auto fn = weak.lock();
          if (acknowledge) {
            connection.send(message.createReply());
            if (fn && *fn) (*fn)();
            return;
          }
          if (!fn || !*fn) {
            connection.send(message.createErrorReply(QDBusError::Failed, "the host is stopping"));
            return;
          }
          connection.send(message.createReply(QString::fromStdString((*fn)())));
        },
        Qt::QueuedConnection);
    return true;
  }

  LocalService::Policy policy;
  std::weak_ptr<Answer> answer;
};

}  // namespace

struct QtLocalService::Impl {
  explicit Impl(Policy policy) : policy(std::move(policy)), answer(std::make_shared<Answer>()) {}

  // The lock's and the socket's path without their suffixes, or "" without a
  // runtime folder of this user's alone.
  QString socketBase() const {
    local::RuntimeFolder runtime = local::runtimeFolder();
    if (runtime.path.empty() || !runtime.problem.empty()) return {};
    return QDir(QString::fromStdString(runtime.path))
        .filePath(QString::fromStdString(policy.socketStem));
  }

  void serve(QLocalServer* server) {
    std::weak_ptr<Answer> weak = answer;
    const QByteArray request = QByteArray::fromStdString(policy.request);
    const QByteArray acknowledgement = QByteArray::fromStdString(policy.acknowledgement);
    QObject::connect(server, &QLocalServer::newConnection, server, [=] {
      while (QLocalSocket* peer = server->nextPendingConnection()) {
        if (local::peerUser(static_cast<int>(peer->socketDescriptor())) != local::currentUser()) {
          peer->abort();
          peer->deleteLater();
          continue;
        }
        QObject::connect(peer, &QLocalSocket::readyRead, peer, [=] {
          if (!peer->readAll().contains(request)) {
            peer->disconnectFromServer();
            return;
          }
          if (!acknowledgement.isEmpty()) {
            answerOnMain(weak);
            // The caller waits for this: an owner that hangs does not say it.
            peer->write(acknowledgement);
          } else if (auto fn = weak.lock(); fn && *fn) {
            peer->write(QByteArray::fromStdString((*fn)()));
          }
          // Written out before the socket closes.
          peer->disconnectFromServer();
        });
        QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      }
    });
  }

  Policy policy;
  std::shared_ptr<Answer> answer;
  bool ownsName = false;
  std::unique_ptr<BusObject> busObject;
  std::unique_ptr<QLockFile> lock;
  std::unique_ptr<QLocalServer> server;
};

std::unique_ptr<LocalService> QtLocalService::create(Policy policy) {
  return std::make_unique<QtLocalService>(std::move(policy));
}

QtLocalService::QtLocalService(Policy policy) : impl_(std::make_unique<Impl>(std::move(policy))) {}

QtLocalService::~QtLocalService() {
  if (impl_->busObject) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QString::fromStdString(impl_->policy.objectPath));
    if (impl_->ownsName) bus.unregisterService(QString::fromStdString(impl_->policy.busName));
  }
  if (impl_->server) impl_->server->close();
}

void QtLocalService::setAnswer(std::function<std::string()> answer) {
  *impl_->answer = std::move(answer);
}

LocalService::Own QtLocalService::ownOnBus() {
  auto bus = sessionBus();
  if (!bus) return Own::unavailable;
  const QString name = QString::fromStdString(impl_->policy.busName);
  // Another channel of this process may hold the name already.
  auto owner = bus->interface()->serviceOwner(name);
  if (!owner.isValid() || owner.value() != bus->baseService()) {
    auto registered =
        bus->interface()->registerService(name, QDBusConnectionInterface::DontQueueService,
                                          QDBusConnectionInterface::DontAllowReplacement);
    if (!registered.isValid() ||
        registered.value() != QDBusConnectionInterface::ServiceRegistered) {
      return Own::taken;
    }
    impl_->ownsName = true;
  }
  auto object = std::make_unique<BusObject>(impl_->policy, impl_->answer);
  if (!bus->registerVirtualObject(QString::fromStdString(impl_->policy.objectPath), object.get())) {
    if (impl_->ownsName) bus->unregisterService(name);
    impl_->ownsName = false;
    return Own::unavailable;
  }
  impl_->busObject = std::move(object);
  return Own::owned;
}

LocalService::Own QtLocalService::ownSocket() {
  const QString base = impl_->socketBase();
  if (base.isEmpty()) return Own::unavailable;
  auto lock = std::make_unique<QLockFile>(base + ".lock");
  if (!lock->tryLock(0)) return Own::taken;
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(base + ".socket");
  if (!server->listen(base + ".socket")) return Own::unavailable;
  impl_->serve(server.get());
  impl_->lock = std::move(lock);
  impl_->server = std::move(server);
  return Own::owned;
}

LocalService::Reply QtLocalService::askOnBus(std::chrono::milliseconds answerWithin) {
  auto bus = sessionBus();
  if (!bus) return {Reply::Kind::unreachable, {}};
  const Policy& policy = impl_->policy;
  const QString name = QString::fromStdString(policy.busName);
  if (policy.askOnlyThisUsersOwner) {
    auto registered = bus->interface()->isServiceRegistered(name);
    if (!registered.isValid() || !registered.value()) return {Reply::Kind::noOwner, {}};
    // An owner of another user's could hand out answers of its own.
    if (!ownedByThisUser(*bus, name)) return {Reply::Kind::stranger, {}};
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      name, QString::fromStdString(policy.objectPath), QString::fromStdString(policy.interface),
      QString::fromStdString(policy.method));
  QDBusMessage reply = bus->call(call, QDBus::Block, static_cast<int>(answerWithin.count()));
  if (reply.type() == QDBusMessage::ReplyMessage) {
    if (!policy.acknowledgement.empty()) return {Reply::Kind::answered, {}};
    if (!reply.arguments().isEmpty()) {
      return {Reply::Kind::answered, reply.arguments().first().toString().toStdString()};
    }
  }
  if (reply.errorName() == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      reply.errorName() == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    return {Reply::Kind::noOwner, {}};
  }
  return {Reply::Kind::silent, {}};
}

LocalService::Reply QtLocalService::askOnSocket(std::chrono::milliseconds connectWithin,
                                                std::chrono::milliseconds answerWithin) {
  const QString base = impl_->socketBase();
  if (base.isEmpty()) return {Reply::Kind::unreachable, {}};
  const Policy& policy = impl_->policy;
  QLocalSocket socket;
  socket.connectToServer(base + ".socket");
  if (!socket.waitForConnected(static_cast<int>(connectWithin.count()))) {
    return {Reply::Kind::noOwner, {}};
  }
  // A listener of another user could take the request for a reply of its own
  // (a key of its own, a hand-over that never happened).
  if (local::peerUser(static_cast<int>(socket.socketDescriptor())) != local::currentUser()) {
    return {Reply::Kind::stranger, {}};
  }
  socket.write(QByteArray::fromStdString(policy.request + "\n"));
  // The kernel takes the connection even for an owner that hangs; only its
  // answer tells it runs. An acknowledgement is one line; a text ends when
  // the owner closes the socket.
  const bool acknowledge = !policy.acknowledgement.empty();
  QByteArray reply;
  QDeadlineTimer deadline(answerWithin);
  while (!(acknowledge && reply.contains('\n')) && socket.state() == QLocalSocket::ConnectedState &&
         !deadline.hasExpired()) {
    if (socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
      reply += socket.readAll();
    }
  }
  reply += socket.readAll();
  socket.disconnectFromServer();
  const bool answered =
      acknowledge ? reply == QByteArray::fromStdString(policy.acknowledgement) : !reply.isEmpty();
  if (!answered) return {Reply::Kind::silent, {}};
  return {Reply::Kind::answered, reply.toStdString()};
}

std::optional<long long> QtLocalService::busOwnerPid() {
  auto bus = sessionBus();
  if (!bus) return std::nullopt;
  auto pid = bus->interface()->servicePid(QString::fromStdString(impl_->policy.busName));
  if (!pid.isValid()) return std::nullopt;
  return pid.value();
}

long long QtLocalService::lockHolderPid() {
  const QString base = impl_->socketBase();
  if (base.isEmpty()) return 0;
  qint64 pid = 0;
  QString hostName;
  QString appName;
  QLockFile(base + ".lock").getLockInfo(&pid, &hostName, &appName);
  return pid;
}

std::string QtLocalService::socketPath() const {
  const QString base = impl_->socketBase();
  return base.isEmpty() ? std::string() : (base + ".socket").toStdString();
}

}  // namespace zyno
