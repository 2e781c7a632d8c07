/*
 * Drives the alive-check module over a real local socket. The fixture points XDG_RUNTIME_DIR at a
 * temporary folder, then creates the module and runs its start and stop on the logic executor,
 * while a hand-written client talks to the socket from the test thread. One test shows that no
 * socket file appears while the switch is unset or false; the other that echoes return to their
 * own sender and that a too-large frame ends just one connection. Where a test sets the switch, it
 * does so before Start.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "beamora/sockets/local_socket.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/temp_profile.h"
#include "marl/alive_check/alive_check.h"
#include "marl/base/profile/profile.h"

namespace fs = std::filesystem;

namespace {

// A client written against the wire form (4-byte big-endian length, bytes),
// not against the framework's endpoint.
class RawClient {
 public:
  explicit RawClient(const std::string& path) : m_fd(beamora::sockets::ConnectLocal(path)) {}
  ~RawClient() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool ok() const { return m_fd >= 0; }
  // The claimed length is separate from the real one, so a test can announce a size of its
  // choosing. 66560 (0x00010400) goes out as the bytes 00 01 04 00. A partial send counts as
  // failure.
  bool SendFrame(const std::string& bytes, uint32_t claimed) {
    const uint8_t head[4] = {uint8_t(claimed >> 24), uint8_t(claimed >> 16), uint8_t(claimed >> 8), uint8_t(claimed)};
    std::string frame(reinterpret_cast<const char*>(head), 4);
    frame += bytes;
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and
    // end the whole test program.
    return ::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }
  bool SendFrame(const std::string& bytes) { return SendFrame(bytes, static_cast<uint32_t>(bytes.size())); }
  // Reads n bytes within the limit; fewer when the peer closed or time ran out.
  std::string Read(std::size_t n, int limitMs = 5000) {
    std::string out;
    while (out.size() < n) {
      pollfd p{m_fd, POLLIN, 0};
      // The limit applies to each wait, not to the whole read, and running out of time leaves
      // m_closed false.
      if (::poll(&p, 1, limitMs) <= 0) break;
      char buffer[4096];
      // Asking for no more than is still missing leaves the bytes of a following frame in the
      // socket for the next Read.
      const ssize_t got = ::recv(m_fd, buffer, std::min(sizeof(buffer), n - out.size()), 0);
      if (got <= 0) {
        m_closed = true;
        break;
      }
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }
  std::string Echo(const std::string& bytes) {
    if (!SendFrame(bytes)) return "<send failed>";
    const std::string head = Read(4);
    if (head.size() != 4) return "<no answer>";
    // Each char passes through uint8_t first; a signed char of 0xff would otherwise widen to
    // 0xffffffff and spoil the length.
    const uint32_t size = (uint32_t(uint8_t(head[0])) << 24) | (uint32_t(uint8_t(head[1])) << 16) |
                          (uint32_t(uint8_t(head[2])) << 8) | uint8_t(head[3]);
    return Read(size);
  }
  // True when the peer closed within the limit.
  bool ClosedByPeer() {
    Read(1, 5000);
    return m_closed;
  }

 private:
  int m_fd;
  bool m_closed = false;
};

class AliveCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(m_runtime.path.c_str(), 0700);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    m_hadRuntime = old != nullptr;
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    if (old) m_savedRuntime = old;
    ::setenv("XDG_RUNTIME_DIR", m_runtime.path.c_str(), 1);
  }
  void TearDown() override {
    // Skipped when the test has already dropped the module. A test that called OnStop itself makes
    // this the second call.
    if (m_module) {
      beamora::testing::OnLogic([this] { m_module->OnStop(); });
      beamora::testing::OnLogic([this] { m_module.reset(); });
    }
    if (m_hadRuntime) {
      ::setenv("XDG_RUNTIME_DIR", m_savedRuntime.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  void Start() {
    m_module = std::make_shared<marl::alive_check::AliveCheck>();
    beamora::testing::OnLogic([this] { m_module->OnStart(); });
  }
  std::string SocketPath() const { return (m_runtime.path / "marl" / "alive_check.ipc").string(); }

  beamora::testing::Framework m_framework;
  beamora::testing::TempProfile m_profile;
  beamora::testing::TempDir m_runtime{"alive_runtime"};
  std::shared_ptr<marl::alive_check::AliveCheck> m_module;
  std::string m_savedRuntime;
  bool m_hadRuntime = false;
};

TEST_F(AliveCheckTest, IdleUnlessTheSwitchIsTrue) {
  // -1 leaves the switch unset, 0 writes an explicit false.
  for (int value : {-1, 0}) {
    SCOPED_TRACE(value);
    if (value == 0) marl::base::profile::ProfileSet("global.alive.check", false);
    beamora::testing::LogCapture logs;
    Start();
    EXPECT_FALSE(fs::exists(SocketPath()));
    EXPECT_EQ(logs.Count("IpcAcceptor") + logs.Count("OnEndpoint"), 0);
    beamora::testing::OnLogic([this] { m_module.reset(); });
  }
}

TEST_F(AliveCheckTest, EachClientGetsItsOwnEchoesAndAnOversizedFrameClosesOnlyItsSender) {
  marl::base::profile::ProfileSet("global.alive.check", true);
  Start();
  ASSERT_TRUE(fs::exists(SocketPath()));
  RawClient first(SocketPath());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.Echo("hello"), "hello");
  RawClient second(SocketPath());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.Echo("other"), "other");
  // The first client's message goes back to the first client, not to the
  // newest connection.
  const std::string binary("\0\1\2\xff", 4);
  EXPECT_EQ(first.Echo(binary), binary);
  // Silence can only be shown by waiting, so this costs the full 200 ms when all is well.
  EXPECT_EQ(second.Read(1, 200), "");
  const std::string large(64 * 1024, 'x');
  EXPECT_EQ(second.Echo(large), large);

  // 65 KiB claimed: that connection closes, the other stays served.
  const std::string oversized(65 * 1024, 'y');
  ASSERT_TRUE(first.SendFrame(oversized));
  EXPECT_TRUE(first.ClosedByPeer());
  EXPECT_EQ(second.Echo("still"), "still");

  // A client arriving after a channel ended is served normally.
  RawClient third(SocketPath());
  EXPECT_EQ(third.Echo("third"), "third");

  beamora::testing::OnLogic([this] { m_module->OnStop(); });
  ASSERT_TRUE(third.SendFrame("after stop"));
  // Read gives an empty string for a closed connection as well as for a silent one, so either
  // outcome passes.
  EXPECT_EQ(third.Read(1, 300), "");
}

}  // namespace
