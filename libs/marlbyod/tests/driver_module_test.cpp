// The driver module over its real parts: the camera extension program and a
// reader, the audio bridge against a raw peer of its wire (the stand-in
// counted as installed), a recording video module.
#include "marl/byod/driver/driver_impl.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "beamora/testing/drain.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_bridge_peer.h"
#include "beamora/testing/process.h"
#include "beamora/testing/process_usage.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/video_fake.h"
#include "beamora/testing/wait.h"
#include "camext_client.h"
#include "camext_reader.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "marl/base/threading/signal_connection.h"
#include "marl/byod/driver/audio_driver_bridge.h"
#include "marl/byod/driver/driver_install.h"

namespace {

using beamora::testing::FakeBridgePeer;
using beamora::testing::WaitUntil;
using namespace marl::byod;

// I420 takes one and a half bytes per pixel, 345600 for 640 x 360. With 0x80 in every plane the
// picture is one flat colour, so scaling and packing must give 0x80 again wherever it is sampled.
std::vector<std::uint8_t> I420(int w, int h) {
  return std::vector<std::uint8_t>(std::size_t(w) * h * 3 / 2, 0x80);
}

marl::video::VideoFrame FrameOver(const std::vector<std::uint8_t>& bytes, int w, int h, long long id) {
  marl::video::VideoFrame f;
  f.frameId = id;
  f.width = w;
  f.height = h;
  const auto base = static_cast<long long>(reinterpret_cast<std::uintptr_t>(bytes.data()));
  // The three planes lie back to back in one buffer, which the frame only points into. For 640 x
  // 360 Y has 230400 bytes at offset 0, U 57600 at 230400 and V 57600 at 288000. Width and height
  // must be even for these sizes to hold.
  f.planes = {{base, w * h, w}, {base + w * h, w * h / 4, w / 2}, {base + w * h * 5 / 4, w * h / 4, w / 2}};
  return f;
}

// A listening socket standing for the sound server (the stand-in check only
// asks whether it answers).
class FakeSoundServer {
 public:
  // Nothing here accepts connections: a listening Unix socket lets a client connect as long as its
  // backlog has room, and that is enough of an answer for the check.
  explicit FakeSoundServer(const std::string& path) : m_path(path) {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(m_fd, 16);
  }
  // Closing a Unix socket leaves its path behind, and a new bind to an existing path fails. The
  // unlink lets a test put a second server at the same place.
  ~FakeSoundServer() {
    ::close(m_fd);
    ::unlink(m_path.c_str());
  }

 private:
  std::string m_path;
  int m_fd = -1;
};

// A row's connections: at the row's end they disconnect and a delivery already
// under way on `events` ends, before what the slots write to goes.
class RowConnections {
 public:
  explicit RowConnections(std::shared_ptr<marl::base::threading::Executor> events) : m_events(std::move(events)) {}
  // Disconnecting comes first so that no new delivery is queued behind the drain, which then waits
  // for those already on the executor.
  ~RowConnections() {
    for (const auto& connection : m_connections) connection.Disconnect();
    beamora::testing::Drain(m_events);
  }
  void push_back(marl::base::threading::SignalConnection connection) { m_connections.push_back(std::move(connection)); }

 private:
  std::shared_ptr<marl::base::threading::Executor> m_events;
  std::vector<marl::base::threading::SignalConnection> m_connections;
};

class DriverModule : public ::testing::Test {
 protected:
  // The order matters: directories and environment variables come first, because the sockets are
  // placed there and the child inherits them. The sound server, bridge peer and camera extension
  // follow, and the driver is created last, when its surroundings are ready.
  void SetUp() override {
    ::chmod(runtime.path.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
    std::filesystem::create_directories(runtime.path / "beamora");
    ::chmod((runtime.path / "beamora").c_str(), 0700);
    // The stand-in: a program of this version and a sound server that answers.
    const auto standIn = runtime.path / "room-audio";
    // The script prints the version whatever its arguments are. The temporary stream closes at the
    // end of the statement, so the file is complete before it is made executable and run.
    std::ofstream(standIn) << "#!/bin/sh\necho " << ApplicationVersion() << "\n";
    ::chmod(standIn.c_str(), 0700);
    SetRoomAudioProgram(standIn.string());
    ::setenv("PULSE_SERVER", ("unix:" + (runtime.path / "pulse.sock").string()).c_str(), 1);
    sound = std::make_unique<FakeSoundServer>((runtime.path / "pulse.sock").string());
    peer = std::make_unique<FakeBridgePeer>((runtime.path / "beamora" / "room-audio.sock").string());
    extension = beamora::testing::SpawnLogged({CAMEXT_EXTENSION}, (runtime.path / "extension.log").string());
    ASSERT_GT(extension, 0);
    ASSERT_TRUE(WaitUntil([&] { return beamora::testing::LocalSocketListens(runtime.path / "beamora" / "camera-sink.sock"); }));
    marl::base::module::ModuleManager::GetInstance()->Add(typeid(marl::video::Video), video);
    driver = std::make_shared<DriverImpl>();
  }
  // Googletest calls this even when an assertion in SetUp failed, so the driver may still be null.
  // It is stopped while the extension, the peer and the environment it relies on are still there;
  // the child process and the variables go afterwards.
  void TearDown() override {
    if (driver) driver->Stop();
    driver.reset();
    marl::base::module::ModuleManager::GetInstance()->Clear();
    CameraExtensionStop();  // the process-wide connection's thread ends with the row
    beamora::testing::StopChild(extension, std::chrono::seconds(5));
    SetRoomAudioProgram("");
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  int Releases() {
    int n = 0;
    for (const auto& call : video->Calls()) n += call.name == "ReleaseFrameReference";
    return n;
  }

  // Declared first and so destroyed last, after the sound server and the peer whose sockets lie
  // inside the directory.
  beamora::testing::TempDir runtime{"driver_module"};
  std::unique_ptr<FakeSoundServer> sound;
  std::unique_ptr<FakeBridgePeer> peer;
  pid_t extension = -1;
  std::shared_ptr<marl::video::test::FakeVideo> video = std::make_shared<marl::video::test::FakeVideo>();
  std::shared_ptr<DriverImpl> driver;
  // A single worker keeps the signals delivered on it in the order they were queued, which the
  // tests that compare whole sequences rely on.
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> events =
      std::make_shared<marl::base::threading::ThreadPoolExecutor>("test.events", 1);
};

TEST_F(DriverModule, BeforeStartNothingRunsAndTheDefaultsHold) {
  // OnStart alone brings up neither camera nor bridge; that is left to Start. The values below are
  // therefore the defaults: size 0 x 0, state 2 and format 1.
  driver->OnStart();
  auto info = driver->GetCameraInfo();
  EXPECT_EQ((std::array{info.width, info.height, info.state, info.format}), (std::array{0, 0, 2, 1}));
  EXPECT_EQ(driver->GetMicVol(), 50) << "no bridge yet";
  EXPECT_FALSE(driver->StartAudio());
  EXPECT_TRUE(driver->IsSupportDriver());
  EXPECT_TRUE(driver->IsSupportByod());
  driver->OnStop();
}

TEST_F(DriverModule, TheDriverIsSupportedExactlyWhileASoundServerAnswers) {
  EXPECT_TRUE(driver->IsSupportDriver());
  // The same driver object has to answer true, false and true again, so the answer must follow the
  // socket each time and not be remembered from the first call.
  sound.reset();
  EXPECT_FALSE(driver->IsSupportDriver()) << "no sound server: no room devices, so no driver to ask for";
  sound = std::make_unique<FakeSoundServer>((runtime.path / "pulse.sock").string());
  EXPECT_TRUE(driver->IsSupportDriver());
}

TEST_F(DriverModule, StartBringsUpTheCameraAndTheBridgeAndFramesReachAReader) {
  std::mutex mutex;
  // The slot may run on a thread other than the test's, so each access to the list takes the
  // mutex.
  std::vector<CameraInfo> changes;
  auto connection = driver->onCameraInfoChanged.Connect([&](const CameraInfo& info) {
    std::lock_guard lock(mutex);
    changes.push_back(info);
  });
  driver->Start();
  EXPECT_TRUE(driver->GetAudioDriverInstalled());
  EXPECT_TRUE(driver->GetDriverInstalled());
  EXPECT_EQ(driver->GetAudioDriverInfo().id, 45274);
  EXPECT_EQ(driver->GetAudioDriverInfo().name, "Corvane Room Audio");
  EXPECT_TRUE(WaitUntil([&] { return peer->Connected(); }));
  EXPECT_THROW(driver->CheckCameraInfo(), marl::base::exception::MarlException) << "not on the driver thread";

  CamReader* reader = CamReaderOpen();
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return !changes.empty();
  }));
  {
    std::lock_guard lock(mutex);
    // The first change reported already has the reader in it, state 1. The camera coming up
    // without a reader must not have raised a signal before it.
    EXPECT_EQ((std::array{changes[0].width, changes[0].height, changes[0].state, changes[0].format}),
              (std::array{1280, 720, 1, 3}));
  }
  const auto bytes = I420(640, 360);  // another size: scaled to the camera's
  std::vector<std::uint8_t> picture(1280 * 720 * 2);
  long long id = 0;
  // Frames are offered until one gets through, each with a new id, so that id also counts the
  // frames handed over. The buffer starts as zeros, so 0x80 in the first U and Y bytes can only
  // come from a delivered picture.
  ASSERT_TRUE(WaitUntil([&] {
    driver->PutVideoFrame(FrameOver(bytes, 640, 360, ++id));
    return CamReaderNextFrame(reader, picture.data(), picture.size(), 500) == 1 && picture[1] == 0x80 &&
           picture[0] == 0x80;
  }));
  // The converter refuses a frame with two planes, but its reference must be given back as well.
  // If three good frames were put before it, id is 4 and four releases are expected.
  auto twoPlanes = FrameOver(bytes, 640, 360, ++id);
  twoPlanes.planes.pop_back();
  driver->PutVideoFrame(twoPlanes);
  EXPECT_TRUE(WaitUntil([&] { return Releases() == id; })) << "every frame's reference is released once";
  CamReaderClose(reader);
  // Exactly two changes are allowed, the reader's arrival and its departure; the pictures in
  // between must not add one.
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return changes.size() == 2 && changes[1].state == 2;
  }));
}

TEST_F(DriverModule, TheBridgesEventsBecomeSignalsAndTheSpeakerVolumeIsStepped) {
  std::mutex mutex;
  std::vector<std::string> heard;
  auto add = [&](std::string e) {
    std::lock_guard lock(mutex);
    heard.push_back(std::move(e));
  };
  auto has = [&](const std::string& e) {
    std::lock_guard lock(mutex);
    return std::find(heard.begin(), heard.end(), e) != heard.end();
  };
  // Declared after the mutex and the list, so it is destroyed before them and no slot is left
  // writing to them.
  RowConnections connections(events);
  connections.push_back(driver->onSpkVol.Connect([&](int v) { add("spkvol " + std::to_string(v)); }, events, "t"));
  connections.push_back(driver->onAudioDriverState.Connect(
      [&](AudioDriverType t, bool open) { add("state " + std::to_string(t) + (open ? " open" : " closed")); }, events, "t"));
  connections.push_back(driver->onTelStateChanged.Connect(
      [&](TelState t, int v) { add("tel " + std::to_string(t) + " " + std::to_string(v)); }, events, "t"));
  connections.push_back(driver->onDriverSpkData.Connect([&](unsigned long channels, unsigned int rate, const std::vector<int16_t>& s) {
    add("spk " + std::to_string(channels) + " " + std::to_string(rate) + " " + std::to_string(s.size()));
  }));
  driver->Start();
  ASSERT_TRUE(WaitUntil([&] { return peer->Connected(); }));
  // A volume of 130 from the bridge has to arrive as 100, the top of the range.
  ASSERT_TRUE(peer->Write(FakeBridgePeer::Control(kBToEMac2DevSPKVolume, 130)));
  ASSERT_TRUE(peer->Write(FakeBridgePeer::Encode(kBToEStartCallNotification, {})));
  ASSERT_TRUE(peer->Write(FakeBridgePeer::Control(kBToEMac2DevMuteMic, 1)));
  // 640 bytes are 320 samples of 16 bits, which is 10 ms of mono sound at 32000 Hz and gives "spk
  // 1 32000 320".
  ASSERT_TRUE(peer->Write(FakeBridgePeer::Encode(kBToEPlaybackNotification, std::vector<std::uint8_t>(640, 1))));
  for (const char* e : {"spkvol 100", "state 1 open", "state 2 open", "tel 1 1", "spk 1 32000 320"}) {
    EXPECT_TRUE(WaitUntil([&] { return has(e); })) << e;
  }
  // Muted (displayed 0): unmuted first, then raised by 60.
  ASSERT_TRUE(peer->Write(FakeBridgePeer::Control(kBToEMac2DevSPKVolume, 0)));
  ASSERT_TRUE(WaitUntil([&] { return has("spkvol 0"); }));
  ASSERT_TRUE(peer->Write(FakeBridgePeer::Control(kBToEMac2DevMuteSPK, 1)));
  // The mute has to be taken in before the volume is set. Otherwise the driver would still see an
  // unmuted speaker and have no reason to send the unmute expected below.
  ASSERT_TRUE(WaitUntil([] { return AudioDriverGetSpkMute(); }));
  driver->SetSpkVol(60);
  ASSERT_TRUE(WaitUntil([&] { return !peer->ReceivedOf(kBToEDev2MacSPKVolume).empty(); }));
  std::vector<std::pair<std::uint32_t, std::int32_t>> sent;
  // Once the volume message is here, an unmute sent before it on the same stream is here too. The
  // exact list also shows that the volumes and the mute that came from the bridge were not sent
  // back to it.
  for (const auto& m : peer->Received()) {
    if (m.kind == kBToEDev2MacMuteSPK || m.kind == kBToEDev2MacSPKVolume) sent.emplace_back(m.kind, m.Value());
  }
  EXPECT_EQ(sent, (std::vector<std::pair<std::uint32_t, std::int32_t>>{{kBToEDev2MacMuteSPK, 0}, {kBToEDev2MacSPKVolume, 60}}));
  EXPECT_EQ(driver->GetSpkVol(), 60);
}

TEST_F(DriverModule, InstallationStepsReportTheirOutcome) {
  beamora::testing::LogCapture log;
  std::mutex mutex;
  std::vector<std::string> states;
  RowConnections connections(events);
  connections.push_back(driver->onDriverInstallState.Connect(
      [&](DriverInstallState s, bool ok) {
        std::lock_guard lock(mutex);
        states.push_back("camera " + std::to_string(s) + (ok ? " ok" : " failed"));
      },
      events, "t"));
  connections.push_back(driver->onAudioDriverInstallState.Connect(
      [&](DriverInstallState s, bool ok) {
        std::lock_guard lock(mutex);
        states.push_back("audio " + std::to_string(s) + (ok ? " ok" : " failed"));
      },
      events, "t"));
  // The whole list is compared, so an extra, missing or reordered report keeps this false.
  auto stateIs = [&](const std::vector<std::string>& want) {
    std::lock_guard lock(mutex);
    return states == want;
  };
  driver->Start();
  marl::base::threading::FakeClock clock;
  // Camera up: the stand-in check, no activation, then ten rounds of 1 s
  // for the extension's answer, which does not come.
  const std::string already = "already install DAL driver and HAL driver\xEF\xBC\x81";
  // The call blocks until its rounds are over, so it runs on another thread while this one moves
  // the clock.
  auto install = std::async(std::launch::async, [&] { driver->StartInstallDriver(); });
  ASSERT_TRUE(log.WaitFor(already));  // the stand-in check's own waits are over
  for (int round = 0; round < 10; ++round) {
    // The clock may advance only once the installation is waiting on it; a second that passes
    // earlier would not count towards that wait. Ten such rounds pass ten seconds of fake time
    // without the test sleeping through them.
    ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() == 1; })) << "round " << round;
    EXPECT_NE(install.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "after " << round << " s";
    clock.Advance(std::chrono::seconds(1));
  }
  ASSERT_EQ(install.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(WaitUntil([&] { return stateIs({"camera 2 ok", "audio 2 ok"}); }));
  EXPECT_EQ(driver->GetCameraInstallResult(), ExtensionNone) << "no answer came, but the camera is up";

  // An answer in the fourth round ends the wait there.
  {
    std::lock_guard lock(mutex);
    // The second run reports the same two states, so without clearing the list the comparison
    // would see four entries.
    states.clear();
  }
  install = std::async(std::launch::async, [&] { driver->StartInstallDriver(); });
  // The first run's line is still in the capture, so the second run is recognised by a count of
  // two and not by the text alone.
  ASSERT_TRUE(WaitUntil([&] { return log.Count(already) == 2; }));
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() == 1; })) << "round " << round;
    // The answer is given while the fourth wait is pending, and the advance then ends that wait.
    // No fifth second follows, so an installation that kept waiting would not become ready below.
    if (round == 3) driver->OnCameraExtensionInstallResult(0);
    clock.Advance(std::chrono::seconds(1));
  }
  ASSERT_EQ(install.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(WaitUntil([&] { return stateIs({"camera 2 ok", "audio 2 ok"}); }));
  EXPECT_EQ(driver->GetCameraInstallResult(), ExtensionInstalled);
  // The order makes every value change the stored result, starting from the installed state left
  // by the run above, so a call without effect is noticed.
  for (const auto& [value, result] : std::vector<std::pair<int, InstallExtensionError>>{
           {1, ExtensionNeedReboot}, {-1, ExtensionFailed}, {0, ExtensionInstalled}}) {
    driver->OnCameraExtensionInstallResult(value);
    EXPECT_EQ(driver->GetCameraInstallResult(), result) << value;
  }
}

// The application's end: its own driver stop is posted and then waits on the
// driver thread (here behind an installation that starts the room-audio
// program), while the framework goes on to stop the modules. The framework's
// stop of the driver returns only after that stop, with the program ended.
TEST_F(DriverModule, TheFrameworksStopWaitsForTheDriverStopUnderWayAndTheProgramEnds) {
  beamora::testing::LogCapture log;
  const auto standIn = runtime.path / "room-audio";
  const auto pidFile = runtime.path / "room-audio.pid";
  std::ofstream(standIn) << "#!/bin/sh\n[ \"$1\" = --version ] && { echo " << ApplicationVersion()
                         << "; exit 0; }\necho $$ > " << pidFile.string() << "\nexec tail -f /dev/null\n";
  ::chmod(standIn.c_str(), 0700);
  driver->Start();
  marl::base::threading::FakeClock clock;
  peer.reset();  // no program answers: the installation starts the stand-in and waits for it on the driver thread
  auto install = std::async(std::launch::async, [&] { driver->StartInstallDriver(); });
  // The shell creates the file before echo writes to it, so its existence alone does not mean that
  // the id can be read.
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(pidFile) && std::filesystem::file_size(pidFile) > 0; }));
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  ASSERT_GT(pid, 0);
  const auto program = beamora::testing::LookAtProcess(pid);

  // Both stops share this one worker, so the framework's fiber gets its turn during the driver's
  // stop only if that stop gives up the thread while it waits.
  auto logic = std::make_shared<marl::base::threading::ThreadPoolExecutor>("test.logic", 1);
  std::atomic<bool> stopEnded{false};
  std::atomic<bool> frameworkStopEnded{false};
  // This flag and the next start with the failing value, so the checks pass only if the
  // framework's fiber really ran and recorded them.
  std::atomic<bool> stopEndedFirst{false};
  std::atomic<bool> programRanAfter{true};
  marl::base::threading::Fiber::Async(
      [&] {
        driver->Stop();
        stopEnded = true;
      },
      logic, "test.StopDriver");
  // The framework's stop is posted only after the driver's own stop has begun; otherwise there
  // would be no stop under way to wait for.
  ASSERT_TRUE(log.WaitFor(" driver onstop start "));
  marl::base::threading::Fiber::Async(
      [&] {
        driver->OnStop();
        // Both observations are taken right after OnStop returns. Looking from the test thread
        // later would find both stops ended, whichever came first. The flag that the test waits
        // for is set last, so these values are ready by then.
        stopEndedFirst = stopEnded.load();
        programRanAfter = beamora::testing::StillRuns(program);
        frameworkStopEnded = true;
      },
      logic, "test.Entry2.Stop");

  // The program answers; the installation's rounds for the camera's answer pass.
  peer = std::make_unique<FakeBridgePeer>((runtime.path / "beamora" / "room-audio.sock").string());
  // The number of rounds is not fixed here: a second is added whenever something waits on the
  // clock. The inner condition also accepts a finished installation, since it may end without
  // another wait.
  while (install.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    ASSERT_TRUE(WaitUntil([&] {
      return clock.PendingWaits() > 0 || install.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    clock.Advance(std::chrono::seconds(1));
  }
  ASSERT_TRUE(WaitUntil([&] { return stopEnded.load() && frameworkStopEnded.load(); }));
  EXPECT_TRUE(stopEndedFirst.load()) << "the framework's stop returned while the driver's stop still waited";
  EXPECT_FALSE(programRanAfter.load()) << "the room-audio program outlived the framework's stop";
  EXPECT_FALSE(beamora::testing::StillRuns(program));
  // The executor is let go before the flags that its fibers capture by reference leave scope.
  logic.reset();
  // If the checks above failed, the program would outlast the test run, since its tail does not
  // end by itself.
  if (beamora::testing::StillRuns(program)) ::kill(pid, SIGKILL);
}

}  // namespace
