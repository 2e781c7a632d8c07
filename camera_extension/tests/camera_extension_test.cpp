// The extension program with the client library's manager and real readers:
// activation, the placeholder, forwarding, the streaming count; ffmpeg reads
// what a camera application would.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "beamora/sockets/local_socket.h"
#include "beamora/testing/command.h"
#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/wait.h"
#include "camext/camera_extension_manager.h"
#include "camext/wire.h"
#include "camext_fixture.h"
#include "camext_reader.h"

namespace {

using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using camext::CameraExtensionManager;
using camext::ManagerOptions;

class CameraExtension : public ::testing::Test {
 protected:
  // The managers are locals of the test bodies and gone by now, while the extensions they started
  // may still run. They are stopped here, before the members are destroyed and the runtime folder
  // goes with them.
  void TearDown() override {
    for (pid_t pid : started) beamora::testing::StopChild(pid, std::chrono::seconds(5));
  }
  // The manager's activation result, waited for.
  int Activate(CameraExtensionManager& manager) {
    // 99 is neither of the results the tests expect, 0 and -1, so a callback that never ran shows
    // up as a failure.
    std::atomic<int> result{99};
    manager.Activate([&](int code) { result = code; }, true);
    // The callback writes to a local by reference, so this function must not return before the
    // activation has ended.
    manager.WaitActivation();
    if (manager.StartedPid() > 0) started.push_back(manager.StartedPid());
    return result.load();
  }
  ManagerOptions Options(const std::string& program = CAMEXT_EXTENSION) {
    ManagerOptions options;
    options.program = program;
    return options;
  }
  // `count` pictures through beamora-camera-reader into a file.
  std::filesystem::path ReadPictures(int count, const std::string& name) {
    const auto file = runtime.Path() / name;
    // The shell sends the reader's standard output, the raw pictures, into the file; they would
    // otherwise end up in the command's captured output.
    const auto result = beamora::testing::RunCommand(
        {"/bin/sh", "-c", std::string(CAMEXT_READER) + " --frames " + std::to_string(count) + " > " + file.string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return file;
  }

  // Sets XDG_RUNTIME_DIR before the test body runs, so the manager, the readers in this process
  // and the programs started from it all see the same private folder.
  camext::test::RuntimeFolder runtime{"camext_extension"};
  std::vector<pid_t> started;
};

// Placeholder colours and a solid picture's, as ffmpeg reads them (BT.601,
// limited range): top left of the placeholder is its gradient's dark blue.
TEST_F(CameraExtension, PlaceholderWhileIdleTheClientsPicturesWhileItFeeds) {
  BEAMORA_REQUIRE_FFMPEG();
  CameraExtensionManager manager(Options());
  ASSERT_EQ(Activate(manager), 0);
  EXPECT_EQ(manager.ExtensionVersion(), BEAMORA_TEST_VERSION);
  EXPECT_EQ(manager.ClientCount(), 0);

  const auto idle = ReadPictures(3, "idle.uyvy");
  EXPECT_EQ(std::filesystem::file_size(idle), 3 * camext::kFrameBytes);
  // A point near the corner is clear of the camera outline, which starts beyond x 460. The
  // tolerance of 12 leaves room for the gradient's first rows and the conversion from RGB to UYVY
  // and back.
  const auto corner = camext::test::FfmpegPixel(idle, 2, 2);
  ASSERT_TRUE(corner);
  EXPECT_NEAR((*corner)[0], 0x1c, 12);
  EXPECT_NEAR((*corner)[1], 0x2b, 12);
  EXPECT_NEAR((*corner)[2], 0x4a, 12);

  ASSERT_TRUE(manager.Start());
  CamReader* reader = CamReaderOpen();
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return manager.ClientCount() == 1; })) << "the reader's start reaches the client";
  // With u and v at the neutral 128 the picture is pure grey, so its red channel alone tells the
  // brightness further down.
  const auto grey = camext::test::SolidPicture(200, 128, 128);
  std::vector<std::uint8_t> picture(camext::kFrameBytes);
  // Pushed pictures replace the placeholder (one waits in the client at most).
  ASSERT_TRUE(WaitUntil([&] {
    manager.PushFrame(grey.data(), static_cast<long long>(grey.size()));
    return CamReaderNextFrame(reader, picture.data(), picture.size(), 1000) == 1 && picture == grey;
  }));
  const auto fed = runtime.Path() / "fed.uyvy";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // ffmpeg opens it.
  std::ofstream(fed, std::ios::binary).write(reinterpret_cast<const char*>(picture.data()), picture.size());
  const auto pixel = camext::test::FfmpegPixel(fed, 640, 360);
  ASSERT_TRUE(pixel);
  EXPECT_NEAR((*pixel)[0], 214, 3);  // (200 - 16) * 255 / 219

  // The pictures stop while the sink stays: the placeholder comes back,
  // and leaves again with the next picture.
  ASSERT_TRUE(WaitUntil([&] {
    return CamReaderNextFrame(reader, picture.data(), picture.size(), 1000) == 1 && picture != grey;
  }));
  ASSERT_TRUE(WaitUntil([&] {
    manager.PushFrame(grey.data(), static_cast<long long>(grey.size()));
    return CamReaderNextFrame(reader, picture.data(), picture.size(), 1000) == 1 && picture == grey;
  }));

  // The sink stops: the placeholder comes back.
  manager.Stop();
  // The time measured from here includes reading the grey pictures that were still queued when the
  // sink stopped.
  const auto since = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] {
    return CamReaderNextFrame(reader, picture.data(), picture.size(), 1000) == 1 && picture != grey;
  }));
  beamora::testing::Measured("placeholder back after the sink stopped", since);
  CamReaderClose(reader);
}

TEST_F(CameraExtension, TheCountIsOneForAnyNumberOfStreamingReaders) {
  CameraExtensionManager manager(Options());
  ASSERT_EQ(Activate(manager), 0);
  std::vector<CamReader*> readers;
  // Both rounds expect 1: the second reader joins while the first still streams, and the client
  // must not see a 2. Receiving a picture first proves that this reader's start was taken before
  // the count is checked.
  for (int expected : {1, 1}) {
    readers.push_back(CamReaderOpen());
    ASSERT_NE(readers.back(), nullptr);
    std::vector<std::uint8_t> picture(camext::kFrameBytes);
    ASSERT_EQ(CamReaderNextFrame(readers.back(), picture.data(), picture.size(), 5000), 1);
    EXPECT_TRUE(WaitUntil([&] { return manager.ClientCount() == expected; }));
  }
  // A second extension finds the first one answering and leaves it be.
  const auto second = beamora::testing::RunCommand({CAMEXT_EXTENSION});
  // The program's main turns a failed start into exit code 0 when another instance already
  // answers, so the message has to be checked as well.
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_NE(second.output.find("camera extension already running"), std::string::npos) << second.output;
  for (CamReader* reader : readers) CamReaderClose(reader);
  EXPECT_TRUE(WaitUntil([&] { return manager.ClientCount() == 0; }));
}

TEST_F(CameraExtension, ActivationAnswersByWhatTheProgramDoes) {
  const auto silent = runtime.Path() / "silent.sh";
  // With exec the sleep replaces the shell and keeps its process id, so stopping the started
  // process leaves no sleep behind.
  std::ofstream(silent) << "#!/bin/sh\nexec sleep 30\n";
  ::chmod(silent.c_str(), 0700);
  struct Row {
    const char* what;
    std::string program;
    int result;
  };
  // The three failures differ: the first cannot be started, the second ends without answering, and
  // the third keeps running without a word until the activation limit. The real extension stays
  // last, since one left running could answer for the programs in later rows.
  const std::vector<Row> rows{
      {"missing", (runtime.Path() / "no-such-extension").string(), -1},
      {"exiting at once", "/bin/false", -1},
      {"silent", silent.string(), -1},
      {"the extension", CAMEXT_EXTENSION, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    LogCapture log;
    auto options = Options(row.program);
    // Well below the script's 30 s sleep and the 10 s bound checked below, so the silent row
    // passes only if the manager gives up by itself.
    options.activationLimit = std::chrono::milliseconds(1500);
    CameraExtensionManager manager(options);
    const auto since = std::chrono::steady_clock::now();
    EXPECT_EQ(Activate(manager), row.result);
    EXPECT_LT(beamora::testing::Measured("activation", since), std::chrono::seconds(10));
    if (row.result == 0) {
      EXPECT_TRUE(log.Contains("#######camera extension: The camera is activated"));
    } else {
      EXPECT_FALSE(log.Contains("The camera is activated"));
    }
  }
}

// A sink that greets and never reads: the client keeps one picture at most.
TEST_F(CameraExtension, PushesAreDroppedBeforeStartWhenShortAndWhileOneIsInFlight) {
  LogCapture log;
  auto options = Options();
  // A socket path of the test's own lets the thread below play the extension; no extension program
  // is started here.
  options.sinkSocket = (runtime.Path() / "fake-sink.sock").string();
  CameraExtensionManager manager(options);
  const auto picture = camext::test::SolidPicture(90, 100, 110);
  EXPECT_FALSE(manager.PushFrame(picture.data(), static_cast<long long>(picture.size()))) << "before start";
  EXPECT_FALSE(manager.Start()) << "nobody answers";
  EXPECT_EQ(log.Count({"[info]", "virtual camera not started: no extension answers"}), 1) << log.All();
  EXPECT_EQ(log.Count({"[info]", "cant find virtual camera extension device Id"}), 1) << "the device is not there";

  // Listening begins before the thread runs, so the client's connection can wait in the backlog
  // even if accept is called later.
  const int listener = beamora::sockets::ListenLocal(options.sinkSocket, 4, nullptr);
  ASSERT_GE(listener, 0);
  std::thread sink([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    // The greeting is the device id, a space and the version; the part after the space is what
    // ExtensionVersion returns below.
    const std::string hello = std::string(camext::kDeviceId) + " 0.9";
    const auto bytes = camext::Encode(camext::kHello, hello.data(), hello.size());
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    const auto count = camext::Encode(camext::kProperty, "sc=2", 4);
    ::send(fd, count.data(), count.size(), MSG_NOSIGNAL);
    // Holds the connection, reading nothing, until the client closes it.
    pollfd closed{fd, POLLRDHUP, 0};
    while (::poll(&closed, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(fd);
  });
  ASSERT_TRUE(manager.Start());
  EXPECT_EQ(manager.ExtensionVersion(), "0.9");
  EXPECT_TRUE(WaitUntil([&] { return manager.ClientCount() == 1; })) << "sc=2 counts as in use";
  // Two bytes short of a picture is refused and does not take the single place, as the next push
  // shows.
  EXPECT_FALSE(manager.PushFrame(picture.data(), static_cast<long long>(picture.size()) - 2)) << "short";
  EXPECT_TRUE(manager.PushFrame(picture.data(), static_cast<long long>(picture.size())));
  EXPECT_FALSE(manager.PushFrame(picture.data(), static_cast<long long>(picture.size()))) << "one in flight";
  // Three pushes have been refused by now, before the start, for size and for the one in flight,
  // yet this line may appear just once.
  EXPECT_EQ(log.Count("error enqueuing"), 1);
  // Must come before the join: the thread's poll has no timeout and returns when the client closes
  // the connection.
  manager.Stop();
  sink.join();
  ::close(listener);
}

}  // namespace

namespace {

// The program looks for its placeholder beside its own executable, then in a share folder relative
// to it. Running a copy from an otherwise empty folder makes both lookups miss; a symbolic link
// would not do, because /proc/self/exe names the link's target.
TEST_F(CameraExtension, StartUpFailsWithoutAUsablePlaceholder) {
  const auto folder = runtime.Path() / "bundle";
  std::filesystem::create_directories(folder);
  const auto program = folder / "beamora-camera-extension";
  std::filesystem::copy_file(CAMEXT_EXTENSION, program);
  auto missing = beamora::testing::RunCommand({program.string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("Unable to find placeholder image in bundle resources"), std::string::npos)
      << missing.output;
  // The file now exists and is readable, so the lookup succeeds and the start fails later, when
  // the picture is decoded.
  std::ofstream(folder / "placeholder.png") << "not a picture";
  auto broken = beamora::testing::RunCommand({program.string()});
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_NE(broken.output.find("Unable to create NSImage from placeholder image in bundle resources"),
            std::string::npos)
      << broken.output;
}

}  // namespace
