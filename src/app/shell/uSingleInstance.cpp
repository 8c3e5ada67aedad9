/*
 * Lets one running copy per user take files from later start-ups through a local socket. Check
 * takes a lock file, waiting up to waitMs, and probes the socket name; HandOver sends the encoded
 * paths and waits for a one-byte acknowledgement. The running copy serves the name in Listen,
 * gathers each connection's bytes until the whole message is there, decodes it, answers with the
 * acknowledgement and emits FilesReceived. The lock taken in Check is held until EndStartup or the
 * destructor releases it.
 */
#include "shell/uSingleInstance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "logic/uStartup.h"

namespace orlu {

namespace {

QString LockPath(const QString& name) {
  // A name containing '/' is already a path, so its lock sits beside the socket; otherwise
  // "orlu-1000" gives "<temp>/orlu-1000.lock".
  const QString base = name.contains('/') ? name : QDir(QDir::tempPath()).filePath(name);
  return base + ".lock";
}

// A connection that has not delivered its message by then is dropped.
constexpr int kReceiveTimeoutMs = 5000;

}  // namespace

QString InstanceName() {
  const QByteArray forced = qgetenv("ORLU_INSTANCE_NAME");
  if (!forced.isEmpty()) return QString::fromLocal8Bit(forced);
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
    return QDir(QString::fromLocal8Bit(runtime)).filePath("orlu-instance");
  return QStringLiteral("orlu-%1").arg(qulonglong(getuid()));
}

TSingleInstance::TSingleInstance(QString name, QObject* parent)
    : QObject(parent), Name_(std::move(name)), Lock_(LockPath(Name_)) {}

TSingleInstance::~TSingleInstance() { EndStartup(); }

TStartMode TSingleInstance::Check(bool haveFiles, int waitMs) {
  // A copy that holds the lock is still starting: its server may not listen yet.
  Locked_ = Lock_.tryLock(waitMs);
  QLocalSocket probe;
  probe.connectToServer(Name_);
  // Only a server that accepts within one second counts as a running copy.
  const bool running = probe.waitForConnected(1000);
  probe.abort();
  // The lock stays held even when no copy runs, until EndStartup.
  if (!running) return TStartMode::First;
  return haveFiles ? TStartMode::HandOver : TStartMode::Additional;
}

bool TSingleInstance::HandOver(const std::vector<std::string>& paths, int timeoutMs) {
  const std::string msg = EncodeHandOver(paths);
  if (msg.empty()) return false;
  QLocalSocket socket;
  socket.connectToServer(Name_);
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(msg.data(), qint64(msg.size()));
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  // The running copy answers with one byte; loop until it arrives or a wait times out.
  while (socket.bytesAvailable() < 1)
    if (!socket.waitForReadyRead(timeoutMs)) return false;
  char ack = 0;
  return socket.getChar(&ack) && ack == kHandOverAck;
}

bool TSingleInstance::Listen() {
  if (Server_) return true;
  Server_ = new QLocalServer(this);
  // Restricts the socket to the same user.
  Server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(Server_, &QLocalServer::newConnection, this, &TSingleInstance::OnNewConnection);
  if (Server_->listen(Name_)) return true;
  // Nobody answered on the name (Check found no copy): the socket is a crashed copy's.
  QLocalServer::removeServer(Name_);
  if (Server_->listen(Name_)) return true;
  delete Server_;
  Server_ = nullptr;
  return false;
}

void TSingleInstance::EndStartup() {
  if (Locked_) Lock_.unlock();
  Locked_ = false;
}

void TSingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = Server_->nextPendingConnection()) {
    // The timer below uses the socket as its context, so it is dropped if the socket is deleted
    // first.
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
    QTimer::singleShot(kReceiveTimeoutMs, socket, [socket] { socket->abort(); });
    // Bytes that came in before readyRead was connected would otherwise wait for more data.
    if (socket->bytesAvailable() > 0) OnReadyRead(socket);
  }
}

void TSingleInstance::OnReadyRead(QLocalSocket* socket) {
  // The bytes received so far wait in the socket until the whole message is there.
  const QByteArray head = socket->peek(8);
  const std::optional<int64_t> size =
      HandOverMessageSize(std::string_view(head.constData(), size_t(head.size())));
  // A negative size rejects the message outright.
  if (size && *size < 0) {
    socket->abort();
    return;
  }
  // No size yet means the header is still incomplete; nothing is read until all *size bytes are
  // buffered.
  if (!size || socket->bytesAvailable() < *size) return;
  const QByteArray data = socket->read(*size);
  const auto paths = DecodeHandOver(std::string_view(data.constData(), size_t(data.size())));
  if (!paths) {
    socket->abort();
    return;
  }
  // The acknowledgement goes out only after decoding succeeds, and before the files are handled.
  socket->putChar(kHandOverAck);
  socket->flush();
  socket->disconnectFromServer();
  QStringList list;
  for (const std::string& p : *paths) list << QString::fromStdString(p);
  emit FilesReceived(list);
}

}  // namespace orlu
