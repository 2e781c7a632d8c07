// The camera socket server with well-behaved and hostile readers over real
// Unix sockets.
#include "marl/byod/driver/dal_socket_server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <fstream>
#include <memory>

#include "beamora/sockets/local_socket.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "camext/wire.h"
#include "camext_fixture.h"
#include "marl/base/threading/fake_clock.h"

namespace {

using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using camext::test::RawReader;
using marl::byod::DalSocketServer;

class CameraSocketServer : public ::testing::Test {
 protected:
  camext::test::RuntimeFolder runtime{"camext_server"};
  std::string path = (runtime.Path() / "CorvaneRoomsCameraSocket").string();
};

TEST_F(CameraSocketServer, StreamingReadersGetEachPictureWholeOthersNothing) {
  DalSocketServer server;
  EXPECT_EQ(server.Path(), path);  // the user's runtime folder by default
  ASSERT_TRUE(server.Init());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  server.Start();
  EXPECT_EQ(server.ClientCount(), 0);
  server.SendFrame(camext::test::SolidPicture(1, 2, 3).data(), 1280, 720);  // nobody: nothing happens

  RawReader streaming(path), idle(path);
  ASSERT_TRUE(streaming.Connected() && idle.Connected());
  ASSERT_TRUE(streaming.SendCommand(camext::kStartStreaming));
  ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 2 && server.StreamingCount() == 1; }));

  const auto picture = camext::test::SolidPicture(81, 90, 240);
  server.SendFrame(picture.data(), 1280, 720);
  const auto got = streaming.Read(1843208, 5000);
  ASSERT_EQ(got.size(), 1843208u);
  EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.begin() + 8),
            (std::vector<std::uint8_t>{0x00, 0x1C, 0x20, 0x04, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), got.begin() + 8));
  EXPECT_TRUE(idle.Read(1, 200).empty()) << "a reader that did not start gets no picture";

  // Stop ends the stream; the count follows a reader that leaves.
  ASSERT_TRUE(streaming.SendCommand(camext::kStopStreaming));
  ASSERT_TRUE(WaitUntil([&] { return server.StreamingCount() == 0; }));
  server.SendFrame(picture.data(), 1280, 720);
  EXPECT_TRUE(streaming.Read(1, 200).empty());
  idle.Close();
  EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }));
  server.Stop();
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the socket file goes with the server";
}

TEST_F(CameraSocketServer, ReaderMessagesAreCutByTheirLengthFields) {
  LogCapture log;
  DalSocketServer server;
  ASSERT_TRUE(server.Init());
  server.Start();
  struct Row {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int streaming;  // afterwards
    bool closed;
  };
  auto message = [](std::uint32_t command) { return camext::Encode(command, nullptr, 0); };
  auto joined = [&](std::uint32_t a, std::uint32_t b) {
    auto bytes = message(a);
    const auto second = message(b);
    bytes.insert(bytes.end(), second.begin(), second.end());
    return bytes;
  };
  const std::vector<Row> rows{
      {"start", message(camext::kStartStreaming), 1, false},
      {"start and stop in one write", joined(camext::kStartStreaming, camext::kStopStreaming), 0, false},
      {"stop and start in one write", joined(camext::kStopStreaming, camext::kStartStreaming), 1, false},
      {"an unknown command", message(77), 0, false},
      {"4 bytes", {0, 0, 0, 4}, 0, false},
      {"a length below 4", {0, 0, 0, 1, 0, 0, 0, 2}, 0, true},
      {"a length over the limit", {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2}, 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RawReader reader(path);
    ASSERT_TRUE(reader.Connected());
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }));
    ASSERT_TRUE(reader.Send(row.bytes));
    if (row.closed) {
      EXPECT_TRUE(reader.ClosedWithin(5000));
      EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
      continue;
    }
    // A picture after the messages shows whether the reader streams now.
    ASSERT_TRUE(WaitUntil([&] { return server.StreamingCount() == row.streaming; }));
    const auto picture = camext::test::SolidPicture(16, 128, 128);
    server.SendFrame(picture.data(), 1280, 720);
    EXPECT_EQ(reader.Read(8, row.streaming ? 5000 : 200).size(), row.streaming ? 8u : 0u);
    EXPECT_EQ(server.ClientCount(), 1) << "still connected";
  }
  EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 0; }));
  EXPECT_EQ(log.Count({"[marl.byod]", "recieve fault message size: 4"}), 1);
}

TEST_F(CameraSocketServer, AReaderThatTakesNothingIsDroppedAndTheOthersGoOn) {
  marl::base::threading::FakeClock clock;
  DalSocketServer server;
  ASSERT_TRUE(server.Init());
  server.Start();
  RawReader stalled(path), reading(path);
  ASSERT_TRUE(stalled.SendCommand(camext::kStartStreaming) && reading.SendCommand(camext::kStartStreaming));
  ASSERT_TRUE(WaitUntil([&] { return server.StreamingCount() == 2; }));
  const auto picture = camext::test::SolidPicture(100, 128, 128);
  // Pictures pile up in the stalled reader's socket until it is full; the
  // server keeps one in flight and one waiting and never blocks on it.
  for (int i = 0; i < 8; ++i) {
    server.SendFrame(picture.data(), 1280, 720);
    ASSERT_EQ(reading.Read(1843208, 5000).size(), 1843208u) << "picture " << i;
  }
  clock.Advance(std::chrono::milliseconds(1900));
  server.SendFrame(picture.data(), 1280, 720);
  ASSERT_EQ(reading.Read(1843208, 5000).size(), 1843208u);
  EXPECT_EQ(server.ClientCount(), 2) << "within the limit";
  clock.Advance(std::chrono::milliseconds(2200));
  EXPECT_TRUE(WaitUntil([&] { return server.ClientCount() == 1; }));
  server.SendFrame(picture.data(), 1280, 720);
  EXPECT_EQ(reading.Read(1843208, 5000).size(), 1843208u);
}

TEST_F(CameraSocketServer, WhatLiesAtThePathDecidesWhetherItBinds) {
  LogCapture log;
  {  // a stale socket of ours: removed and bound again
    DalSocketServer first;
    ASSERT_TRUE(first.Init());
  }
  DalSocketServer again;
  EXPECT_TRUE(again.Init());
  // one that answers: refused, and left in place
  DalSocketServer second;
  EXPECT_FALSE(second.Init());
  again.Stop();
  // a regular file: refused and untouched
  { std::ofstream(path) << "not a socket"; }
  DalSocketServer overFile;
  EXPECT_FALSE(overFile.Init());
  EXPECT_EQ(beamora::testing::ReadFile(path), "not a socket");
  EXPECT_EQ(log.Count("DAL Virtual Camera: bind error"), 2);
  std::filesystem::remove(path);
  EXPECT_TRUE(overFile.Init()) << "a failed Init may be tried again";
}

// A reader of another user (a Python client as nobody, through setpriv;
// our own reader would refuse a runtime folder not its own before it
// connects) is refused by its peer credentials. The folder and the socket
// are opened up for it here, so that the kernel lets it connect and only
// the server's check stands between it and the pictures.
TEST_F(CameraSocketServer, AReaderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a reader as another user needs root (setpriv to nobody)";
  if (access("/usr/bin/python3", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("python3 is missing");
  LogCapture log;
  DalSocketServer server;
  ASSERT_TRUE(server.Init());
  server.Start();
  ASSERT_EQ(::chmod(runtime.Path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  // Pictures at the camera's pace until the stranger is done.
  std::mutex paceMutex;
  std::condition_variable pace;
  bool sending = true;
  std::thread pictures([&] {
    const auto picture = camext::test::SolidPicture(40, 50, 60);
    std::unique_lock<std::mutex> lock(paceMutex);
    do {
      server.SendFrame(picture.data(), 1280, 720);
    } while (!pace.wait_for(lock, std::chrono::milliseconds(33), [&] { return !sending; }));
  });
  // Connects, asks for the stream and prints how many bytes came in 2 s.
  const char* script =
      "import socket, sys, time\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "s.connect(sys.argv[1])\n"
      "print('connected', flush=True)\n"
      "try:\n"
      "    s.sendall(bytes([0, 0, 0, 4, 0, 0, 0, 2]))\n"
      "except OSError:\n"
      "    pass\n"
      "s.settimeout(0.2)\n"
      "got, end = 0, time.time() + 2\n"
      "while time.time() < end:\n"
      "    try:\n"
      "        chunk = s.recv(65536)\n"
      "    except socket.timeout:\n"
      "        continue\n"
      "    except OSError:\n"
      "        break\n"
      "    if not chunk:\n"
      "        break\n"
      "    got += len(chunk)\n"
      "print('received', got)\n";
  const auto output = (runtime.Path() / "stranger.log").string();
  const pid_t stranger = beamora::testing::SpawnLogged(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", script, path},
      output);
  ASSERT_GT(stranger, 0);
  int status = 0;
  const bool ended = beamora::testing::WaitForExit(stranger, std::chrono::seconds(10), &status);
  {
    std::lock_guard<std::mutex> lock(paceMutex);
    sending = false;
  }
  pace.notify_all();
  pictures.join();
  ASSERT_TRUE(ended);
  const auto said = beamora::testing::ReadFile(output);
  EXPECT_NE(said.find("connected"), std::string::npos) << said;
  EXPECT_NE(said.find("received 0\n"), std::string::npos) << said;
  EXPECT_TRUE(log.Contains("DAL Virtual Camera: reader of uid 65534 refused"));
  EXPECT_EQ(server.ClientCount(), 0);
  server.Stop();
}

TEST_F(CameraSocketServer, ServesReadersAboveDescriptor1023) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit saved = limit;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  // Both ends of each connection live in this process; where the hard limit
  // is low the server's descriptors stay below 1024 and the test still
  // serves as many readers as it allows.
  const int connections = static_cast<int>(std::min<rlim_t>(1100, (limit.rlim_cur - 64) / 2));
  ASSERT_GT(connections, 16);
  if (connections <= 520) std::printf("descriptor limit %llu: the server's descriptors stay below 1024\n",
                                      static_cast<unsigned long long>(limit.rlim_cur));
  {
    DalSocketServer server;
    ASSERT_TRUE(server.Init());
    server.Start();
    std::vector<std::unique_ptr<RawReader>> crowd;
    for (int i = 0; i < connections; ++i) crowd.push_back(std::make_unique<RawReader>(path));
    ASSERT_TRUE(WaitUntil([&] { return server.ClientCount() == connections; }, std::chrono::seconds(20)));
    RawReader last(path);
    ASSERT_TRUE(last.SendCommand(camext::kStartStreaming));
    ASSERT_TRUE(WaitUntil([&] { return server.StreamingCount() == 1; }));
    const auto picture = camext::test::SolidPicture(50, 60, 70);
    server.SendFrame(picture.data(), 1280, 720);
    EXPECT_EQ(last.Read(1843208, 5000).size(), 1843208u);
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
