#pragma once
// The channel from a second instance to the first one of the same
// installation: a Unix-domain socket (ActivationChannelName(), owner-only)
// that carries one QDataStream-serialised QStringList per connection. The
// first instance emits each whole list once; a message that breaks the
// format (more than 16 texts, a text over 4 KiB or of odd UTF-16 length,
// more than 64 KiB buffered) drops its connection. UI thread only.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

class AppArgHandlerEx : public QObject {
  Q_OBJECT

 public:
  explicit AppArgHandlerEx(QObject* parent = nullptr);
  // `serverName`: the socket's path (tests); empty: ActivationChannelName().
  AppArgHandlerEx(QObject* parent, const QString& serverName);

  QString ServerName() const { return m_serverName; }
  // Removes a socket left by an earlier run and listens; a failure is
  // logged ("Failed to create singleton server:") and not retried.
  void StartServer();
  bool IsListening() const;
  // Connects (at most 500 ms), writes the list (at most 30 s) and
  // disconnects; "Failed to connect to primary instance" otherwise.
  void SendToPrimary(const QStringList& args);

  // Parses one whole message; false while `bytes` is incomplete (`*bad`
  // false) or breaks the format (`*bad` true). `*used` gets its length.
  static bool ParseMessage(const QByteArray& bytes, QStringList* out, bool* bad, int* used);

 signals:
  void SignalActive(QStringList args);

 private slots:
  void SlotNewConnection();
  void SlotReadSocket();

 private:
  void ReadSocket(QLocalSocket* socket);

  QLocalServer* m_server = nullptr;
  QString m_serverName;
  QHash<QLocalSocket*, QByteArray> m_buffers;
};
