// The room's BYOD media against independent judges: the camera's stream
// through libsrtp2 and ffmpeg (ShareVideoReceiver) and its headers read
// byte by byte, the microphone's sine through the speaker receiver and sox,
// the relay requests' JSON through a plain msglink server.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <map>

#include "beamora/testing/byod_media.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/room_srtp.h"
#include "beamora/testing/share_room.h"
#include "beamora/testing/sox_stat.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/udp_ports.h"
#include "beamora/testing/wait.h"
#include "msglink/server.h"

using namespace std::chrono_literals;

namespace beamora::testing {
namespace {

// The ByodAudio test names the 128-bit suite itself, so the tests here cover both key lengths.
constexpr char kSuite[] = "AES_256_CM_HMAC_SHA1_80";

// Reads a big-endian number: the bytes 0x0b 0xb8 give 0x0b * 256 + 0xb8 = 3000. The caller keeps
// `at + bytes` within the packet, since the index is not checked, and asks for four bytes at most,
// because more would shift the first ones out.
uint32_t Be(const std::vector<uint8_t>& p, std::size_t at, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[at + static_cast<std::size_t>(i)];
  return value;
}

// One packet's header extension, read into its elements.
struct Elements {
  // Keyed by element id. An id the packet does not carry has no entry, so count() tells its
  // presence and at() throws.
  std::map<int, std::vector<uint8_t>> byId;
  // Offset of the first byte after the extension, where the RTP payload begins.
  std::size_t payloadAt = 0;
};
// Takes the extension to start at byte 12, right after the fixed RTP header, so a packet with CSRC
// entries would be misread. The mask 0xd0 keeps the version bits and the extension bit and ignores
// padding and the CSRC count. A failed check is recorded, but reading goes on.
Elements ReadElements(const std::vector<uint8_t>& p) {
  Elements out;
  EXPECT_EQ(p[0] & 0xd0, 0x90) << "version 2 with an extension";
  // 0xBEDE announces elements with one-byte headers, the form the loop below takes apart.
  EXPECT_EQ(Be(p, 12, 2), 0xBEDEu);
  // The length counts 32-bit words after these four bytes. An 8-byte element alone takes 9 bytes
  // with its header, padded to 12: 3 words, so the payload starts at 16 + 12 = 28.
  const std::size_t words = Be(p, 14, 2);
  std::size_t at = 16;
  const std::size_t end = 16 + 4 * words;
  while (at < end) {
    // A zero byte is padding and has no length; read as a header it would swallow the byte after
    // it.
    if (p[at] == 0) {
      ++at;
      continue;
    }
    // The high half is the id, the low half the length minus one: 0x17 is id 1 with 8 bytes, 0x29
    // is id 2 with 10.
    const int id = p[at] >> 4;
    const std::size_t length = (p[at] & 0x0f) + 1u;
    out.byId[id].assign(p.begin() + static_cast<long>(at + 1), p.begin() + static_cast<long>(at + 1 + length));
    at += 1 + length;
  }
  out.payloadAt = end;
  return out;
}

TEST(ByodCameraSender, WritesTheStreamTransportsHeadersAroundRfc6184Payloads) {
  UdpCollector computer;
  ASSERT_GT(computer.Port(), 0);
  ByodCameraSender camera;
  const std::string key = NewKeyLine(kSuite);
  ByodCameraOptions options{key, computer.Port(), 1280, 720};
  options.videoId = 7;
  std::string detail;
  ASSERT_TRUE(camera.Start(options, &detail)) << detail;
  ASSERT_TRUE(WaitUntil([&] { return camera.Frames() >= 6; }));
  // Stopped before the datagrams are fetched, so that the sender's packet count no longer grows
  // while the two are compared.
  camera.Stop();
  ASSERT_TRUE(computer.Settle());
  // SRTP leaves the header and its extension in the clear; the payloads are
  // read after libsrtp2 removed it.
  auto packets = computer.Datagrams();
  ASSERT_EQ(static_cast<int>(packets.size()), camera.Packets());
  auto srtp = RoomSrtp::FromKeyLine(key);
  ASSERT_TRUE(srtp);
  for (auto& p : packets) {
    // Unprotecting works in place and lowers `size` by the authentication tag; the resize then
    // cuts that tail off.
    int size = static_cast<int>(p.size());
    ASSERT_TRUE(srtp->UnprotectRtp(p.data(), &size));
    p.resize(static_cast<std::size_t>(size));
  }

  // Walk the frames: index 0..count-1, one timestamp, the marker on the last.
  uint32_t frame = 0;
  // The first number is taken from the stream, not assumed. From there it must rise by one per
  // packet across frame borders, and the 16-bit type wraps from 65535 to 0 as the RTP field does.
  uint16_t sequence = static_cast<uint16_t>(Be(packets[0], 2, 2));
  int fuStarts = 0, fuEnds = 0;
  for (std::size_t i = 0; i < packets.size();) {
    const auto first = ReadElements(packets[i]);
    // Element 1 is in every packet: the frame index in four bytes, the packet's index within the
    // frame in two and the frame's packet count in two.
    ASSERT_EQ(first.byId.at(1).size(), 8u);
    const uint32_t count = Be(first.byId.at(1), 6, 2);
    // The count drives the walk, so these two checks must stop the test: zero would loop forever,
    // and too large a count would read past the last packet.
    ASSERT_GT(count, 0u);
    ASSERT_LE(i + count, packets.size());
    // Element 2 comes only with a frame's first packet: width and height in two bytes each, the
    // video id in four, then a codec byte and a flags byte, 10 in all.
    ASSERT_EQ(first.byId.count(2), 1u) << "frame " << frame;
    const auto& info = first.byId.at(2);
    ASSERT_EQ(info.size(), 10u);
    EXPECT_EQ(Be(info, 0, 2), 1280u);
    EXPECT_EQ(Be(info, 2, 2), 720u);
    EXPECT_EQ(Be(info, 4, 4), 7u);
    EXPECT_EQ(info[8], 1);                       // H.264
    if (frame == 0) {
      EXPECT_EQ(info[9] & 1, 1);  // the first frame is a key frame
    }
    for (uint32_t k = 0; k < count; ++k) {
      const auto& p = packets[i + k];
      const auto elements = ReadElements(p);
      EXPECT_EQ(p[1] & 0x7f, 96);
      EXPECT_EQ((p[1] & 0x80) != 0, k + 1 == count);
      EXPECT_EQ(Be(p, 2, 2), sequence++);
      EXPECT_EQ(Be(p, 4, 4), Be(packets[i], 4, 4));
      EXPECT_EQ(Be(elements.byId.at(1), 0, 4), frame);
      EXPECT_EQ(Be(elements.byId.at(1), 4, 2), k);
      EXPECT_EQ(Be(elements.byId.at(1), 6, 2), count);
      EXPECT_EQ(elements.byId.count(2), k == 0 ? 1u : 0u);
      // The low five bits of the first payload byte are the NAL unit type. Types 1 to 23 are whole
      // units and 28 is an FU-A fragment; aggregation packets (24 to 27) would fail here.
      const uint8_t nalType = p[elements.payloadAt] & 0x1f;
      EXPECT_TRUE((nalType >= 1 && nalType <= 23) || nalType == 28) << int(nalType);
      if (nalType == 28) {
        // The second byte of a fragment has 0x80 on the unit's first piece and 0x40 on its last,
        // so complete units give equal totals.
        fuStarts += (p[elements.payloadAt + 1] & 0x80) != 0;
        fuEnds += (p[elements.payloadAt + 1] & 0x40) != 0;
      }
    }
    if (frame > 0) {
      // 3000 ticks of the 90 kHz video clock are one frame at 30 per second. packets[i - 1] is the
      // last packet of the frame before, and the unsigned difference holds when the timestamp
      // wraps.
      EXPECT_EQ(Be(packets[i], 4, 4) - Be(packets[i - 1], 4, 4), 3000u);
    }
    i += count;
    ++frame;
  }
  EXPECT_EQ(static_cast<int>(frame), camera.Frames());
  EXPECT_GT(fuStarts, 0) << "a 720p key frame needs fragments";
  EXPECT_EQ(fuStarts, fuEnds);
}

TEST(ByodCameraSender, ItsStreamDecodesAtARoomReceiverAndAPliBringsAnIdr) {
  if (access("/usr/bin/ffmpeg", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is missing");
  TempDir folder("byod_camera");
  const std::string key = NewKeyLine(kSuite);
  ShareVideoReceiver receiver;
  std::string detail;
  ASSERT_TRUE(receiver.Start(key, folder.path.string(), &detail)) << detail;
  ByodCameraSender camera;
  ASSERT_TRUE(camera.Start(ByodCameraOptions{key, static_cast<uint16_t>(receiver.Port()), 640, 360}, &detail))
      << detail;
  // The receiver's reports go back to the camera's own port.
  ASSERT_TRUE(WaitUntil([&] { return receiver.Forwarded() > 50; }, 10s));
  // Read before the PLI goes out, so only an IDR counted after this point ends the wait.
  const int idrs = camera.IdrsForPli();
  receiver.SendPli();
  ASSERT_TRUE(WaitUntil([&] { return camera.IdrsForPli() > idrs; }, 5s));
  EXPECT_GE(camera.Plis(), 1);
  EXPECT_EQ(camera.Unauthentic(), 0);
  std::vector<SharePicture> pictures;
  ASSERT_TRUE(WaitUntil([&] {
    // The log grows while ffmpeg runs, so each poll parses it afresh and replaces the list.
    pictures = ParseShowinfo(ReadFile(folder.path.string() + "/ffmpeg.log"));
    return pictures.size() >= 20;
  }, 10s)) << ReadFile(folder.path.string() + "/ffmpeg.log");
  camera.Stop();
  receiver.Stop();
  EXPECT_EQ(receiver.Unauthentic(), 0);
  EXPECT_TRUE(pictures.front().key);
  for (const auto& picture : pictures) {
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 360);
  }
}

TEST(ByodAudio, TheMicrophonesSineReachesTheSpeakerReceiverOnlyUnderItsKey) {
  const std::string key = NewKeyLine("AES_CM_128_HMAC_SHA1_80");
  struct Case {
    const char* name;
    std::string senderKey;
    uint8_t payloadType;
    // True when the speaker should take the packets, false when they should land in one of its two
    // rejection counters.
    bool kept;
  };
  const Case cases[] = {
      {"L16 of PT 107", key, 107, true},
      {"PT 1", key, 1, true},
      {"another key", NewKeyLine("AES_CM_128_HMAC_SHA1_80"), 107, false},
      {"another payload type", key, 96, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ByodSpeakerReceiver speaker;
    std::string detail;
    ASSERT_TRUE(speaker.Start(key, &detail)) << detail;
    ByodMicSender mic;
    ByodMicOptions options{c.senderKey, speaker.Port(), 1000};
    options.payloadType = c.payloadType;
    ASSERT_TRUE(mic.Start(options, &detail)) << detail;
    // The sum of all three counters ends the wait in the rejected cases too, where Packets() stays
    // zero.
    ASSERT_TRUE(WaitUntil([&] { return speaker.Packets() + speaker.Unauthentic() + speaker.OtherPayloadTypes() >= 30; }));
    mic.Stop();
    speaker.Stop();
    if (!c.kept) {
      EXPECT_EQ(speaker.Packets(), 0);
      EXPECT_TRUE(speaker.Samples().empty());
      continue;
    }
    EXPECT_EQ(speaker.Unauthentic(), 0);
    EXPECT_EQ(speaker.FirstSequence(), 1);
    // 320 samples are 10 ms at 32000 Hz, the content of one packet.
    EXPECT_EQ(speaker.Samples().size(), static_cast<std::size_t>(speaker.Packets()) * 320);
    EXPECT_NEAR(speaker.Frequency(), 1000, 10);
  }
}

TEST(ByodMediaPeer, TheProgramsSpeakerHearsTheProgramsMicrophoneAsSoxDoes) {
  BEAMORA_REQUIRE_SOX();
  const std::string key = NewKeyLine(kSuite);
  ByodMediaPeer speaker;
  std::string detail;
  // The speaker starts first because the microphone's command line needs its port.
  ASSERT_TRUE(speaker.Start(ROOM_SIMULATOR_PROGRAM, {"--speaker-key", key}, &detail)) << detail;
  ASSERT_GT(speaker.SpeakerPort(), 0);
  ByodMediaPeer mic;
  ASSERT_TRUE(mic.Start(ROOM_SIMULATOR_PROGRAM,
                        {"--mic-key", key, "--mic-port", std::to_string(speaker.SpeakerPort()), "--mic-hz", "440"},
                        &detail))
      << detail;
  ASSERT_TRUE(WaitUntil([&] { return speaker.Counter("speaker.packets") >= 100; }, 10s)) << speaker.Log();
  ASSERT_TRUE(mic.Settle());  // its counters are rewritten every 50 ms
  EXPECT_GE(mic.Counter("mic.packets"), 100);
  EXPECT_NEAR(speaker.Counter("speaker.hz"), 440, 10);
  mic.Stop();
  speaker.Stop();
  // The rate and the channel count are passed along because raw samples have no header to tell
  // them.
  const auto stat = SoxRawStat(speaker.SpeakerFile(), 32000, 1);
  EXPECT_NEAR(stat.frequency, 440, 10);
  EXPECT_NEAR(stat.maxAmplitude, 0.5, 0.02);
}

TEST(AudioRelayClient, SendsTheRelaysStartAndStopAsRequests) {
  std::mutex mutex;
  std::vector<msglink::Message> received;
  // The callback needs the server, which is itself built from the callbacks. The pointer is set
  // before Listen, so no message can arrive while it is null.
  msglink::Server* serverPtr = nullptr;
  msglink::ServerEvents events;
  events.onMessage = [&](msglink::Handle handle, const msglink::Message& message) {
    {
      std::lock_guard lock(mutex);
      received.push_back(message);
    }
    serverPtr->Reply(handle, 200, message.requestId, message.path, R"({"code":0})");
  };
  msglink::Server server(msglink::ServerOptions{}, std::move(events));
  serverPtr = &server;
  ASSERT_EQ(server.Listen("127.0.0.1", 0), msglink::ErrorCode::kOk);
  AudioRelayClient relay;
  ASSERT_TRUE(relay.Connect("127.0.0.1", server.LocalPort()));
  const auto started =
      relay.Start("r-1", "10.1.2.3", RelayEnd{"dev=0", ""}, RelayEnd{"socket=\"127.0.0.1:5004\"", "1 X inline:abc"});
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(started.body, R"({"code":0})");
  EXPECT_EQ(relay.Stop("r-1").status, 200);
  server.Stop();
  std::lock_guard lock(mutex);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_TRUE(received[0].isRequest);
  EXPECT_EQ(received[0].path, "/audiorelay/v1/start");
  // Parsed bodies are compared, so member order and spacing do not matter. The input's RelayEnd
  // has an empty second value and yields no enc_key, while the output's yields one.
  EXPECT_EQ(nlohmann::json::parse(received[0].body),
            nlohmann::json::parse(R"({"uuid":"r-1","ip":"10.1.2.3",
              "input":{"channel":"dev=0","ar":32000,"ac":1,"ab":16,"ptime":10},
              "output":{"channel":"socket=\"127.0.0.1:5004\"","ar":32000,"ac":1,"ab":16,"ptime":10,
                        "enc_key":"1 X inline:abc"}})"));
  EXPECT_EQ(received[1].path, "/audiorelay/v1/stop");
  EXPECT_EQ(received[1].body, R"({"uuid":"r-1"})");
}

}  // namespace
}  // namespace beamora::testing
