// The audio relay proxy: its records, its relay objects over a recording
// cast-transfer module, and the module through its client API.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "beamora/testing/wait.h"
#include "library_module.h"
#include "marl/audio_relay/audio_relay_records.h"
#include "marl/audio_relay_proxy/audio_relay_proxy_sync_api.h"
#include "marl/audio_relay_proxy/relay_records.h"
#include "marl/audio_relay_proxy/ucp_proxy.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fiber.h"

namespace marl::audio_relay_proxy {
namespace {

using beamora::testing::FakeCastTransfer;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::audio_relay::kStartPath;
using marl::audio_relay::kStopPath;
using marl::audio_relay::kVersionPath;
using marl::base::threading::Fiber;
using marl::cast_transfer::CastTransfer;
using marl::cast_transfer::SocketType;
using marl::cast_transfer::UcpMessageInfo;

constexpr int kRx9 = 41;
constexpr int kHost = 42;

TEST(RelayRecords, ForwardedFormCarriesNetfieldWithoutPtimeOrBl) {
  const auto read = ReadRelayInfo(R"({"uuid":"u","input":{"channel":"dev=1","ptime":20,"bl":3,"netfield":5}})");
  EXPECT_EQ(read.input.ptime, 20);
  EXPECT_EQ(read.input.netfield, 5);
  EXPECT_EQ(read.output.ar, 48000);
  EXPECT_EQ(read.output.ac, 2);
  EXPECT_EQ(ToJsonText(read),
            R"({"input":{"ab":16,"ac":2,"ar":48000,"channel":"dev=1","netfield":5},"ip":"",)"
            R"("output":{"ab":16,"ac":2,"ar":48000,"channel":"","netfield":0},"uuid":"u"})");
  EXPECT_EQ(ReadRelayInfo("[]").input.ar, 48000);
}

TEST(RelayRecords, StopTypesAndAddresses) {
  const std::pair<const char*, int> types[] = {
      {R"({"uuid":"AUDIO-BYOD-MIC"})", 3}, {R"({"uuid":"BYOD_SPK_1"})", 2}, {R"({"uuid":"BYOD-MIC-SPK"})", 3},
      {R"({"uuid":"byod-mic"})", 1},       {R"({"uuid":"ab"})", 1},         {"not json", 1},
  };
  for (const auto& [body, type] : types) EXPECT_EQ(UcpProxy::ParseRelayType(body), type) << body;
  EXPECT_EQ(UcpProxy::IpToString({10, 0, 0, 2}), "10.0.0.2");
  EXPECT_EQ(UcpProxy::IpToString({255, 255, 0, 1}), "255.255.0.1");
  LogCapture log;
  EXPECT_EQ(UcpProxy::IpToString({10, 0, 0}), "");
  EXPECT_TRUE(log.Contains("Invalid Ip address length"));
}

class UcpProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* modules = base::module::ModuleManager::GetInstance();
    modules->Clear();
    m_fake = std::make_shared<FakeCastTransfer>();
    m_fake->dpxVnetInfo.localIp = {10, 0, 0, 2};
    m_fake->dpxVnetInfo.serverIp = {10, 0, 0, 1};
    m_fake->ucpClientPeerIps[kHost] = "192.168.5.20";
    modules->Add(typeid(CastTransfer), m_fake);
    m_proxy = std::make_shared<UcpProxy>(kRx9, kHost);
  }
  void TearDown() override {
    if (m_proxy) m_proxy->Release();
    m_proxy.reset();
    base::module::ModuleManager::GetInstance()->Clear();
  }

  void FromHost(const std::string& url, const std::string& body, int channel = kHost) {
    m_proxy->DealUcpOnRecvData(channel, UcpMessageInfo{body, url, "7"});
  }
  std::vector<FakeCastTransfer::UcpSend> ToAdapter(const std::string& url) {
    std::vector<FakeCastTransfer::UcpSend> out;
    for (auto& send : m_fake->UcpSendsTo(url)) {
      if (send.side == "client" && send.handle == kRx9) out.push_back(send);
    }
    return out;
  }
  static std::string Start(const std::string& input, const std::string& output, const std::string& uuid = "u1") {
    return nlohmann::json{{"uuid", uuid},
                          {"input", {{"channel", input}, {"ptime", 20}, {"enc_key", "hidden-k3y"}}},
                          {"output", {{"channel", output}}}}
        .dump();
  }

  std::shared_ptr<FakeCastTransfer> m_fake;
  std::shared_ptr<UcpProxy> m_proxy;
};

TEST_F(UcpProxyTest, StartRequestsMakeForwardedPairsAndReachTheAdapterRewritten) {
  struct Row {
    const char* name;
    std::string input;
    std::string output;
    int type;               // 0: no channels
    bool hostToAdapter;
    const char* rewrittenInput;
    const char* rewrittenOutput;
  };
  const Row rows[] = {
      {"dev=2 to socket", "dev=2", R"(socket="192.168.5.9:5004")", 1, false, "dev=2",
       R"(socket="10.0.0.2:5004")"},
      {"DEV=3 to socket", "DEV=3", R"(socket="192.168.5.9:5004")", 2, false, "DEV=3",
       R"(socket="10.0.0.2:5004")"},
      {"socket to dev=3", R"(socket="192.168.5.9:6000")", "dev=3", 3, true, R"(socket="10.0.0.1:6000")", "dev=3"},
      {"dev=1", "dev=1", R"(socket="192.168.5.9:5004")", 0, false, "dev=1", R"(socket="192.168.5.9:5004")"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    LogCapture log;
    FromHost(kStartPath, Start(row.input, row.output));
    const auto channels = m_fake->Channels();
    const auto forwards = m_fake->Forwards();
    if (row.type == 0) {
      EXPECT_TRUE(channels.empty());
      EXPECT_TRUE(forwards.empty());
    } else {
      ASSERT_EQ(channels.size(), 2u);
      const auto& host = channels[0];
      const auto& rx9 = channels[1];
      EXPECT_EQ(host.socketType, SocketType::Bsd);
      EXPECT_EQ(host.socketProtocolType, 0);
      EXPECT_EQ(rx9.socketType, SocketType::Vnet);
      EXPECT_EQ(rx9.localIp, "10.0.0.2");
      ASSERT_EQ(forwards.size(), 1u);
      if (row.hostToAdapter) {
        EXPECT_EQ(host.localIp, "192.168.5.9");
        EXPECT_EQ(host.localPort, 6000);
        // It hears the host of the host's UCP channel alone, from any port.
        EXPECT_EQ(host.remoteIp, "192.168.5.20");
        EXPECT_EQ(host.remotePort, 0);
        EXPECT_EQ(rx9.remoteIp, "10.0.0.1");
        EXPECT_EQ(rx9.remotePort, 6000);
        EXPECT_EQ(forwards[0], std::make_pair(1, 2));  // host channel to adapter channel
      } else {
        EXPECT_EQ(host.remoteIp, "192.168.5.9");
        EXPECT_EQ(host.remotePort, 5004);
        EXPECT_EQ(host.localPort, 0);
        EXPECT_EQ(rx9.localPort, 5004);
        EXPECT_EQ(forwards[0], std::make_pair(2, 1));  // adapter channel to host channel
      }
      EXPECT_TRUE(log.Contains(fmt::format("type {}", row.type)));
    }
    const auto sent = ToAdapter(kStartPath);
    ASSERT_EQ(sent.size(), 1u);
    const auto forwarded = nlohmann::json::parse(sent[0].data);
    EXPECT_EQ(forwarded["input"]["channel"], row.rewrittenInput);
    EXPECT_EQ(forwarded["output"]["channel"], row.rewrittenOutput);
    EXPECT_EQ(forwarded["input"]["netfield"], 0);
    EXPECT_FALSE(forwarded["input"].contains("ptime"));
    EXPECT_FALSE(forwarded["output"].contains("bl"));
    EXPECT_TRUE(log.Contains("send m_rx9ChannelId:41 url:/audiorelay/v1/start uuid:u1 onRequestStart"));
    EXPECT_FALSE(log.Contains("hidden-k3y"));
    TearDown();
  }
}

TEST_F(UcpProxyTest, MalformedStartsAreDroppedBeforeTheAdapter) {
  const std::pair<std::string, std::string> rows[] = {
      {"dev2", R"(socket="1.2.3.4:5")"},           // no key and value
      {"dev=2", R"(socket="1.2.3.4")"},             // no port
      {"dev=2", R"(socket="1.2.3.4:0")"},           // port 0
      {"dev=2", R"(socket="1.2.3.4:65536")"},       // beyond 16 bits
      {"dev=2", R"(socket="1.2.3.4:5x")"},          // junk port
      {"dev=2", R"(socket="host.example:5")"},      // not dotted IPv4
      {R"(socket="300.1.1.1:5")", "dev=3"},         // not an address
      {"dev=2", "socket=a=b"},                      // two separators
  };
  for (const auto& [input, output] : rows) {
    SCOPED_TRACE(input + " / " + output);
    FromHost(kStartPath, Start(input, output));
  }
  FromHost(kStartPath, "{not json");
  EXPECT_TRUE(ToAdapter(kStartPath).empty());
  EXPECT_TRUE(m_fake->Channels().empty());
}

TEST_F(UcpProxyTest, ChannelFailuresEndTheRequestAndReleaseWhatWasMade) {
  int calls = 0;
  m_fake->createChannel = [&](const auto&) { return ++calls == 2 ? -1 : 10 + calls; };
  FromHost(kStartPath, Start("dev=2", R"(socket="1.2.3.4:5")"));
  EXPECT_EQ(m_fake->Released(), std::vector<int>{11});
  EXPECT_TRUE(ToAdapter(kStartPath).empty());
}

TEST_F(UcpProxyTest, StopsReleaseTheirTypeAndReachTheAdapterUnchanged) {
  FromHost(kStartPath, Start("dev=2", R"(socket="1.2.3.4:5000")"));   // type 1: channels 1, 2
  FromHost(kStartPath, Start("dev=2", R"(socket="1.2.3.4:5000")"));   // type 1 again: 1, 2 go first
  EXPECT_EQ(m_fake->Released(), (std::vector<int>{2, 1}));
  FromHost(kStartPath, Start(R"(socket="1.2.3.4:6000")", "dev=3"));   // type 3: channels 5, 6
  const std::string stop = R"({"uuid":"plain"})";
  FromHost(kStopPath, stop);
  EXPECT_EQ(m_fake->Released(), (std::vector<int>{2, 1, 4, 3}));
  ASSERT_EQ(ToAdapter(kStopPath).size(), 1u);
  EXPECT_EQ(ToAdapter(kStopPath)[0].data, stop);
  FromHost(kStopPath, R"({"uuid":"BYOD-MIC"})");
  EXPECT_EQ(m_fake->Released(), (std::vector<int>{2, 1, 4, 3, 5, 6}));
  FromHost(kStopPath, R"({"uuid":"BYOD-MIC"})");  // nothing left of type 3
  EXPECT_EQ(m_fake->Released().size(), 6u);
}

TEST_F(UcpProxyTest, VersionIsAnsweredOnTheHostChannelAndOtherMessagesIgnored) {
  FromHost(kVersionPath, "");
  const auto answers = m_fake->UcpSendsTo(kVersionPath);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].side, "client");
  EXPECT_EQ(answers[0].handle, kHost);
  EXPECT_EQ(answers[0].data, R"({"code": "0","version": "0.0.0.1"})");

  FromHost(kStartPath, Start("dev=2", R"(socket="1.2.3.4:5")"), kRx9);  // from the adapter
  FromHost("/castproxy/v1/start", Start("dev=2", R"(socket="1.2.3.4:5")"));
  FromHost("/Audiorelay", "");
  FromHost("/AUDIORELAY/v1/start", Start("dev=2", R"(socket="1.2.3.4:5")"));  // "audiorelay" is exact case
  EXPECT_EQ(m_fake->UcpSends().size(), 1u);
}

TEST_F(UcpProxyTest, PacketsGoToThePartnerAndEveryTwoHundredthIsLogged) {
  FromHost(kStartPath, Start("dev=2", R"(socket="1.2.3.4:5")"));  // adapter channel 2 to host channel 1
  LogCapture log;
  for (int i = 0; i < 401; ++i) m_proxy->OnRecvData(2, {1, 2, 3});
  m_proxy->OnRecvData(9, {4});  // no pair
  EXPECT_EQ(m_fake->SentPackets(1), 401u);
  EXPECT_EQ(log.Count("OnRecvData from: 2 to 1"), 3);
  m_fake->ReleaseChannel(1);  // the partner went: the send fails
  m_proxy->OnRecvData(2, {1});
  EXPECT_TRUE(log.Contains("from channelId2 Failed to send data to channelId:1"));
}

TEST_F(UcpProxyTest, AClosedUcpChannelReleasesEveryPairOnce) {
  m_proxy->Init();
  FromHost(kStartPath, Start("dev=2", R"(socket="1.2.3.4:5")"));
  FromHost(kStartPath, Start(R"(socket="1.2.3.4:6")", "dev=3"));
  m_fake->ucpSignals.onClientClose(77);  // another channel: nothing
  m_fake->ucpSignals.onClientClose(kHost);
  ASSERT_TRUE(WaitUntil([&] { return m_fake->Released().size() == 4; }));
  m_proxy->Release();
  m_proxy.reset();
  EXPECT_EQ(m_fake->Released().size(), 4u);

  // Through the signals: the handlers run on the logic executor.
  m_proxy = std::make_shared<UcpProxy>(kRx9, kHost);
  m_proxy->Init();
  m_fake->ucpSignals.onRecvDataFromServer(kHost, UcpMessageInfo{Start("dev=3", R"(socket="1.2.3.4:7")"),
                                                                kStartPath, "1"});
  ASSERT_TRUE(WaitUntil([&] { return ToAdapter(kStartPath).size() == 3; }));  // two direct ones before
  m_fake->transportSignals.onRecvData(6, std::vector<int8_t>{9});
  EXPECT_EQ(m_fake->SentPackets(5), 1u);
}

TEST(AudioRelayProxyModule, ProxiesByIdThroughTheClientApi) {
  auto* modules = base::module::ModuleManager::GetInstance();
  modules->Clear();
  auto module = cast_transfer::test::MakeLibraryModule<AudioRelayProxy>();
  ASSERT_TRUE(module);
  modules->Add(typeid(AudioRelayProxy), module);

  // Without the cast-transfer module nothing is made.
  const auto failed = CreateProxy(kRx9, kHost);
  EXPECT_EQ(failed.code, base::result::kModuleNotInit);
  EXPECT_EQ(failed.message, "m_castTransfer is null");
  EXPECT_EQ(failed.value, 0);

  auto fake = std::make_shared<FakeCastTransfer>();
  fake->dpxVnetInfo.localIp = {10, 0, 0, 2};
  modules->Add(typeid(CastTransfer), fake);
  LogCapture log;
  const auto first = CreateProxy(kRx9, kHost);
  ASSERT_EQ(first.code, base::result::kSuccess);
  EXPECT_GT(first.value, 0);
  EXPECT_TRUE(log.Contains("CreateProxy rx9ChannelId:41,hostChannelId:42"));
  const auto second = CreateProxy(kRx9, kHost);
  EXPECT_GT(second.value, first.value);  // never reused

  fake->ucpSignals.onRecvDataFromServer(kHost, UcpMessageInfo{R"({"uuid":"x","input":{"channel":"dev=2"},)"
                                                              R"("output":{"channel":"socket=\"1.2.3.4:5\""}})",
                                                              kStartPath, "1"});
  ASSERT_TRUE(WaitUntil([&] { return fake->LiveChannels().size() == 4; }));  // both relay objects
  EXPECT_EQ(ReleaseProxy(first.value).code, base::result::kSuccess);
  EXPECT_EQ(fake->LiveChannels().size(), 2u);
  EXPECT_EQ(ReleaseProxy(first.value).code, base::result::kSuccess);  // gone: nothing
  EXPECT_EQ(fake->LiveChannels().size(), 2u);
  modules->Clear();
  Fiber::Sync([&] { module.reset(); }, Fiber::GetLogicExecutor(), "test.destroy");
  EXPECT_TRUE(fake->LiveChannels().empty());
}

}  // namespace
}  // namespace marl::audio_relay_proxy
