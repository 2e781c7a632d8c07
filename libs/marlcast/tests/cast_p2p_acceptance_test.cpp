// Acceptance: a share over the P2P transport. The real cast road (the cast
// module's UCP share session, the real cast-transfer module, its P2P channel
// over libsfutransport) with "media.trpt_enable" on, and a room simulator
// whose start names "trpt". The room's media end is the independent peer in
// namespace B of a netloss link (5 % loss, 40 ms delay each way): it receives
// the channel, has its losses repaired and forwards each media unit to the
// room simulator's video port beside it, where libsrtp2 removes SRTP and
// ffmpeg decodes. This process runs in namespace A.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "beamora/testing/fixture.h"
#include "beamora/testing/net_loss.h"
#include "beamora/testing/sfu_peer.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/wait.h"
#include "marl/base/profile/profile.h"
#include "rtp/h264_packetizer.h"
#include "rtp/rtp_packet.h"
#include "rtp/srtp_context.h"
#include "share_road.h"

namespace marl::cast {
namespace {

using beamora::testing::NetLoss;
using beamora::testing::ShareStartTemplate;
using beamora::testing::ShareVideoPeer;
using beamora::testing::StaysFalse;
using beamora::testing::WaitUntil;
using nlohmann::json;
using namespace std::chrono_literals;
namespace room = beamora::testing;

constexpr uint16_t kPeerPort = 40412;

// This thread's network namespace for the test's life; threads and sockets
// made meanwhile stay in it.
class InNamespace {
 public:
  explicit InNamespace(const std::string& name) {
    m_home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    m_entered = m_home >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
  }
  ~InNamespace() {
    if (m_entered) setns(m_home, CLONE_NEWNET);
    if (m_home >= 0) close(m_home);
  }
  InNamespace(const InNamespace&) = delete;
  InNamespace& operator=(const InNamespace&) = delete;
  bool Entered() const { return m_entered; }

 private:
  int m_home = -1;
  bool m_entered = false;
};

// What the video module hands the share session for the P2P transport
// (transport mode 1): each frame as RFC 6184 packets (payload type 96) under
// the start's SRTP key, every packet one unit of at most 1200 bytes.
class SrtpShareSender {
 public:
  bool Key(const std::string& keyLine) {
    std::lock_guard lock(m_mutex);
    const auto key = rtp::ParseKeyLine(keyLine);
    m_srtp = key ? rtp::SrtpContext::Create(*key) : nullptr;
    return m_srtp != nullptr;
  }
  template <typename Send>
  void Frame(const std::vector<unsigned char>& frame, Send send) {
    std::lock_guard lock(m_mutex);
    if (!m_srtp) return;
    constexpr size_t kBudget = 1200 - rtp::kRtpHeaderSize - rtp::kSrtpMaxTrailer;
    rtp::H264Packetizer packetizer(frame, kBudget, kBudget);
    std::vector<unsigned char> packet(1200);
    m_timestamp += 3000;  // 30 a second at 90 kHz
    bool last = false;
    while (const size_t n = packetizer.Next(packet.data() + rtp::kRtpHeaderSize, &last)) {
      rtp::WriteRtpHeader({last, 96, m_sequence++, m_timestamp, 0x5eed}, packet.data());
      size_t size = rtp::kRtpHeaderSize + n;
      if (!m_srtp->ProtectRtp(packet.data(), &size)) return;
      send(std::vector<unsigned char>(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(size)));
    }
  }

 private:
  std::mutex m_mutex;
  std::unique_ptr<rtp::SrtpContext> m_srtp;
  uint16_t m_sequence = 0;
  uint32_t m_timestamp = 0;
};

// Threads of this process named "sfu" (the library names every thread it starts so).
int SfuThreads() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "sfu") ++n;
  }
  return n;
}

class marlcasttransfer_acceptance_cast_p2p : public test::ShareRoad {
 protected:
  void SetUp() override {
    if (access("/usr/bin/ffmpeg", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is missing (scripts/setup installs it)");
    std::string why;
    net = NetLoss::Create(55, &why);
    if (!net) BEAMORA_FIXTURE_UNAVAILABLE(why);
    beamora::testing::LinkImpairment link;
    link.loss = 0.05;
    link.delay = 40ms;
    net->SetBoth(link);
    // Before any thread of the framework or the library exists.
    inA = std::make_unique<InNamespace>(net->Namespace(NetLoss::Side::kA));
    ASSERT_TRUE(inA->Entered());
    peer = std::make_unique<beamora::testing::SfuPeer>(
        std::vector<std::string>{"ip", "netns", "exec", net->Namespace(NetLoss::Side::kB)});
    if (!peer->Started()) BEAMORA_FIXTURE_UNAVAILABLE(peer->Why());
    char pattern[] = "/tmp/cast_p2p_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    folder = pattern;
    ASSERT_TRUE(marl::base::profile::ProfileSet("media.trpt_enable", true));
    ShareRoad::SetUp();
  }

  void TearDown() override {
    ShareRoad::TearDown();
    receiver.Stop();
    peer.reset();
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    inA.reset();
    net.reset();
  }

  void OnShareSession(const marl::video::VideoStreamInfo& info) override {
    EXPECT_EQ(1, info.transportMode) << "a share over the P2P transport";
    EXPECT_TRUE(srtp.Key(info.stream.channelSend.rtpKey));
  }
  void Emit(const std::vector<unsigned char>& frame) override {
    srtp.Frame(frame, [this](const std::vector<unsigned char>& packet) {
      video->dataSignals.onSendAvcNetData(talkId.load(), marl::video::VideoType::Share, packet,
                                          marl::video::NetStreamType::Data);
    });
  }

  // The room's video port in namespace B: the room simulator program run there.
  bool StartReceiver(const std::string& keyLine, std::string* detail) {
    const std::string wrapper = folder + "/video_in_b.sh";
    std::ofstream(wrapper) << "#!/bin/sh\nexec ip netns exec " << net->Namespace(NetLoss::Side::kB) << " "
                           << ROOM_SIMULATOR_PROGRAM << " \"$@\"\n";
    chmod(wrapper.c_str(), 0755);
    return receiver.Start(wrapper, keyLine, detail);
  }

  // The module is the room simulator's UCP client and the cast takes it.
  void ConnectedToRoom() {
    simulator.PlayShare({});
    ASSERT_TRUE(simulator.Start());
    ASSERT_NO_FATAL_FAILURE(ConnectCast(simulator.Port()));
    auto handle = simulator.WaitForClient(5s);
    ASSERT_TRUE(handle);
    roomHandle = *handle;
    auto notify = simulator.WaitForMessage(room::kShareCapabilityNotify, 5s);
    ASSERT_TRUE(notify);
    capability = notify->message.body;
    ASSERT_TRUE(WaitUntil([&] { return connection.load() == ConStateConnected; }));
  }

  json PeerStats() { return peer->Request({{"op", "media_stats"}}).value("stats", json::object()); }

  std::unique_ptr<NetLoss> net;
  std::unique_ptr<InNamespace> inA;
  std::unique_ptr<beamora::testing::SfuPeer> peer;
  std::string folder;
  ShareVideoPeer receiver;
  SrtpShareSender srtp;
  msglink::Handle roomHandle = 0;
  std::string capability;  // the computer's capability notice
};

TEST_F(marlcasttransfer_acceptance_cast_p2p, AShareOverTheP2PTransportDecodesAtTheRoom) {
  ASSERT_NO_FATAL_FAILURE(ConnectedToRoom());
  EXPECT_NE(capability.find("\"trpt\""), std::string::npos) << "the computer offers the P2P transport: " << capability;

  const int castId = OnLogic([&] { return cast->StartCast(); });
  ASSERT_GT(castId, 0);
  ASSERT_TRUE(simulator.WaitForMessage(room::kShareIncoming, 5s));
  ShareStartTemplate start;
  start.encKey = room::NewKeyLine("AES_CM_128_HMAC_SHA1_80");
  start.transport = "trpt";
  start.ip = NetLoss::Address(NetLoss::Side::kB);
  start.port = kPeerPort;
  start.bitrate = 8000000;  // above what the pattern needs at 30 a second
  start.width = 640;
  start.height = 360;
  std::string detail;
  ASSERT_TRUE(StartReceiver(*start.encKey, &detail)) << detail;
  ASSERT_EQ(0, peer->Request({{"op", "rel_start"},
                              {"listen_addr", NetLoss::Address(NetLoss::Side::kB)},
                              {"listen_port", kPeerPort},
                              {"send_addr", NetLoss::Address(NetLoss::Side::kA)},
                              {"send_port", 0},
                              {"p2p", {{"kind", 2}, {"ssid", 0x5151}}},
                              {"media", {{"forward", {"127.0.0.1", receiver.Port()}}}}})
                   .value("rc", -1));
  simulator.Notify(roomHandle, room::kShareStart, room::StartBody(start));
  ASSERT_TRUE(WaitUntil([&] { return castState.load() == CastStateStart; }, 10s));

  // The room asks for a key frame as its stream begins (what a PLI does for a plain stream).
  ASSERT_TRUE(WaitUntil([&] { return PeerStats().value("units", 0) > 0; }, 10s));
  // The channel's sending thread starts on the transport's own thread after
  // the cast state changes: counted once media flows.
  const int sfuDuring = SfuThreads();
  ASSERT_EQ(0, peer->Request({{"op", "rel_send"}, {"hex", "0100"}}).value("rc", -1));

  // Ten seconds of pictures at 30 a second: showinfo's numbers rise without a repeat.
  ASSERT_TRUE(WaitUntil([&] { return receiver.Pictures().size() >= 300; }, 30s))
      << receiver.Pictures().size() << " pictures of " << emitter->Frames() << " frames; " << PeerStats().dump() << "\n"
      << receiver.FfmpegLog();
  const auto pictures = receiver.Pictures();
  for (size_t i = 1; i < pictures.size(); ++i) {
    EXPECT_GT(pictures[i].n, pictures[i - 1].n) << "picture " << i;
  }
  EXPECT_TRUE(pictures.front().key);
  EXPECT_EQ(receiver.Unauthentic(), 0);
  const json stats = PeerStats();
  std::printf("room side: %s\n", stats.dump().c_str());
  EXPECT_GT(stats.value("units", 0), 0);
  EXPECT_GT(net->GetStats(NetLoss::Side::kA).dropped, 0u) << "the link lost nothing";

  // The room's key-frame request {1, 0}: the encoder makes a key frame within
  // 1 s and the room decodes a key picture. A room whose key frame did not
  // decode (a late repair the decoder gave up on) asks again, as it does.
  const size_t decoded = receiver.Pictures().size();
  auto keyPicture = [&] {
    const auto now = receiver.Pictures();
    for (size_t i = decoded; i < now.size(); ++i) {
      if (now[i].key) return true;
    }
    return false;
  };
  bool key = false;
  for (int ask = 0; ask < 3 && !key; ++ask) {
    const int idrs = emitter->RequestedIdrs();
    ASSERT_EQ(0, peer->Request({{"op", "rel_send"}, {"hex", "0100"}}).value("rc", -1));
    EXPECT_TRUE(WaitUntil([&] { return emitter->RequestedIdrs() > idrs; }, 1s)) << "request " << ask;
    key = WaitUntil(keyPicture, 3s);
    if (!key) {
      std::printf("request %d: no key picture, %zu pictures since the first request, %d unauthentic; %s\n", ask,
                  receiver.Pictures().size() - decoded, receiver.Unauthentic(), PeerStats().dump().c_str());
    }
  }
  EXPECT_TRUE(key) << receiver.FfmpegLog().substr(receiver.FfmpegLog().size() > 3000 ? receiver.FfmpegLog().size() - 3000 : 0);

  // The user's stop: nothing leaves 500 ms after it returns, and the channel's thread is gone.
  OnLogic([&] { cast->StopCast(castId); });
  const auto returned = std::chrono::steady_clock::now();
  int datagrams = PeerStats().value("datagrams", 0);
  auto last = returned;
  WaitUntil(
      [&] {
        const int now = PeerStats().value("datagrams", 0);
        if (now != datagrams) {
          datagrams = now;
          last = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - returned > 500ms;
      },
      2s);
  std::printf("the last datagram came %lld ms after StopCast returned\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(last - returned).count()));
  EXPECT_TRUE(StaysFalse([&] { return PeerStats().value("datagrams", 0) > datagrams; }, 500ms))
      << "datagrams more than 500 ms after the stop";
  EXPECT_TRUE(simulator.WaitForMessage(room::kShareRelease, 5s));
  EXPECT_TRUE(WaitUntil([&] { return SfuThreads() < sfuDuring; }, 2s)) << sfuDuring << " sfu threads during the cast";
}

}  // namespace
}  // namespace marl::cast
