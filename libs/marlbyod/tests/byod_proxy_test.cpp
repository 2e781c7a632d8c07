// The BYOD proxy against a recording cast-transfer module: the relay table
// of the /byod/v1 messages with their rewrites, the video channels and their
// forwarding, the audio endpoint, and the proxy ids.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/wait.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"
#include "marl/byod_proxy/core/byod_proxy_impl.h"
#include "marl/byod_proxy/core/proxy.h"
#include "marl/cast_transfer/cast_transfer.h"

namespace marl::byod_proxy::test {
namespace {

using base::threading::Fiber;
using beamora::testing::FakeCastTransfer;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using nlohmann::json;

// The two peers of the proxy. They differ so that the target of a recorded send alone tells which
// way a message went.
constexpr int kRx9 = 11;
constexpr int kHost = 22;

// Runs the task on the logic executor and hands back its result. Sync returns only once the task
// is done, so tasks may capture locals by reference and their effects can be checked on the next
// line.
template <typename F>
auto OnLogic(F&& task) {
  return Fiber::Sync(std::forward<F>(task), Fiber::GetLogicExecutor(), "test");
}

// Member order matters here: the framework is declared first, so it is up before the fake, the
// module and the proxy are built, and it is destroyed after them.
class ByodProxyTest : public ::testing::Test {
 protected:
  // The fake is registered under the interface's type, not its own, so that a lookup of
  // CastTransfer finds it. This comes before CreateProxy, so the proxy never starts without it.
  void SetUp() override {
    base::module::ModuleManager::GetInstance()->Add(typeid(cast_transfer::CastTransfer), castTransfer);
    id = OnLogic([&] { return module->CreateProxy(kRx9, kHost); });
    proxy = module->GetProxy(id);
  }
  // The test's hold on the proxy goes before the one on the module, and both go while the
  // framework member still lives.
  void TearDown() override {
    proxy.reset();
    module.reset();
  }
  // Hands a message straight to the proxy as if the peer `from` had sent it, bypassing the
  // cast-transfer signal. The relay has run by the time this returns, so tests read the recorded
  // sends without waiting.
  void Receive(int from, const std::string& url, const std::string& body) {
    OnLogic([&] { proxy->RecvControlData(from, ProxyMessage{url, body, "req"}); });
  }

  beamora::testing::Framework framework;
  std::shared_ptr<FakeCastTransfer> castTransfer = std::make_shared<FakeCastTransfer>();
  std::shared_ptr<ByodProxyImpl> module = std::make_shared<ByodProxyImpl>();
  std::shared_ptr<Proxy> proxy;
  int id = 0;
};

// One incoming message and what must leave because of it. An empty `sends` means that the message
// is dropped.
struct RelayRow {
  const char* name;
  int from;
  const char* url;
  const char* body;
  // Expected sends: target, path, body (compared parsed, and byte-equal
  // when `same` is set).
  struct Send {
    int target;
    const char* url;
    const char* body;
    bool same;
  };
  std::vector<Send> sends;
};

class ByodProxyRelay : public ByodProxyTest, public ::testing::WithParamInterface<RelayRow> {};

// Sends are compared in order and in number, so an extra message fails a row just as a missing one
// does.
TEST_P(ByodProxyRelay, SendsWhatTheTableSays) {
  const RelayRow& row = GetParam();
  Receive(row.from, row.url, row.body);
  auto sends = castTransfer->UcpSends();
  // Has to be an ASSERT: the loop indexes both lists by the same i.
  ASSERT_EQ(sends.size(), row.sends.size());
  for (std::size_t i = 0; i < sends.size(); ++i) {
    EXPECT_EQ(sends[i].side, "client");
    EXPECT_EQ(sends[i].handle, row.sends[i].target) << i;
    EXPECT_EQ(sends[i].url, row.sends[i].url) << i;
    // The parsed comparison ignores spacing and key order, and the raw text is printed because a
    // parsed mismatch hides it.
    EXPECT_EQ(json::parse(sends[i].data), json::parse(row.sends[i].body)) << i << " " << sends[i].data;
    // Byte equality shows more: a body such as {"a": 1} keeps its space only if it was passed on
    // as text, not parsed and written again.
    if (row.sends[i].same) {
      EXPECT_EQ(sends[i].data, row.sends[i].body) << i;
    }
  }
}

// Rewritten capability bodies come out with sorted keys and no spaces. In the row with two
// formats, the 32000 one lacks "bl" and gets 0, while the 16000 one keeps its 2. An "audio" that
// is not an object, or "devices" that is not a list, passes without insertions. A video "on" with
// port 0 keeps its spaces and makes a single send, so no channel setup and no preceding "off" take
// place.
const RelayRow kRelayRows[] = {
    {"StartPassesOn", kRx9, "/byod/v1/start", R"({"a": 1})", {{kHost, "/byod/v1/start", R"({"a": 1})", true}}},
    {"NotifyPassesOn", kHost, "/byod/v1/status/notify", R"({"byod_button":"on"})",
     {{kRx9, "/byod/v1/status/notify", R"({"byod_button":"on"})", true}}},
    {"StopWithTextAround", kHost, "x/byod/v1/stop?now", "{}", {{kRx9, "x/byod/v1/stop?now", "{}", true}}},
    {"QueryFromRx9BecomesNotify", kRx9, "/byod/v1/status/query", R"({"reqlist":["a"]})",
     {{kHost, "/byod/v1/status/notify", R"({"reqlist":["a"]})", true}}},
    {"QueryFromHostUnchanged", kHost, "/byod/v1/status/query", R"({"reqlist":["a"]})",
     {{kRx9, "/byod/v1/status/query", R"({"reqlist":["a"]})", true}}},
    {"UnknownPathDropped", kHost, "/byod/v1/unknown", "{}", {}},
    {"StrangerDropped", 99, "/byod/v1/start", "{}", {}},
    {"ReportBeforeAnyCapability", kRx9, "/byod/v1/capability_report", R"({"code":0})",
     {{kHost, "/byod/v1/capability", R"({"code":0})", true}}},
    {"CapabilityGetsBlAndKeepsUnknownKeys", kRx9, "/byod/v1/capability",
     R"({"extra":"Zürich","audio":{"devices":[{"type":"SPK","cap":[{"ar":32000},{"ar":16000,"bl":2}]}]}})",
     {{kHost, "/byod/v1/capability_notify",
       R"({"audio":{"devices":[{"cap":[{"ar":32000,"bl":0},{"ar":16000,"bl":2}],"type":"SPK"}]},"extra":"Zürich"})",
       true}}},
    {"CapabilityAudioOfAnotherKind", kRx9, "/byod/v1/capability", R"({"audio":5})",
     {{kHost, "/byod/v1/capability_notify", R"({"audio":5})", true}}},
    {"CapabilityDevicesAnObject", kRx9, "/byod/v1/capability", R"({"audio":{"devices":{"cap":[]}}})",
     {{kHost, "/byod/v1/capability_notify", R"({"audio":{"devices":{"cap":[]}}})", true}}},
    {"CapabilityWithoutAudioGetsTheNullInsertion", kRx9, "/byod/v1/capability", R"({"code":0})",
     {{kHost, "/byod/v1/capability_notify", R"({"audio":{"devices":null},"code":0})", true}}},
    {"VideoOnWithPortZeroUnchanged", kHost, "/byod/v1/status/control",
     R"({"video_switch": "on", "video_format": {"port": 0}})",
     {{kRx9, "/byod/v1/status/control", R"({"video_switch": "on", "video_format": {"port": 0}})", true}}},
};

// The row name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, ByodProxyRelay, ::testing::ValuesIn(kRelayRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The other tests call the proxy directly; this one covers the subscription to the signal.
TEST_F(ByodProxyTest, MessagesArriveThroughTheCastTransferSignal) {
  // UcpMessageInfo takes the body before the path, the reverse of ProxyMessage in Receive. Both
  // are strings, so a swap would still compile.
  castTransfer->ucpSignals.onRecvDataFromServer(kRx9, cast_transfer::UcpMessageInfo{"{}", "/byod/v1/start", "r"});
  // Emitting the signal gives no promise that the relay has finished, hence the wait before the
  // send is read.
  ASSERT_TRUE(WaitUntil([&] { return castTransfer->UcpSends().size() == 1; }));
  EXPECT_EQ(castTransfer->UcpSends()[0].handle, kHost);
  EXPECT_EQ(proxy->ConnectionCount(), 3u);
}

// Follows one "on" from the host: a channel towards port 7000 of the RX9 side, a second one on
// local port 65321 for the host, and a relayed body in which 65321 stands in place of 7000.
TEST_F(ByodProxyTest, VideoOnOpensBothChannelsForwardsThemAndSendsOffFirst) {
  // The addresses must be set before the message comes in, because the channels are opened while
  // it is handled.
  castTransfer->dpxVnetInfo.serverIp = {169, 254, 1, 2};
  castTransfer->dpxVnetInfo.localIp = {169, 254, 1, 1};
  castTransfer->ucpClientPeerIps[kHost] = "192.0.2.7";
  Receive(kHost, "/byod/v1/status/control",
          R"({"video_switch":"on","video_format":{"port":7000,"enc_key":"k"},"keep":true})");
  auto channels = castTransfer->Channels();
  // The order is part of the check: index 0 is the RX9 side and index 1 the host side.
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].remoteIp, "169.254.1.2");
  EXPECT_EQ(channels[0].localIp, "169.254.1.1");
  EXPECT_EQ(channels[0].remotePort, 7000);
  EXPECT_EQ(channels[0].socketType, cast_transfer::SocketType::Vnet);
  EXPECT_EQ(channels[1].localPort, 65321);
  // The host's channel hears the host of the host's UCP channel alone.
  EXPECT_EQ(channels[1].remoteIp, "192.0.2.7");
  EXPECT_EQ(channels[1].remotePort, 0);
  const int rx9Channel = proxy->VideoChannel4RX9();
  const int hostChannel = proxy->VideoChannel4Host();
  // One forward for each direction, the one from host to RX9 first.
  EXPECT_EQ(castTransfer->Forwards(),
            (std::vector<std::pair<int, int>>{{hostChannel, rx9Channel}, {rx9Channel, hostChannel}}));
  auto sends = castTransfer->UcpSends();
  ASSERT_EQ(sends.size(), 2u);
  // The "off" goes out as a message of its own, ahead of the rewritten "on".
  EXPECT_EQ(sends[0].data, R"({"video_switch":"off"})");
  // Only the port changes; "enc_key" and the unknown "keep" must survive the rewrite.
  EXPECT_EQ(json::parse(sends[1].data),
            json::parse(R"({"video_switch":"on","video_format":{"port":65321,"enc_key":"k"},"keep":true})"));

  // Media the module does not forward goes across by hand, either way.
  castTransfer->transportSignals.onRecvData(hostChannel, std::vector<int8_t>(100, 1));
  castTransfer->transportSignals.onRecvData(rx9Channel, std::vector<int8_t>(50, 2));
  // 12345 is neither of the two channels, so its packet goes nowhere and both counters below stay
  // at 1.
  castTransfer->transportSignals.onRecvData(12345, std::vector<int8_t>(5, 3));
  EXPECT_EQ(castTransfer->SentPackets(rx9Channel), 1u);
  EXPECT_EQ(castTransfer->SentPackets(hostChannel), 1u);

  // Off releases both; a close of a stranger keeps, of an own handle releases.
  Receive(kHost, "/byod/v1/status/control", R"({"video_switch":"off"})");
  // The order of release is checked too: host channel first.
  EXPECT_EQ(castTransfer->Released(), (std::vector<int>{hostChannel, rx9Channel}));
  Receive(kHost, "/byod/v1/status/control", R"({"video_switch":"on","video_format":{"port":7000}})");
  // The local port moves on to 65322 although 65321 has been released, so a new session does not
  // reuse the port just given up.
  EXPECT_EQ(castTransfer->Channels().back().localPort, 65322);
  OnLogic([&] { proxy->OnClientClose(77); });
  // Still the two releases from the "off": handle 77 belongs to neither peer.
  EXPECT_EQ(castTransfer->Released().size(), 2u);
  OnLogic([&] { proxy->OnClientClose(kRx9); });
  // Two releases from the "off" and two from this close. The channel id then reads 0, which stands
  // for no channel.
  EXPECT_EQ(castTransfer->Released().size(), 4u);
  EXPECT_EQ(proxy->VideoChannel4Host(), 0);
}

// No addresses are set here, so the RX9 channel is not created and its id stays 0. The fake then
// throws on the forward for channel 0, and the proxy logs that instead of letting it escape.
TEST_F(ByodProxyTest, VideoOnWithoutPodLogsTheMissingAddressesAndStopsAtTheForward) {
  castTransfer->throwOnUnknownForward = true;
  // The capture starts before the message, since the lines are logged while it is handled.
  LogCapture log;
  Receive(kHost, "/byod/v1/status/control", R"({"video_switch":"on","video_format":{"port":7000}})");
  for (const char* line : {"Failed to get rx9 ip", "Failed to get vnet ip",
                           "CreateVideoChannel4RX9 failed because of ip unavailable",
                           "ControlByod SetChannelForward failed: channelId:0 get channel failed"}) {
    EXPECT_TRUE(log.Contains(line)) << line;
  }
  // Handling ends at the failed forward, so not even the "off" is sent, and no opened channel is
  // left behind.
  EXPECT_TRUE(castTransfer->UcpSends().empty());
  EXPECT_TRUE(castTransfer->LiveChannels().empty());
  EXPECT_EQ(proxy->VideoChannel4Host(), 0);
}

TEST_F(ByodProxyTest, AudioOnAnnouncesTheEndpointWithTheLastCapabilityFormats) {
  // 65342 is taken once, so the probe moves on to 65343.
  castTransfer->createChannel = [n = 0](const cast_transfer::ChannelInfo& info) mutable {
    // A result of -1 makes the creation fail for that port; other calls get 101, 102 and so on,
    // which is why the lambda is mutable.
    return info.localPort == 65342 ? -1 : ++n + 100;
  };
  // Must precede the "on", which takes its formats from this message. SPK lists one format and
  // that is used as it is; MIC has an empty list and so falls back to 48000, 2 and 16.
  Receive(kRx9, "/byod/v1/capability",
          R"({"audio":{"devices":[{"type":"SPK","cap":[{"ar":32000,"ac":1,"ab":16}]},)"
          R"({"type":"MIC","cap":[]}]}})");
  Receive(kHost, "/byod/v1/status/control", R"({"audio_switch":"on","audio_format":{"keep":1}})");
  auto sends = castTransfer->UcpSends();
  // The first send is the relayed capability; the audio message is the second.
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(json::parse(sends[1].data),
            json::parse(R"({"audio_switch":"on","audio_format":{"keep":1,"id":3,"name":"Corvane Room Audio",)"
                        R"("port":65343,"spk":{"ar":32000,"ac":1,"ab":16},"mic":{"ar":48000,"ac":2,"ab":16}}})"));
  EXPECT_EQ(castTransfer->Released().size(), 1u);  // the probe's channel

  // An "audio_format" that is not an object gets no endpoint inserted. The body is still written
  // anew, as the sorted keys show.
  Receive(kHost, "/byod/v1/status/control", R"({"audio_switch":"on","audio_format":[1]})");
  EXPECT_EQ(castTransfer->UcpSends().back().data, R"({"audio_format":[1],"audio_switch":"on"})");
}

// The range is 201 to 301, 101 ids in all. SetUp holds 201, so the hundred created here take 202
// to 301 and use it up.
TEST_F(ByodProxyTest, IdsWrapAfterThreeHundredOneAndSkipLiveOnes) {
  EXPECT_EQ(id, 201);
  std::vector<int> ids;
  OnLogic([&] {
    for (int i = 0; i < 100; ++i) ids.push_back(module->CreateProxy(1, 2));
  });
  EXPECT_EQ(ids.front(), 202);
  EXPECT_EQ(ids.back(), 301);
  LogCapture log;
  // With no id free the call returns 0 and does not replace a live proxy.
  OnLogic([&] { EXPECT_EQ(module->CreateProxy(1, 2), 0); });  // all 101 live
  EXPECT_TRUE(log.Contains("CreateProxy no free proxy id"));
  OnLogic([&] {
    module->ReleaseProxy(201);
    module->ReleaseProxy(250);
    module->ReleaseProxy(999);  // unknown: nothing
    // The search goes on after 301 and wraps to 201, which has just been freed.
    EXPECT_EQ(module->CreateProxy(1, 2), 201);
    EXPECT_EQ(module->CreateProxy(1, 2), 250);  // 202 … 249 still live
  });
}

}  // namespace
}  // namespace marl::byod_proxy::test
