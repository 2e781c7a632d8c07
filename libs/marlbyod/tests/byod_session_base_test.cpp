// The session base against recording neighbours (cast transfer, driver) on
// the framework's real executors: where each event source is handled and on
// which thread, nothing after UnInit, the capability time-out on the fake
// clock, the status read from the driver, the BYOD server channel and its
// disconnect, the device events.

#include <algorithm>
#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/drain.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_driver.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"
#include "marl/byod/session/byod_session.h"

namespace marl::byod::test {
namespace {

using base::module::ModuleManager;
using base::threading::Fiber;
using beamora::testing::FakeCastTransfer;
using beamora::testing::FakeDriver;
using beamora::testing::OnLogic;
using beamora::testing::WaitUntil;
using namespace std::chrono_literals;

// Records the handlers the base calls and the thread each ran on, and the
// session's asynchronous reports as lines.
class ProbeSession : public ByodSession {
 public:
  using ByodSession::ByodSession;
  // The thread is kept beside the name so that a test can tell a handler moved to the logic
  // executor from one run directly by the emitter.
  struct Call {
    std::string name;
    std::thread::id thread;
  };
  // This handler only records, as does OnRecvChannelData. The others also pass the event on to
  // ByodSession.
  void OnAudioDriverInfoChanged(const AudioDriverInfo&) override { Record("OnAudioDriverInfoChanged"); }
  void OnTelStateChanged(TelState state, int value) override {
    Record("OnTelStateChanged");
    ByodSession::OnTelStateChanged(state, value);
  }
  void OnMicVol(int volume) override {
    Record("OnMicVol");
    ByodSession::OnMicVol(volume);
  }
  // Passing the event on keeps the stored status and its reports working, and
  // DeviceEventsPublishOnlyChanges depends on both.
  void OnSpkVol(int volume) override {
    Record("OnSpkVol");
    ByodSession::OnSpkVol(volume);
  }
  void OnSpkMute(bool mute) override {
    Record("OnSpkMute");
    ByodSession::OnSpkMute(mute);
  }
  void OnAudioDriverState(AudioDriverType type, bool open) override {
    Record("OnAudioDriverState");
    ByodSession::OnAudioDriverState(type, open);
  }
  void OnRecvChannelData(int, const std::vector<int8_t>&) override { Record("OnRecvChannelData"); }
  // The copy is made under the lock, so a test may poll it while handlers are still running on
  // other threads.
  std::vector<Call> Calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  using ByodSession::OnConnectStatusChanged;

 private:
  // The id is taken inside the handler's own call, so it names the thread that ran the handler,
  // whoever emitted the event.
  void Record(std::string name) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({std::move(name), std::this_thread::get_id()});
  }
  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
};

// The session's asynchronous reports as "name value..." lines.
class Reports {
 public:
  // All four signals go through the one callback executor, so draining that executor is enough to
  // have the queued lines in the list.
  explicit Reports(ByodSession& session) {
    auto cb = Fiber::GetCallbackExecutor();
    m_connections.emplace_back(session.onByodAvailableState.Connect(
        [this](long long, ByodAvailableState s) { Add("availableState " + std::to_string(s)); }, cb, "t"));
    m_connections.emplace_back(session.onByodConnectState.Connect(
        [this](ConnectServerState s, int id) { Add("connect " + std::to_string(s) + " " + std::to_string(id)); },
        cb, "t"));
    m_connections.emplace_back(
        session.onByodAvailable.Connect([this](bool v) { Add("available " + std::to_string(v)); }, cb, "t"));
    m_connections.emplace_back(session.onByodStatusChanged.Connect(
        [this](long long, const ByodStatusInfo& s) {
          // The flags print as 0 or 1, the two audio streams share one group, and the speaker
          // volume precedes the microphone's. With both streams open and volumes 33 and 44 the
          // line ends in "alt11 33/44".
          Add("status cam" + std::to_string(s.cameraMute) + " mic" + std::to_string(s.micMute) + " spk" +
              std::to_string(s.spkMute) + " alt" + std::to_string(s.audioStream1Open) +
              std::to_string(s.audioStream2Open) + " " + std::to_string(s.spkVol) + "/" + std::to_string(s.micVol));
        },
        cb, "t"));
  }
  // The drain comes before the lock because the queued handlers take the same mutex in Add;
  // draining while holding it would never finish. Work still waiting on the logic executor is not
  // covered, so callers finish that first or use WaitFor.
  std::vector<std::string> Lines() {
    beamora::testing::Drain(Fiber::GetCallbackExecutor());
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  // A line that came earlier counts as well, since nothing is removed. Clear the list first when a
  // new occurrence is meant.
  bool WaitFor(const std::string& line) {
    return WaitUntil([&] {
      std::lock_guard lock(m_mutex);
      return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    });
  }
  // Draining first keeps a report that was already queued from turning up in the emptied list.
  void Clear() {
    beamora::testing::Drain(Fiber::GetCallbackExecutor());
    std::lock_guard lock(m_mutex);
    m_lines.clear();
  }

 private:
  void Add(std::string line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
  }
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
  // Members are destroyed in reverse order, so as the last one the connections go first, before
  // the mutex and the lines their handlers write to.
  std::vector<base::threading::ScopedSignalConnection> m_connections;
};

class ByodSessionBase : public ::testing::Test {
 protected:
  void SetUp() override {
    // The camera is read at call time, so a test can change it between two sessions. Calls not
    // named here get an empty result.
    driver->SetScript([this](const FakeDriver::Call& call) -> std::any {
      const std::string name = call.name;
      if (name == "GetCameraInfo") return camera;
      if (name == "GetSpkVol") return 33;
      if (name == "GetMicVol") return 44;
      if (name == "GetSpkMute") return true;
      // The answer depends on the argument: 1 is muted, any other value is not.
      if (name == "GetMute") return std::get<0>(std::any_cast<std::tuple<int>>(call.arguments)) == 1;
      return {};
    });
    // The manager is shared by the whole process. The fakes are registered before a session
    // exists, and TearDown clears the manager so the next test starts with its own.
    ModuleManager::GetInstance()->Add(typeid(cast_transfer::CastTransfer), transfer);
    ModuleManager::GetInstance()->Add(typeid(Driver), driver);
  }
  void TearDown() override {
    // The session is ended while its modules are still registered, and the manager is cleared
    // last.
    if (session) OnLogic([&] { session->UnInit(); });
    reports.reset();
    session.reset();
    ModuleManager::GetInstance()->Clear();
  }
  // Reports is connected before Init so that the first status is caught. A test that calls this
  // twice runs Close in between, because the old session is simply replaced here.
  void Make() {
    session = std::make_shared<ProbeSession>(77, "10.0.0.7", ChannelUcpServer);
    reports = std::make_unique<Reports>(*session);
    OnLogic([&] { session->Init(); });
  }
  void Close() {
    OnLogic([&] { session->UnInit(); });
    // Pending tasks of the handlers run after it.
    beamora::testing::Drain(Fiber::GetLogicExecutor());
  }

  // Declared first, the framework is built before the fakes and the session and torn down after
  // them.
  beamora::testing::Framework framework;
  std::shared_ptr<FakeCastTransfer> transfer = std::make_shared<FakeCastTransfer>();
  std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
  CameraInfo camera{1280, 720, 2, 3};
  std::shared_ptr<ProbeSession> session;
  std::unique_ptr<Reports> reports;
};

TEST_F(ByodSessionBase, EachSourceReachesItsHandlerOnItsThreadUntilUnInit) {
  Make();
  // The check relies on the logic executor using one thread for its work, so that this id also
  // fits the handlers run later.
  const auto logic = OnLogic([] { return std::this_thread::get_id(); });
  struct Row {
    const char* handler;
    std::function<void()> emit;
    bool onLogic;
  };
  // The packet thread writes this before it emits, and the join makes the value visible to the
  // test. A thread of its own, neither the test's nor logic's, shows that received bytes are
  // handled on the emitter's thread.
  std::thread::id emitter;
  const std::vector<Row> rows{
      {"OnAudioDriverInfoChanged", [&] { driver->onAudioDriverInfoChanged(AudioDriverInfo{}); }, true},
      {"OnTelStateChanged", [&] { driver->onTelStateChanged(TelMicMute, 1); }, true},
      {"OnMicVol", [&] { driver->onMicVol(20); }, true},
      {"OnSpkVol", [&] { driver->onSpkVol(30); }, true},
      {"OnSpkMute", [&] { driver->onSpkMute(true); }, true},
      {"OnAudioDriverState", [&] { driver->onAudioDriverState(AudioStreamFirst, false); }, true},
      {"OnRecvChannelData",
       [&] {
         std::thread packets([&] {
           emitter = std::this_thread::get_id();
           transfer->GetTransportSignals().onRecvData(5, std::vector<int8_t>{1, 2});
         });
         packets.join();
       },
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.handler);
    // Exactly one more call must appear for each event. The wait is needed because handlers for
    // the driver's events are queued to the logic executor and may run after emit returns.
    const std::size_t before = session->Calls().size();
    row.emit();
    ASSERT_TRUE(WaitUntil([&] { return session->Calls().size() == before + 1; }));
    const auto call = session->Calls().back();
    EXPECT_EQ(call.name, row.handler);
    EXPECT_EQ(call.thread, row.onLogic ? logic : emitter);
  }

  // Events emitted before UnInit whose tasks run after it, and those after.
  const std::size_t handled = session->Calls().size();
  // The two events queue their handlers while this task occupies the logic executor, so those can
  // run only once UnInit is done. They must then do nothing, which the unchanged count shows.
  OnLogic([&] {
    driver->onMicVol(60);
    driver->onSpkMute(false);
    session->UnInit();
  });
  for (const auto& row : rows) row.emit();
  beamora::testing::Drain(Fiber::GetLogicExecutor());
  EXPECT_EQ(session->Calls().size(), handled);
  session.reset();  // UnInit has run
}

TEST_F(ByodSessionBase, StatusComesFromTheDriverAtInit) {
  Make();
  ASSERT_TRUE(reports->WaitFor("status cam1 mic1 spk1 alt11 33/44"));
  Close();
  // State 1 turns the camera flag to 0, whereas state 2 of the first session gave 1. The rest of
  // the line is the same in both.
  camera.state = 1;  // an application streams from the virtual camera
  Make();
  ASSERT_TRUE(reports->WaitFor("status cam0 mic1 spk1 alt11 33/44"));
  EXPECT_EQ(session->GetCameraInfo().width, 1280);
}

TEST_F(ByodSessionBase, DeviceEventsPublishOnlyChanges) {
  Make();
  ASSERT_TRUE(reports->WaitFor("status cam1 mic1 spk1 alt11 33/44"));
  // The status reported by Init is waited for and then dropped, so the list holds only what the
  // events below publish.
  reports->Clear();
  OnLogic([&] {
    session->OnAudioDriverState(AudioStreamFirst, true);  // already open
    session->OnAudioDriverState(static_cast<AudioDriverType>(0), false);
    session->OnAudioDriverState(static_cast<AudioDriverType>(3), false);
  });
  EXPECT_TRUE(reports->Lines().empty());
  // Three real changes give three reports, and each is the full status so far: first the second
  // stream closes, then the microphone goes to 10, then the speaker to 90.
  OnLogic([&] {
    session->OnAudioDriverState(AudioStreamSecond, false);
    session->OnMicVol(10);
    session->OnSpkVol(90);
  });
  EXPECT_EQ(reports->Lines(), (std::vector<std::string>{"status cam1 mic1 spk1 alt10 33/44",
                                                        "status cam1 mic1 spk1 alt10 33/10",
                                                        "status cam1 mic1 spk1 alt10 90/10"}));
}

TEST_F(ByodSessionBase, AbsentCapabilityTimesOutOnceAfterTenSeconds) {
  // The fake clock has to exist before Make, so that the wait begun by Init is measured on it.
  base::threading::FakeClock clock;
  Make();
  // The worker goes first, so that anything it hands to the logic executor is finished as well
  // when this returns.
  auto settle = [] {
    beamora::testing::Drain(Fiber::GetWorkerExecutor());
    beamora::testing::Drain(Fiber::GetLogicExecutor());
  };
  clock.Advance(9s);
  settle();
  EXPECT_EQ(OnLogic([&] { return session->GetByodAvailableState(); }), AvailableUnknown);
  clock.Advance(1s);
  ASSERT_TRUE(reports->WaitFor("availableState 5"));
  // Another 30 seconds is three times the wait, so a time-out that repeated would show up as a
  // second line.
  clock.Advance(30s);
  settle();
  const auto lines = reports->Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "availableState 5"), 1);
  Close();

  // Reconnected restarts the wait.
  Make();
  // Nine seconds before and nine after the reconnect make 18 since Init but only 9 since the
  // restart, so the state is still unknown. One second more completes the ten.
  clock.Advance(9s);
  OnLogic([&] { session->Reconnected(); });
  clock.Advance(9s);
  settle();
  EXPECT_EQ(OnLogic([&] { return session->GetByodAvailableState(); }), AvailableUnknown);
  clock.Advance(1s);
  ASSERT_TRUE(reports->WaitFor("availableState 5"));
  Close();

  // After UnInit the time-out changes nothing.
  Make();
  Close();
  clock.Advance(20s);
  settle();
  EXPECT_EQ(session->GetByodAvailableState(), AvailableUnknown);
}

TEST_F(ByodSessionBase, ServerChannelRows) {
  Make();
  struct Row {
    ChannelInfo info;
    cast_transfer::SocketType socketType;
    int protocol;
  };
  // The last number of the info selects the socket type: 1 gives Vnet, 2 Gadget and 5 Bsd. The
  // flag before it selects the protocol, 0 when true and 1 when false.
  const std::vector<Row> rows{
      {{"10.0.0.8", 7001, true, 1}, cast_transfer::SocketType::Vnet, 0},
      {{"10.0.0.8", 7002, false, 2}, cast_transfer::SocketType::Gadget, 1},
      {{"10.0.0.8", 7003, false, 5}, cast_transfer::SocketType::Bsd, 1},
  };
  for (const auto& row : rows) {
    ASSERT_TRUE(OnLogic([&] { return session->ConnectByodServer(row.info); }));
    const auto made = transfer->Channels().back();
    EXPECT_EQ(made.remoteIp, "10.0.0.8");
    EXPECT_EQ(made.remotePort, row.info.remotePort);
    EXPECT_EQ(made.socketType, row.socketType);
    EXPECT_EQ(made.socketProtocolType, row.protocol);
  }
  // Each connect released the channel before it: one stays.
  EXPECT_EQ(transfer->LiveChannels(), (std::vector<int>{3}));
  EXPECT_EQ(session->GetHostInfo().port, 7003);
  EXPECT_EQ(session->GetHostIp(), "10.0.0.8");
  // The first disconnect releases channel 3 and reports it. The second finds no channel, returns
  // false and adds no line, so the list below ends with a single "connect 1 3".
  EXPECT_TRUE(OnLogic([&] { return session->DisconnectByodServer(); }));
  EXPECT_TRUE(transfer->LiveChannels().empty());
  EXPECT_FALSE(OnLogic([&] { return session->DisconnectByodServer(); }));
  EXPECT_EQ(reports->Lines(),
            (std::vector<std::string>{"status cam1 mic1 spk1 alt11 33/44", "connect 3 1", "connect 3 2", "connect 3 3",
                                      "connect 1 3"}));

  reports->Clear();
  // A failed channel is reported twice, as availability 4 and as a connect state carrying the id
  // -1, and the call returns false.
  transfer->createChannel = [](const cast_transfer::ChannelInfo&) { return -1; };
  EXPECT_FALSE(OnLogic([&] { return session->ConnectByodServer(ChannelInfo{"10.0.0.9", 7004, false, 0}); }));
  EXPECT_EQ(reports->Lines(), (std::vector<std::string>{"availableState 4", "connect 1 -1"}));
}

TEST_F(ByodSessionBase, ServerChannelDisconnectEndsTheHostsOffer) {
  Make();
  ASSERT_TRUE(OnLogic([&] { return session->ConnectByodServer(ChannelInfo{"10.0.0.8", 7001, false, 0}); }));
  reports->Clear();
  OnLogic([&] {
    session->OnConnectStatusChanged(9, 3);  // another channel
    session->OnConnectStatusChanged(1, 2);  // connected
  });
  EXPECT_TRUE(reports->Lines().empty());
  // Through the transport's signal, as the module reports it.
  transfer->GetTransportSignals().onConnectStatusChanged(1, cast_transfer::ConnectStatus::Disconnected);
  // The availability state is the last of the three lines, so once it is there the list can be
  // compared as a whole.
  ASSERT_TRUE(reports->WaitFor("availableState 0"));
  EXPECT_EQ(reports->Lines(), (std::vector<std::string>{"connect 1 1", "available 0", "availableState 0"}));
  EXPECT_TRUE(transfer->LiveChannels().empty());
  EXPECT_EQ(OnLogic([&] { return session->GetByodChannelId(); }), -1);

  // A channel still open when the session ends is released with it.
  ASSERT_TRUE(OnLogic([&] { return session->ConnectByodServer(ChannelInfo{"10.0.0.8", 7001, false, 0}); }));
  // The count is checked and not the id, since the fake gives the second channel a new number.
  EXPECT_EQ(transfer->LiveChannels().size(), 1u);
  Close();
  EXPECT_TRUE(transfer->LiveChannels().empty());
}

TEST(ByodSessionTalkIds, OneCounterRunsFrom1001To2001AndWraps) {
  std::vector<int> ids;
  // The range 1001 to 2001 holds 1001 values, so 1002 ids in a row make 1001 steps and include the
  // wrap wherever the counter began.
  for (int i = 0; i < 1002; ++i) ids.push_back(ByodSession::GetNextTalkId());
  // Wherever the counter stood, the ids climb by one and wrap from 2001 to 1001.
  for (std::size_t i = 1; i < ids.size(); ++i) {
    ASSERT_GE(ids[i], 1001);
    ASSERT_LE(ids[i], 2001);
    ASSERT_EQ(ids[i], ids[i - 1] == 2001 ? 1001 : ids[i - 1] + 1) << i;
  }
  EXPECT_NE(std::find(ids.begin(), ids.end(), 2001), ids.end());
}

}  // namespace
}  // namespace marl::byod::test
