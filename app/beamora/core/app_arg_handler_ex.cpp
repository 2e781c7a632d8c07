#include "core/app_arg_handler_ex.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

#include "marlui/app_arg_handler.h"

namespace {

// Bounds on what a peer may send: an unchecked count or length from the socket
// would have the first instance allocate whatever it is told.
constexpr int kMaxBuffered = 64 * 1024;
constexpr quint32 kMaxTexts = 16;
constexpr quint32 kMaxTextBytes = 4 * 1024;
constexpr quint32 kNullText = 0xFFFFFFFFu;

bool ReadU32(const QByteArray& bytes, int at, quint32* value) {
  if (bytes.size() - at < 4) return false;
  *value = qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(bytes.constData() + at));
  return true;
}

}  // namespace

AppArgHandlerEx::AppArgHandlerEx(QObject* parent) : AppArgHandlerEx(parent, QString()) {}

AppArgHandlerEx::AppArgHandlerEx(QObject* parent, const QString& serverName)
    : QObject(parent), m_serverName(serverName.isEmpty() ? ActivationChannelName() : serverName) {
  const QString appPath = QCoreApplication::applicationFilePath();
  qDebug() << "appPath: " << appPath << " normalizedPath : " << QFileInfo(appPath).canonicalFilePath()
           << " m_serverName: " << m_serverName;
}

void AppArgHandlerEx::StartServer() {
  QLocalServer::removeServer(m_serverName);
  m_server = new QLocalServer(this);
  // Owner-only from the moment the socket exists (Qt binds it in a private
  // folder and moves it into place): with group access another user of the
  // group could drive this instance.
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!m_server->listen(m_serverName)) {
    qWarning() << "Failed to create singleton server:" << m_server->errorString();
    return;
  }
  connect(m_server, &QLocalServer::newConnection, this, &AppArgHandlerEx::SlotNewConnection);
}

bool AppArgHandlerEx::IsListening() const { return m_server && m_server->isListening(); }

void AppArgHandlerEx::SlotNewConnection() {
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    m_buffers.insert(socket, QByteArray());
    connect(socket, &QLocalSocket::readyRead, this, &AppArgHandlerEx::SlotReadSocket);
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
      m_buffers.remove(socket);
      socket->deleteLater();
    });
    // Bytes that came with the connection raise no readyRead of their own.
    if (socket->bytesAvailable() > 0) ReadSocket(socket);
  }
}

bool AppArgHandlerEx::ParseMessage(const QByteArray& bytes, QStringList* out, bool* bad, int* used) {
  *bad = false;
  quint32 count = 0;
  if (!ReadU32(bytes, 0, &count)) return false;
  if (count > kMaxTexts) {
    *bad = true;
    return false;
  }
  int at = 4;
  QStringList texts;
  for (quint32 i = 0; i < count; ++i) {
    quint32 length = 0;
    if (!ReadU32(bytes, at, &length)) return false;
    at += 4;
    if (length == kNullText) {
      texts.append(QString());
      continue;
    }
    if (length > kMaxTextBytes || length % 2 != 0) {
      *bad = true;
      return false;
    }
    if (bytes.size() - at < static_cast<int>(length)) return false;
    QString text(static_cast<int>(length / 2), Qt::Uninitialized);
    const auto* units = reinterpret_cast<const uchar*>(bytes.constData() + at);
    for (quint32 u = 0; u < length / 2; ++u) text[static_cast<int>(u)] = QChar(qFromBigEndian<quint16>(units + 2 * u));
    texts.append(text);
    at += static_cast<int>(length);
  }
  *out = texts;
  *used = at;
  return true;
}

void AppArgHandlerEx::SlotReadSocket() {
  if (auto* socket = qobject_cast<QLocalSocket*>(sender())) ReadSocket(socket);
}

// Kept until the message is whole: a message read piece by piece as lists
// of its own lost the activation (the first piece read as an empty list).
void AppArgHandlerEx::ReadSocket(QLocalSocket* socket) {
  if (!m_buffers.contains(socket)) return;
  QByteArray& buffer = m_buffers[socket];
  buffer.append(socket->readAll());
  QStringList texts;
  bool bad = false;
  int used = 0;
  if (ParseMessage(buffer, &texts, &bad, &used)) {
    // One connection carries one message.
    m_buffers.remove(socket);
    disconnect(socket, &QLocalSocket::readyRead, this, &AppArgHandlerEx::SlotReadSocket);
    socket->abort();
    emit SignalActive(texts);
    return;
  }
  if (bad || buffer.size() > kMaxBuffered) {
    qWarning() << "activation message refused, connection dropped";
    m_buffers.remove(socket);
    disconnect(socket, &QLocalSocket::readyRead, this, &AppArgHandlerEx::SlotReadSocket);
    socket->abort();
  }
}

void AppArgHandlerEx::SendToPrimary(const QStringList& args) {
  QLocalSocket socket;
  socket.connectToServer(m_serverName, QIODevice::ReadWrite);
  if (!socket.waitForConnected(500)) {
    qWarning() << "Failed to connect to primary instance";
    return;
  }
  QByteArray bytes;
  {
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << args;
  }
  socket.write(bytes);
  socket.waitForBytesWritten(30000);
  socket.disconnectFromServer();
}
