/*
 * Drives a cast proxy over a fake transfer module and checks what it passes between its two UCP
 * clients. A test raises a message or a datagram as a signal on the fake, and the proxy answers by
 * sending to the opposite client, opening and releasing channel pairs, or holding the message
 * back. The fake records sends, channels, forwards and releases, and the tests read those records.
 * Proxies are created and released on the logic executor, and the message helper settles pending
 * work before it returns, so checks can follow at once. The last test calls the readers and
 * writers of the message bodies directly, without a proxy.
 */
#include "marl/cast/proxy/cast_proxy_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_cast_transfer.h"
#include "marl/cast/proxy/share_proxy_bodies.h"
#include "marl/cast/proxy/ucp_proxy.h"
#include "session_test_base.h"

namespace marl::cast_proxy {
namespace {

using beamora::testing::FakeCastTransfer;
using beamora::testing::LogCapture;
using nlohmann::json;

// Two distinct client handles, the ends of the default proxy. A message raised on 11 is expected
// to leave on 22, and the other way round.
constexpr int kRx9 = 11;
constexpr int kHost = 22;

// The three iocontrol entries differ in port and netfield, so a test can tell an entry that was
// redirected from one that was left as it came.
constexpr const char* kCapabilityBody =
    R"({"code":0,"annotate":true,"cursor_separate":false,"video":{"width":1920,"height":1080,"fps":30,)"
    R"("colorspace":["bt709_limit"],"codec":["H264"],"format":["YUV444"]},"audio":{"ptype":["L16"]},)"
    R"("support_iocontrol":true,"iocontrol":{"mouse":{"mode":"socket","path":"10.0.0.5:7000","tls":0,"netfield":2},)"
    R"("touch":{"mode":"socket","path":"10.0.0.5:7001","tls":0,"netfield":3},)"
    R"("keyboard":{"mode":"socket","path":"10.0.0.5:7002","tls":0,"netfield":4}}})";
// Carries two members, iocontrol and extra, that must be gone from the relayed body. Its ip and
// video port say where the first channel connects, and the ip is replaced before the body goes on.
constexpr const char* kStartBody =
    R"({"uuid":"S-1","ip":"127.0.0.7","video":{"port":5000,"width":1920,"height":1080,"codec_name":"H264",)"
    R"("enc_key":"1 AES_CM_128_HMAC_SHA1_80 inline:K"},"audio":{"port":5002,"ptype":"L16"},)"
    R"("iocontrol":{"port":7000,"key":"IOKEY"},"extra":1})";

// Puts one fake transfer module behind the proxy under test. The test and the module manager share
// the same object, so what a test scripts or reads is what the proxy works with.
class CastProxyTest : public marl::cast::test::SessionTestBase {
 protected:
  void SetUp() override {
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    // The manager is a process-wide singleton, so modules registered by an earlier test have to go
    // before this test's fake is added.
    modules->Clear();
    modules->Add(typeid(marl::cast_transfer::CastTransfer), transfer);
    transfer->dpxVnetInfo.localIp = {192, 168, 137, 1};
  }
  void TearDown() override {
    // The proxy is destroyed on the executor its other calls run on, and before the base class
    // takes its own setup down.
    OnLogic([&] { module.reset(); });
    SessionTestBase::TearDown();
  }
  // The id is written through a reference from inside the task, so this relies on OnLogic
  // returning after the task has run.
  int Create(int rx9 = kRx9, int host = kHost) {
    int id = 0;
    OnLogic([&] { id = module->CreateProxy(rx9, host); });
    return id;
  }
  // Raises the receive signal as the transfer module would for that client, then settles, so the
  // effects are in place when the test reads the fake.
  void From(int clientId, const std::string& url, const std::string& body) {
    transfer->ucpSignals.onRecvDataFromServer(clientId, marl::cast_transfer::UcpMessageInfo{body, url, "r-1"});
    Settle();
  }
  // Client-side sends after the proxy's capability request(s).
  std::vector<FakeCastTransfer::UcpSend> Sent() {
    std::vector<FakeCastTransfer::UcpSend> out;
    for (auto& send : transfer->UcpSends()) {
      // The empty body is part of the filter: a capability message that carried data would stay in
      // the list and upset the expected counts.
      if (send.side == "client" && !(send.url == "/share/v1/capability" && send.data.empty())) out.push_back(send);
    }
    return out;
  }

  std::shared_ptr<FakeCastTransfer> transfer = std::make_shared<FakeCastTransfer>();
  std::shared_ptr<CastProxyImpl> module = std::make_shared<CastProxyImpl>();
};

TEST_F(CastProxyTest, CapabilityNoticeFlushesTheHeldIncoming) {
  const int id = Create();
  ASSERT_GT(id, 0);
  auto requests = transfer->UcpSendsTo("/share/v1/capability");
  // Creating the proxy is enough to send one capability request, with an empty body, to the
  // adapter end.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].handle, kRx9);
  EXPECT_TRUE(requests[0].data.empty());
  // Incoming before the capability: held, the second replacing the first.
  From(kRx9, "/share/v1/incoming", R"({"uuid":"A","audio":{"ip":"10.0.0.5","port":6000,"mac":"aa","ar":48000}})");
  From(kRx9, "/share/v1/incoming", R"({"uuid":"B","audio":{"ip":"10.0.0.5","port":6000}})");
  // The capability has not come yet, so neither incoming may have reached the host.
  EXPECT_TRUE(Sent().empty());
  From(kRx9, "/share/v1/capability", kCapabilityBody);
  auto sent = Sent();
  // Three messages went in and two come out: the notice first, then the held incoming B. A was
  // replaced and is not sent.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].url, "/share/v1/capability_notify");
  EXPECT_EQ(sent[0].handle, kHost);
  const json notice = json::parse(sent[0].data);
  // Touch and keyboard are pointed at the server with tls set to 1, although the adapter gave
  // socket paths and tls 0.
  for (const char* entry : {"touch", "keyboard"}) {
    EXPECT_EQ(notice["iocontrol"][entry]["mode"], "server");
    EXPECT_EQ(notice["iocontrol"][entry]["path"], "server");
    EXPECT_EQ(notice["iocontrol"][entry]["tls"], 1);
  }
  // The redirect leaves netfield alone, and the mouse entry keeps the adapter's own path.
  EXPECT_EQ(notice["iocontrol"]["touch"]["netfield"], 3);
  EXPECT_EQ(notice["iocontrol"]["mouse"]["path"], "10.0.0.5:7000");
  EXPECT_EQ(notice["video"]["codec"], json::array({"H264"}));
  EXPECT_EQ(notice["annotate"], true);
  EXPECT_EQ(sent[1].url, "/share/v1/incoming");
  EXPECT_EQ(sent[1].handle, kHost);
  // The audio address is blanked on the way: ip and mac become empty and port becomes 0, with mac
  // added even though B had none. Comparing the text works because nlohmann::json writes object
  // keys in sorted order.
  EXPECT_EQ(sent[1].data, R"({"audio":{"ip":"","mac":"","port":0},"uuid":"B"})");
  // Afterwards incoming and update go straight through, rewritten; a body that is not JSON goes on unchanged.
  From(kRx9, "/share/v1/update", R"({"uuid":"B","mute":true})");
  From(kRx9, "/share/v1/incoming", "not json");
  sent = Sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[2].data, R"({"mute":true,"uuid":"B"})");
  EXPECT_EQ(sent[3].data, "not json");
}

TEST_F(CastProxyTest, HostStartOpensAPairAndStopReleasesIt) {
  Create();
  From(kHost, "/share/v1/START", kStartBody);  // the verb in capitals is still a start
  auto channels = transfer->Channels();
  // One start opens two channels. The first connects to the ip and video port of the body, and the
  // second is bound to the virtual network address on that same port, 5000.
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].remoteIp, "127.0.0.7");
  EXPECT_EQ(channels[0].remotePort, 5000);
  EXPECT_EQ(channels[0].socketType, marl::cast_transfer::SocketType::Bsd);
  EXPECT_EQ(channels[1].localIp, "192.168.137.1");
  EXPECT_EQ(channels[1].localPort, 5000);
  EXPECT_EQ(channels[1].socketType, marl::cast_transfer::SocketType::Vnet);
  // Forwarding is set up once in each direction between channels 1 and 2, the ids the fake gave
  // the pair.
  EXPECT_EQ(transfer->Forwards(), (std::vector<std::pair<int, int>>{{2, 1}, {1, 2}}));
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].handle, kRx9);
  const json start = json::parse(sent[0].data);
  // The adapter is given the proxy's virtual network address in place of 127.0.0.7. The port stays
  // 5000, which is where the second channel is bound.
  EXPECT_EQ(start["ip"], "192.168.137.1");
  EXPECT_EQ(start["uuid"], "S-1");
  EXPECT_EQ(start["video"]["port"], 5000);
  EXPECT_EQ(start["audio"]["ptype"], "L16");
  EXPECT_FALSE(start.contains("iocontrol"));
  EXPECT_FALSE(start.contains("extra"));
  // Datagrams that still reach the proxy cross to the partner both ways.
  const std::vector<int8_t> datagram(50, 7);
  transfer->transportSignals.onRecvData(2, datagram);
  transfer->transportSignals.onRecvData(1, datagram);
  // Channel 9 belongs to no pair, so this datagram goes nowhere and the counts below stay at one
  // packet for each partner.
  transfer->transportSignals.onRecvData(9, datagram);
  EXPECT_EQ(transfer->SentPackets(1), 1u);
  EXPECT_EQ(transfer->SentPackets(2), 1u);
  // The RX9's acknowledgement goes back unchanged and opens nothing; a second start adds a pair.
  From(kRx9, "/share/v1/start", R"({"code":0,"uuid":"S-1"})");
  From(kHost, "/share/v1/start", kStartBody);
  // Two starts at two channels each make 4. Had the acknowledgement, which uses the same path,
  // opened a pair as well, there would be 6.
  EXPECT_EQ(transfer->Channels().size(), 4u);
  sent = Sent();
  EXPECT_EQ(sent[1].handle, kHost);
  EXPECT_EQ(sent[1].data, R"({"code":0,"uuid":"S-1"})");
  From(kHost, "/share/v1/stop", R"({"uuid":"S-1"})");
  // Both starts used uuid S-1, and a single stop for it releases both pairs.
  EXPECT_TRUE(transfer->LiveChannels().empty());
  EXPECT_EQ(Sent().back().url, "/share/v1/stop");
  EXPECT_EQ(Sent().back().handle, kRx9);
  // The pair is gone, so a late datagram on channel 2 must not cross: the count for channel 1
  // stays at the 1 reached before the stop.
  transfer->transportSignals.onRecvData(2, datagram);
  EXPECT_EQ(transfer->SentPackets(1), 1u);
}

// Three messages are dropped: the path prefix in capitals, although a verb in capitals is
// accepted, an empty body, and client 33, which is neither end of the proxy.
TEST_F(CastProxyTest, WhatIsNotRelayed) {
  Create();
  From(kHost, "/SHARE/V1/stop", R"({"uuid":"S"})");
  From(kHost, "/share/v1/update", "");
  From(33, "/share/v1/update", R"({"uuid":"S"})");
  EXPECT_TRUE(Sent().empty());
  // A start body that is no object passes unchanged and opens nothing.
  From(kHost, "/share/v1/start", "[1,2]");
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].data, "[1,2]");
  EXPECT_TRUE(transfer->Channels().empty());
}

// The path decides, not the side: a start from the adapter opens a pair and
// goes to the host rewritten, as a host's start goes to the adapter.
TEST_F(CastProxyTest, AStartFromTheAdapterSideIsHandledAsOne) {
  Create();
  From(kRx9, "/share/v1/start", kStartBody);
  auto channels = transfer->Channels();
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].remoteIp, "127.0.0.7");
  EXPECT_EQ(channels[1].localIp, "192.168.137.1");
  EXPECT_EQ(transfer->Forwards(), (std::vector<std::pair<int, int>>{{2, 1}, {1, 2}}));
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  // The receiver still follows from the sender: what the adapter sends goes to the host, whichever
  // path it carries.
  EXPECT_EQ(sent[0].handle, kHost);
  EXPECT_EQ(json::parse(sent[0].data)["ip"], "192.168.137.1");
}

TEST_F(CastProxyTest, FailedChannelAndClosedConnection) {
  Create();
  int calls = 0;
  // The first call returns 41 and the second -1, so it is the virtual network channel that fails
  // while the one towards the body's ip is made.
  transfer->createChannel = [&](const marl::cast_transfer::ChannelInfo&) { return ++calls == 2 ? -1 : 40 + calls; };
  // A failed channel is not checked: the pair and its forwarding are made all
  // the same, and the channel that was made is released with the pair.
  From(kHost, "/share/v1/start", kStartBody);
  EXPECT_EQ(transfer->Forwards(), (std::vector<std::pair<int, int>>{{-1, 41}, {41, -1}}));
  EXPECT_TRUE(transfer->Released().empty());
  EXPECT_EQ(Sent().back().url, "/share/v1/start");
  // Both channels made; the RX9 connection closes: the pairs go, the proxy keeps relaying.
  transfer->createChannel = {};
  From(kHost, "/share/v1/start", kStartBody);
  EXPECT_EQ(transfer->LiveChannels().size(), 3u) << "41 of the first pair and the new pair";
  transfer->ucpSignals.onClientClose(kRx9);
  Settle();
  EXPECT_TRUE(transfer->LiveChannels().empty());
  const auto released = transfer->Released();
  // Channel 41 must be released exactly once, even though its partner was never made.
  EXPECT_EQ(std::count(released.begin(), released.end(), 41), 1);
  From(kRx9, "/share/v1/update", R"({"uuid":"S"})");
  EXPECT_EQ(Sent().back().url, "/share/v1/update");
  // A failed send is logged and dropped.
  transfer->ucpSendResult = false;
  // Capture starts after the send result is set to false, so the line found below belongs to the
  // failed send. Its number 22 is the client the message was going to, not the one it came from.
  LogCapture log;
  From(kRx9, "/share/v1/update", R"({"uuid":"S"})");
  EXPECT_TRUE(log.Contains("Failed to send data to channel 22"));
}

TEST_F(CastProxyTest, ReleaseEndsAHeldIncomingAndInvalidVnetAddress) {
  // Three octets do not make an IPv4 address. The proxy is still created, and the effect shows in
  // the start at the end of this test.
  transfer->dpxVnetInfo.localIp = {1, 2, 3};
  Create();
  From(kRx9, "/share/v1/incoming", R"({"uuid":"A"})");
  From(kHost, "/share/v1/release", R"({"uuid":"A"})");
  // A capability that cannot be parsed still produces a notice, with touch in server mode. The
  // release before it has already dropped the held incoming, so nothing follows the notice.
  From(kRx9, "/share/v1/capability", "not json");
  auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);  // release, notice; no empty incoming
  EXPECT_EQ(sent[1].url, "/share/v1/capability_notify");
  EXPECT_EQ(json::parse(sent[1].data)["iocontrol"]["touch"]["mode"], "server");
  LogCapture log;
  From(kHost, "/share/v1/start", kStartBody);
  EXPECT_TRUE(log.Contains("Invalid Ip address length"));
  // The start is relayed even without a usable address, with an empty ip in the body.
  EXPECT_EQ(json::parse(Sent().back().data)["ip"], "");
}

TEST_F(CastProxyTest, IdsAreDistinctAndEveryProxyRelays) {
  std::vector<int> ids;
  // The handles run from 100 to 200 on one side and 300 to 400 on the other, so no handle serves
  // as both an adapter and a host.
  for (int i = 0; i < 101; ++i) ids.push_back(Create(100 + i, 300 + i));
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);
  EXPECT_GT(Create(100, 300), ids.back()) << "a second proxy of a pair is a proxy of its own";
  From(300, "/share/v1/stop", R"({"uuid":"S"})");
  // Client 300 is now an end of two proxies, the first one and the one just created, so one stop
  // leaves twice.
  EXPECT_EQ(transfer->UcpSendsTo("/share/v1/stop").size(), 2u) << "each proxy of the pair passes it on";
  bool released = false;
  OnLogic([&] { released = module->ReleaseProxy(ids[5]); });
  EXPECT_TRUE(released);
  // Releasing an id a second time reports false.
  OnLogic([&] { released = module->ReleaseProxy(ids[5]); });
  EXPECT_FALSE(released);
  EXPECT_NE(Create(105, 305), ids[5]);  // never reused
}

TEST_F(CastProxyTest, DatagramsWhileStartsAndStopsChangeThePairs) {
  Create();
  std::atomic<bool> stop{false};
  const std::vector<int8_t> datagram(64, 1);
  std::thread receiver([&] {
    // Walks through channel ids 1 to 8 without pause, beginning at 2 because 1 % 8 + 1 is 2. Some
    // of these ids may name a live pair, others a released one or none, while the other thread
    // keeps changing the pairs.
    int channel = 1;
    while (!stop) transfer->transportSignals.onRecvData(channel++ % 8 + 1, datagram);
  });
  for (int i = 0; i < 20; ++i) {
    From(kHost, "/share/v1/start", kStartBody);
    From(kHost, "/share/v1/stop", R"({"uuid":"S-1"})");
  }
  stop = true;
  // The thread uses locals of this test by reference, so it has to end before the test does.
  receiver.join();
  EXPECT_TRUE(transfer->LiveChannels().empty());
}

TEST(ShareProxyBodies, StartReaderKeepsIoControlTheWriterDropsIt) {
  marl::cast::ShareStartInfo start;
  ASSERT_TRUE(marl::cast::ReadShareStartInfo(json::parse(kStartBody), start));
  EXPECT_EQ(start.iocontrol.port, 7000);
  EXPECT_EQ(start.iocontrol.key, "IOKEY");
  EXPECT_EQ(start.video.enc_key, "1 AES_CM_128_HMAC_SHA1_80 inline:K");
  const json written = json::parse(marl::cast::WriteShareStartInfo(start));
  EXPECT_FALSE(written.contains("iocontrol"));
  EXPECT_EQ(written["video"]["width"], 1920);
  marl::cast::ShareCapability capability;
  // A starting value other than the default shows that a field with the wrong type is left as it
  // was and not reset to 0.
  capability.code = 5;
  LogCapture log;
  // One unusable field does not fail the whole read: the call returns true and annotate is still
  // taken.
  ASSERT_TRUE(marl::cast::ReadShareCapability(json::parse(R"({"code":"x","annotate":true})"), capability));
  EXPECT_EQ(capability.code, 5);  // wrong type: kept, warned
  EXPECT_TRUE(capability.annotate);
  EXPECT_TRUE(log.Contains("GetJsonValue raise exception"));
  const json all = json::parse(marl::cast::WriteShareCapability(capability));
  // The input had no iocontrol at all, yet the writer puts out the mouse and keyboard entries.
  EXPECT_TRUE(all["iocontrol"].contains("mouse") && all["iocontrol"].contains("keyboard"));
}

}  // namespace
}  // namespace marl::cast_proxy
