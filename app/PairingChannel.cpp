// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PairingChannel.h"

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
#include <cstdlib>
#include <iostream>

#include "base/Log.h"
#include "platform/LocalChannels.h"
#include "ui/SingleInstance.h"

namespace zyno {

namespace {

constexpr const char* kPath = "/com/zynovivador/Host/Pairing";
constexpr const char* kInterface = "com.zynovivador.Host.Pairing";
constexpr const char* kMethod = "Block";
constexpr const char* kRequest = "pairing\n";
constexpr int kAnswerMs = 5000;

QString serviceName(bool privateDisplay) {
  QString name = SingleInstance::kServiceName;
  return privateDisplay ? name + ".PrivateDisplay" : name;
}

// The socket's path without its suffix, or "" without a runtime folder of
// this user's alone.
QString socketBase(const QString& name) {
  SingleInstance::RuntimeFolder runtime = SingleInstance::runtimeFolder();
  if (runtime.path.empty() || !runtime.problem.empty()) return {};
  return QDir(QString::fromStdString(runtime.path)).filePath(name + ".pairing");
}

bool ownedByThisUser(const QDBusConnection& bus, const QString& name) {
  auto uid = bus.interface()->serviceUid(name);
  return uid.isValid() && uid.value() == local::currentUser();
}

std::optional<std::string> askOnBus(const QString& name, std::string& refusal) {
  if (!SingleInstance::sessionBusNamed()) return std::nullopt;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return std::nullopt;
  auto registered = bus.interface()->isServiceRegistered(name);
  if (!registered.isValid() || !registered.value()) return std::nullopt;
  if (!ownedByThisUser(bus, name)) {
    refusal = "the name " + name.toStdString() + " on the session bus belongs to another user";
    return std::nullopt;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(name, kPath, kInterface, kMethod);
  QDBusMessage reply = bus.call(call, QDBus::Block, kAnswerMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return std::nullopt;
  }
  return reply.arguments().first().toString().toStdString();
}

std::optional<std::string> askOnSocket(const QString& name, std::string& refusal) {
  QString base = socketBase(name);
  if (base.isEmpty()) return std::nullopt;
  QLocalSocket socket;
  socket.connectToServer(base + ".socket");
  if (!socket.waitForConnected(1000)) return std::nullopt;
  // A listener of another user could hand out a key of its own, and the
  // device paired with it would send that host its typing.
  if (local::peerUser(static_cast<int>(socket.socketDescriptor())) != local::currentUser()) {
    refusal = "the socket " + (base + ".socket").toStdString() + " belongs to another user";
    return std::nullopt;
  }
  socket.write(kRequest);
  // The host closes the socket after the whole block.
  QByteArray answer;
  QDeadlineTimer deadline(kAnswerMs);
  while (socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
    if (socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
      answer += socket.readAll();
    }
  }
  answer += socket.readAll();
  if (answer.isEmpty()) return std::nullopt;
  return answer.toStdString();
}

}  // namespace

// The one method a caller uses: Block, the pairing block as text.
struct PairingChannel::BusObject : QDBusVirtualObject {
  explicit BusObject(std::weak_ptr<std::function<std::string()>> block) : block(std::move(block)) {}

  QString introspect(const QString&) const override {
    return QString(
               "<interface name=\"%1\"><method name=\"%2\">"
               "<arg type=\"s\" direction=\"out\"/></method></interface>")
        .arg(kInterface, kMethod);
  }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != kInterface || message.member() != kMethod) return false;
    // The block is the controller's state: made on the main thread, whatever
    // thread the bus delivers on.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = block, message, connection] {
          // The block holds the key: for this user's processes only.
          if (!connection.interface() || !ownedByThisUser(connection, message.service())) {
            connection.send(
                message.createErrorReply(QDBusError::AccessDenied, "only this user may ask"));
            return;
          }
          auto fn = weak.lock();
          if (!fn || !*fn) {
            connection.send(message.createErrorReply(QDBusError::Failed, "the host is stopping"));
            return;
          }
          connection.send(message.createReply(QString::fromStdString((*fn)())));
        },
        Qt::QueuedConnection);
    return true;
  }

  std::weak_ptr<std::function<std::string()>> block;
};

PairingChannel::PairingChannel(bool privateDisplay, std::function<std::string()> block)
    : name_(serviceName(privateDisplay)),
      block_(std::make_shared<std::function<std::string()>>(std::move(block))) {
  SingleInstance::RuntimeFolder runtime = SingleInstance::runtimeFolder();
  if (!runtime.problem.empty()) {
    log("Zyno: the runtime folder " + runtime.path + " is not this user's alone (" +
        runtime.problem +
        "); the host runs without its local channels, and --show-pairing "
        "will not reach it");
    return;
  }
  if (openOnBus() || openSocket()) return;
  log("Zyno: another host of this kind runs in this session, or there is neither a session bus "
      "nor a runtime folder; --show-pairing will not reach this one");
}

PairingChannel::~PairingChannel() {
  if (busObject_) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(kPath);
    if (ownsName_) bus.unregisterService(name_);
  }
  if (server_) server_->close();
}

bool PairingChannel::openOnBus() {
  if (!SingleInstance::sessionBusNamed()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  // The desktop host's single instance already holds its name.
  auto owner = bus.interface()->serviceOwner(name_);
  if (!owner.isValid() || owner.value() != bus.baseService()) {
    auto registered =
        bus.interface()->registerService(name_, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (!registered.isValid() ||
        registered.value() != QDBusConnectionInterface::ServiceRegistered) {
      return false;
    }
    ownsName_ = true;
  }
  auto object = std::make_unique<BusObject>(block_);
  if (!bus.registerVirtualObject(kPath, object.get())) {
    if (ownsName_) bus.unregisterService(name_);
    ownsName_ = false;
    return false;
  }
  busObject_ = std::move(object);
  via_ = "session bus";
  return true;
}

bool PairingChannel::openSocket() {
  QString base = socketBase(name_);
  if (base.isEmpty()) return false;
  auto lock = std::make_unique<QLockFile>(base + ".lock");
  // A lock left by a host that died is stale and tryLock() takes it over.
  if (!lock->tryLock(0)) return false;
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(base + ".socket");
  if (!server->listen(base + ".socket")) return false;
  std::weak_ptr<std::function<std::string()>> weak = block_;
  QLocalServer* raw = server.get();
  QObject::connect(raw, &QLocalServer::newConnection, raw, [raw, weak] {
    while (QLocalSocket* peer = raw->nextPendingConnection()) {
      if (local::peerUser(static_cast<int>(peer->socketDescriptor())) != local::currentUser()) {
        peer->abort();
        peer->deleteLater();
        continue;
      }
      QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, weak] {
        if (!peer->readAll().contains("pairing")) {
          peer->disconnectFromServer();
          return;
        }
        if (auto fn = weak.lock(); fn && *fn) peer->write(QByteArray::fromStdString((*fn)()));
        // Written out before the socket closes.
        peer->disconnectFromServer();
      });
      QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    }
  });
  lock_ = std::move(lock);
  server_ = std::move(server);
  via_ = "socket";
  return true;
}

std::optional<std::string> PairingChannel::ask(std::string& refusal) {
  SingleInstance::RuntimeFolder runtime = SingleInstance::runtimeFolder();
  if (!runtime.problem.empty()) {
    refusal = "the runtime folder " + runtime.path + " is not this user's alone (" +
              runtime.problem + ")";
    return std::nullopt;
  }
  for (bool privateDisplay : {false, true}) {
    const QString name = serviceName(privateDisplay);
    if (auto block = askOnBus(name, refusal)) return block;
    if (!refusal.empty()) return std::nullopt;
    if (auto block = askOnSocket(name, refusal)) return block;
    if (!refusal.empty()) return std::nullopt;
  }
  return std::nullopt;
}

int showPairing(char* program) {
  static int argc = 1;
  static char* argv[] = {program, nullptr};
  QCoreApplication app(argc, argv);
  std::string refusal;
  auto block = PairingChannel::ask(refusal);
  if (!refusal.empty()) {
    std::cerr << "zyno-vivador: " << refusal
              << "; another user could answer there in the host's place, so nothing is asked "
                 "(set XDG_RUNTIME_DIR to a folder only you may use, mode 0700)\n";
    return 1;
  }
  if (!block) {
    std::cerr << "zyno-vivador: no Zyno Vivador host is running in this session (looked on the "
                 "session bus and in $XDG_RUNTIME_DIR)\n";
    return 1;
  }
  std::cout << *block << std::flush;
  return 0;
}

}  // namespace zyno
