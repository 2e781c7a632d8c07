// The BYOD session over RPC against recording modules: its BYOD channel, the
// device events and video controls it sends there, and the room's key and
// switch events arriving as split channel bytes.

#include <algorithm>
#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/drain.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/module_fakes/fake_driver.h"
#include "beamora/testing/on_logic.h"
#include "beamora/testing/module_fakes/fake_rpc_client.h"
#include "beamora/testing/video_fake.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/byod/session/rpc_session.h"
#include "marl/cast_transfer/cast_transfer.h"
#include "marl/rpc_client/rpc_client.h"
#include "session_modules.h"

namespace marl::byod::test {
namespace {

using base::module::ModuleManager;
using base::threading::Fiber;
using beamora::testing::FakeCastTransfer;
using beamora::testing::FakeDriver;
using beamora::testing::OnLogic;

// A room's channel message of `length` bytes, laid out by hand.
std::vector<int8_t> RoomMessage(std::uint16_t length, std::uint32_t event, std::uint16_t wparam, std::uint16_t lparam,
                                const std::string& rest = {}) {
  // The fixed fields below reach index 19, so length has to be at least 20; the key messages
  // further down use exactly that. Whatever is not written later, such as bytes 8 to 11, stays
  // zero.
  std::vector<int8_t> out(length, 0);
  // The last two bytes carry the length of the whole message, low byte first: 148 becomes 0x94
  // 0x00.
  const std::uint8_t head[] = {0x37, 0x09, 0x12, 0x5A, 0, 0, static_cast<std::uint8_t>(length),
                               static_cast<std::uint8_t>(length >> 8)};
  for (int i = 0; i < 8; ++i) out[i] = static_cast<int8_t>(head[i]);
  // Low byte first again: event 1024 is 0x400 and lands in bytes 12 to 15 as 0, 4, 0, 0.
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<int8_t>(event >> (8 * i));
  out[16] = static_cast<int8_t>(wparam & 0xff);
  out[17] = static_cast<int8_t>(wparam >> 8);
  // For the port 61000, which is 0xEE48, these two bytes become 0x48 and 0xEE.
  out[18] = static_cast<int8_t>(lparam & 0xff);
  out[19] = static_cast<int8_t>(lparam >> 8);
  // The text starts at byte 20 and stops at whichever ends first, the text or the message, so a
  // long text is cut and a short one leaves zeros behind it.
  for (std::size_t i = 0; i < rest.size() && 20 + i < out.size(); ++i) out[20 + i] = static_cast<int8_t>(rest[i]);
  return out;
}

// The driver, transfer and video fakes come from SessionModules. This fixture adds the RPC client
// and turns what the session sends or reports into lines of text that the tests compare in order.
class ByodRpcSession : public ::testing::Test, protected SessionModules {
 protected:
  void SetUp() override {
    // The script reads the camera field at the time of the call, so a test can set camera.state
    // before Make and the next session sees the new value.
    driver->SetScript([this](const FakeDriver::Call& call) -> std::any {
      if (call.name == "GetCameraInfo") return camera;
      if (call.name == "GetSpkVol") return 70;
      return {};
    });
    ModuleManager::GetInstance()->Add(typeid(rpc_client::RpcClient), rpc);
  }
  void TearDown() override {
    // UnInit runs on the logic executor like the other session calls. The pointer is null when a
    // test has already dropped its session, hence the check.
    if (session) OnLogic([&] { session->UnInit(); });
    connections.clear();
    session.reset();
  }
  // The signals are connected before Init, because Init itself can report, as it does when the
  // channel cannot be made. Calling this again replaces the session, so the earlier one has to be
  // ended with UnInit first.
  void Make() {
    session = std::make_shared<RpcSession>(0, "10.0.0.2");
    auto cb = Fiber::GetCallbackExecutor();
    connections.emplace_back(session->onChannelSendData.Connect(
        [this](int channel, const std::vector<int8_t>& bytes) {
          const auto m = rpc_channel::Parse(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
          std::lock_guard lock(mutex);
          // A line reads channel:event=wparam, and a message of exactly 40 bytes gets the suffix:
          // a 513 with wparam 0 on channel 1 becomes "1:513=0 video".
          sent.push_back(std::to_string(channel) + ":" + std::to_string(m->event) + "=" + std::to_string(m->wparam) +
                         (bytes.size() == 40 ? " video" : ""));
        },
        cb, "t"));
    connections.emplace_back(session->onByodAvailableState.Connect(
        [this](long long, ByodAvailableState s) {
          std::lock_guard lock(mutex);
          sent.push_back("available " + std::to_string(s));
        },
        cb, "t"));
    // This signal is connected without an executor, unlike the two above, so its line need not be
    // written on the callback executor. The mutex keeps the list whole in either case.
    connections.emplace_back(session->onHostByodState.Connect([this](long long, bool on) {
      std::lock_guard lock(mutex);
      sent.push_back("host " + std::to_string(on));
    }));
    OnLogic([&] {
      session->SetHostInfo(HostInfo{"10.0.0.2", 64007});
      session->Init();
    });
  }
  // Logic is drained first because its tasks queue work for the callback executor; the other way
  // round, late lines would be missed. The list is emptied as it is returned, so each call yields
  // just the lines since the last one.
  std::vector<std::string> Take() {
    beamora::testing::Drain(Fiber::GetLogicExecutor());
    beamora::testing::Drain(Fiber::GetCallbackExecutor());
    std::lock_guard lock(mutex);
    return std::exchange(sent, {});
  }
  std::vector<FakeDriver::Call> DriverCalls(const std::string& name) {
    std::vector<FakeDriver::Call> calls;
    for (const auto& call : driver->Calls()) {
      if (call.name == name) calls.push_back(call);
    }
    return calls;
  }

  std::shared_ptr<rpc_client::test::FakeRpcClient> rpc = std::make_shared<rpc_client::test::FakeRpcClient>();
  CameraInfo camera{1280, 720, 2, 3};
  std::shared_ptr<RpcSession> session;
  std::vector<base::threading::ScopedSignalConnection> connections;
  std::mutex mutex;
  std::vector<std::string> sent;
};

TEST_F(ByodRpcSession, InitOpensTheByodChannelToTheHostsServer) {
  Make();
  const auto channel = transfer->Channels().front();
  EXPECT_EQ(channel.remoteIp, "10.0.0.2");
  EXPECT_EQ(channel.remotePort, 64007);
  EXPECT_EQ(channel.socketProtocolType, 1);
  EXPECT_EQ(OnLogic([&] { return session->GetByodChannelId(); }), 1);
  EXPECT_GT(session->GetAudioTalkId(), 0);
  OnLogic([&] { session->UnInit(); });
  EXPECT_EQ(transfer->Released().front(), 1);
  // The first session and its lines are cleared away here, so that the comparison below sees only
  // the session whose channel fails.
  session.reset();
  Take();

  // With -1 in place of a channel id, Init reports availability 4 and sends nothing.
  transfer->createChannel = [](const cast_transfer::ChannelInfo&) { return -1; };
  Make();
  EXPECT_EQ(Take(), (std::vector<std::string>{"available 4"}));
}

TEST_F(ByodRpcSession, StartAnnouncesTheDevicesAndStopsTellTheRoom) {
  Make();
  Take();
  OnLogic([&] { session->OnSpkVol(33); });  // the stored volume; the driver's is announced
  Take();
  OnLogic([&] { session->StartByod(); });
  // The camera is closed: no video control, no video session.
  EXPECT_EQ(Take(), (std::vector<std::string>{"1:1=1", "1:257=1", "1:261=1", "1:258=0", "1:259=0", "1:260=70"}));
  EXPECT_EQ(session->GetVideoTalkId(), 0);
  EXPECT_EQ(transfer->Channels().back().localPort, 0);  // the audio channel waits for its port
  EXPECT_EQ(DriverCalls("StartAudio").size(), 1u);
  // The argument decides whether the room hears of the stop: 0 sends no message, while 1 sends a
  // single 513 with wparam 0.
  OnLogic([&] { session->StopByod(0); });
  EXPECT_TRUE(Take().empty());
  OnLogic([&] { session->StopByod(1); });
  EXPECT_EQ(Take(), (std::vector<std::string>{"1:513=0 video"}));

  // With the camera streaming the start stops and starts the room's video.
  OnLogic([&] { session->UnInit(); });
  Take();
  // This has to come before Make, since the session takes the camera's state from the driver when
  // it is initialised.
  camera.state = 1;
  Make();
  Take();
  OnLogic([&] { session->StartByod(); });
  const auto lines = Take();
  // The id is read back instead of assumed to be 1, because the transfer fake has already handed
  // out ids to the first session.
  const std::string channel = std::to_string(OnLogic([&] { return session->GetByodChannelId(); }));
  // This guards the two indexed reads below. Only the first two lines are compared, as their order
  // matters: the stop must go out ahead of the start.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], channel + ":513=0 video");
  EXPECT_EQ(lines[1], channel + ":513=1 video");
  EXPECT_GT(session->GetVideoTalkId(), 0);
  EXPECT_EQ(transfer->Channels().back().localPort, 61504);
}

TEST_F(ByodRpcSession, MutingTheCameraStopsTheRoomsVideoAndShowsTheMutePicture) {
  camera.state = 1;
  Make();
  OnLogic([&] { session->StartByod(); });
  Take();
  // One AllocVideoFrame call stands for one picture being prepared. The count is taken before and
  // after, since the start above may have prepared pictures already.
  auto pictures = [&] {
    const auto calls = videoModule->Calls();
    return std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.name == "AllocVideoFrame"; });
  };
  const auto before = pictures();
  // Starting from the current status and changing one field makes the camera the only difference
  // ControlByod finds, so one message is all that may follow.
  ByodStatusInfo status = session->GetByodStatusInfo();
  status.cameraMute = true;
  OnLogic([&] { session->ControlByod(status); });
  const std::string channel = std::to_string(OnLogic([&] { return session->GetByodChannelId(); }));
  EXPECT_EQ(Take(), (std::vector<std::string>{channel + ":513=0 video"}));
  EXPECT_EQ(session->GetVideoTalkId(), 0);
  EXPECT_EQ(pictures(), before + 1);  // the waiting picture for the virtual camera
}

TEST_F(ByodRpcSession, KeyEventsMoveTheVolumeWithinItsRangeAndMuteTheMicrophone) {
  Make();
  struct Row {
    int volume;
    int key;
    int amount;
    int expected;
  };
  // Key 1 raises and key 2 lowers the volume by twice the amount, held within 0 to 100. So 50 with
  // amount 2 gives 54, 95 with amount 3 would be 101 and stops at 100, and 4 less 20 stops at 0.
  for (const Row& row : {Row{95, 1, 3, 100}, Row{4, 2, 10, 0}, Row{50, 1, 2, 54}, Row{50, 2, 1, 48}}) {
    // This sets the volume that the key event then counts from.
    OnLogic([&] { session->OnSpkVol(row.volume); });
    OnLogic([&] { session->HostDevKeyEvent(row.key, row.amount); });
    const auto calls = DriverCalls("SetSpkVol");
    ASSERT_FALSE(calls.empty());
    // The recorded arguments sit in a std::any, so the cast has to name the exact tuple type or it
    // throws.
    EXPECT_EQ(std::get<0>(std::any_cast<std::tuple<int>>(calls.back().arguments)), row.expected)
        << row.key << " " << row.amount << " at " << row.volume;
  }
  const std::size_t volumes = DriverCalls("SetSpkVol").size();
  // A key the session has no use for must leave the volume alone, so the number of SetSpkVol calls
  // stays the same.
  OnLogic([&] { session->HostDevKeyEvent(7, 1); });
  EXPECT_EQ(DriverCalls("SetSpkVol").size(), volumes);
  OnLogic([&] { session->HostDevKeyEvent(3, 1); });
  const auto mute = DriverCalls("SetMute");
  ASSERT_EQ(mute.size(), 1u);
  using MuteArgs = std::tuple<int, bool>;
  EXPECT_EQ(std::any_cast<MuteArgs>(mute[0].arguments), MuteArgs(1, true));
  EXPECT_TRUE(session->GetByodStatusInfo().micMute);
}

TEST_F(ByodRpcSession, SwitchEventsArriveAsSplitBytesOfTheByodChannel) {
  Make();
  Take();
  // The cuts are ascending end offsets and the full size is added as the last one: {50, 100} on
  // 148 bytes gives chunks of 50, 50 and 48. An empty list sends everything at once.
  auto feed = [&](int channel, const std::vector<int8_t>& bytes, std::vector<std::size_t> cuts) {
    std::size_t at = 0;
    cuts.push_back(bytes.size());
    for (std::size_t cut : cuts) {
      const std::vector<int8_t> chunk(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      transfer->GetTransportSignals().onRecvData(channel, chunk);
      at = cut;
    }
  };
  const auto videoOn = RoomMessage(148, 1024, 1, 0, "1 AES_CM_128_HMAC_SHA1_80 inline:abc");
  feed(7, videoOn, {50, 100});  // another channel's bytes are not read here
  EXPECT_TRUE(Take().empty());
  feed(1, videoOn, {50, 100});
  EXPECT_EQ(Take(), (std::vector<std::string>{"host 1", "available 1"}));

  const auto videoOff = RoomMessage(148, 1024, 0, 0);
  const auto videoOther = RoomMessage(148, 1024, 2, 0);
  // Two whole messages of 148 bytes arrive as one chunk of 296, so the reader has to find the
  // second one behind the first. One pair of lines comes out for both, as wparam 2 adds none of
  // its own.
  std::vector<int8_t> both(videoOff);
  both.insert(both.end(), videoOther.begin(), videoOther.end());
  feed(1, both, {});
  EXPECT_EQ(Take(), (std::vector<std::string>{"host 0", "available 5"}));

  // The room's audio: its port for the computer's sound, the devices again.
  feed(1, RoomMessage(148, 1025, 1, 61000), {20});
  EXPECT_EQ(Take(), (std::vector<std::string>{"host 1", "available 1", "1:1=1", "1:257=1", "1:261=1"}));
  // Two key events in one read, behind some noise.
  std::vector<int8_t> keys{1, 2, 3};
  // The chunk is 43 bytes: three of noise, then two messages of 20. Here wparam is the key and
  // lparam the amount.
  for (const auto& m : {RoomMessage(20, 0, 3, 1), RoomMessage(20, 0, 3, 0)}) keys.insert(keys.end(), m.begin(), m.end());
  feed(1, keys, {});
  Take();
  // A microphone left unmuted would not by itself show that both messages were read; the two
  // SetMute calls do.
  EXPECT_EQ(DriverCalls("SetMute").size(), 2u);
  EXPECT_FALSE(session->GetByodStatusInfo().micMute);
}

}  // namespace
}  // namespace marl::byod::test
