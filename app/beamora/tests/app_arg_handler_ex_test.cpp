/*
 * Exercises the activation channel of AppArgHandlerEx in two ways: through a real Unix socket,
 * where a raw client decides how the bytes are cut and when they arrive, and through the static
 * parser on hand-built bytes. Messages that get through are observed as SignalActive emissions.
 * Client and server share one thread, so a test writes first and then waits with the event loop
 * running before it looks at the result.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDataStream>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>
#include <cstring>
#include <functional>
#include <vector>

#include "beamora/testing/ui.h"
#include "core/app_arg_handler_ex.h"

using beamora::testing::WaitUntilUi;

namespace {

// QDataStream writes a big-endian count, then each text as a byte length and UTF-16 data: {"ab"}
// becomes 00000001 00000004 0061 0062, 12 bytes in all.
QByteArray Message(const QStringList& texts) {
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  stream << texts;
  return bytes;
}

// Big-endian like QDataStream's integers, so 17 gives 00 00 00 11. Tests use it to announce counts
// and lengths that no real list backs.
QByteArray U32(quint32 value) {
  QByteArray bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
  return bytes;
}

// A raw AF_UNIX peer: the test decides every byte and when it is written.
class RawPeer {
 public:
  explicit RawPeer(const QString& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed struct and the size less one keep the path null-terminated; a longer path would
    // be cut and the connect would miss the server.
    std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof(address.sun_path) - 1);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~RawPeer() { Close(); }
  bool connected() const { return m_connected; }
  // Writes what the socket takes now (the server reads on this thread).
  void Write(const QByteArray& bytes) {
    // MSG_DONTWAIT keeps the 1 MiB message from blocking the thread that must also read it, so
    // part of it may stay unsent. MSG_NOSIGNAL turns a write to a dropped connection into an error
    // instead of a SIGPIPE that would end the test process.
    if (m_fd >= 0 && ::send(m_fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
      m_writeFailed = true;
    }
  }
  // Resetting the descriptor makes a second call, such as the destructor's, do nothing, so a
  // number reused in the meantime is not closed.
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd;
  bool m_connected = false;
  bool m_writeFailed = false;
};

class ActivationServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_handler = std::make_unique<AppArgHandlerEx>(nullptr, m_dir.filePath(QStringLiteral("channel")));
    m_handler->StartServer();
    ASSERT_TRUE(m_handler->IsListening());
    m_spy = std::make_unique<QSignalSpy>(m_handler.get(), &AppArgHandlerEx::SignalActive);
  }

  QList<QStringList> Emissions() const {
    QList<QStringList> lists;
    for (const auto& arguments : *m_spy) lists.append(arguments.at(0).toStringList());
    return lists;
  }

  // Members are destroyed in reverse order: the spy, then the handler it watches, then the folder
  // that holds the socket.
  QTemporaryDir m_dir;
  std::unique_ptr<AppArgHandlerEx> m_handler;
  std::unique_ptr<QSignalSpy> m_spy;
};

}  // namespace

TEST_F(ActivationServerTest, WholeMessagesAreEmittedOnceEach) {
  const QStringList one{QStringLiteral("corvane.active.mainwindow")};
  const QStringList two{QStringLiteral("corvane.active.mainwindow"), QStringLiteral("Zwei \u00e9\u20ac")};
  {
    RawPeer peer(m_handler->ServerName());
    ASSERT_TRUE(peer.connected());
    peer.Write(Message(one));
  }
  ASSERT_TRUE(WaitUntilUi([&] { return m_spy->count() == 1; }));
  {
    RawPeer peer(m_handler->ServerName());
    peer.Write(Message(two));
  }
  ASSERT_TRUE(WaitUntilUi([&] { return m_spy->count() == 2; }));
  {
    // A message in two writes, the second 50 ms later: one emission.
    RawPeer peer(m_handler->ServerName());
    // The cut after 6 bytes falls inside the first text's length (bytes 4 to 7), so the server
    // must keep the partial message until the rest arrives.
    const QByteArray bytes = Message(one);
    peer.Write(bytes.left(6));
    QTest::qWait(50);
    peer.Write(bytes.mid(6));
    ASSERT_TRUE(WaitUntilUi([&] { return m_spy->count() == 3; }));
  }
  {
    RawPeer peer(m_handler->ServerName());  // connects and closes
  }
  // The handler's own sending side reaches the same server and gives the fourth emission; the bare
  // connect above gives none.
  m_handler->SendToPrimary(one);
  ASSERT_TRUE(WaitUntilUi([&] { return m_spy->count() == 4; }));
  EXPECT_EQ(Emissions(), (QList<QStringList>{one, two, one, one}));
}

TEST_F(ActivationServerTest, MalformedMessagesDropTheirConnectionOnly) {
  const QList<QByteArray> refused = {
      QByteArray::fromHex("7fffffff"),                     // 2^31 texts announced
      U32(17),                                             // more than 16 texts
      U32(1) + U32(4097 * 2),                              // a text over 4 KiB
      U32(1) + U32(3) + QByteArray("abc"),                 // odd UTF-16 length
      QByteArray(1 << 20, 'x'),                            // 1 MiB of junk
  };
  for (const QByteArray& bytes : refused) {
    RawPeer peer(m_handler->ServerName());
    peer.Write(bytes);
  }
  // The server still takes a good message afterwards.
  RawPeer good(m_handler->ServerName());
  good.Write(Message({QStringLiteral("corvane.active.mainwindow")}));
  ASSERT_TRUE(WaitUntilUi([&] { return m_spy->count() >= 1; })) << m_spy->count();
  EXPECT_EQ(Emissions().last(), QStringList{QStringLiteral("corvane.active.mainwindow")});
}

TEST_F(ActivationServerTest, SocketIsOwnerOnlyAndAStaleOneIsReplaced) {
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(m_handler->ServerName()).constData(), &info), 0);
  // The mask 077 selects the group's and others' permission bits, and none of them may be set.
  EXPECT_EQ(info.st_mode & 077, 0u);
  // A second server over the same (left-behind) name listens as well.
  AppArgHandlerEx again(nullptr, m_handler->ServerName());
  again.StartServer();
  EXPECT_TRUE(again.IsListening());
}

TEST(ActivationParser, HandBuiltMessages) {
  struct Case {
    QByteArray bytes;
    bool complete;
    bool bad;
    QStringList texts;
  };
  const QByteArray text = Message({QStringLiteral("ab")});
  // Incomplete is not bad: 11 of the 12 bytes, or none at all, just mean that more is awaited. A
  // count over the limit or an odd length is bad at once, and 0xFFFFFFFF is QDataStream's mark for
  // a null string.
  const Case cases[] = {
      {text, true, false, {"ab"}},
      {text.left(text.size() - 1), false, false, {}},
      {QByteArray(), false, false, {}},
      {U32(0), true, false, {}},
      {U32(1) + U32(0xFFFFFFFFu), true, false, {QString()}},
      {QByteArray::fromHex("7fffffff"), false, true, {}},
      {U32(1) + U32(3) + "abc", false, true, {}},
  };
  for (const auto& c : cases) {
    QStringList out;
    bool bad = false;
    int used = 0;
    EXPECT_EQ(AppArgHandlerEx::ParseMessage(c.bytes, &out, &bad, &used), c.complete) << c.bytes.toHex().constData();
    EXPECT_EQ(bad, c.bad) << c.bytes.toHex().constData();
    if (c.complete) {
      EXPECT_EQ(out, c.texts);
    }
  }
}
