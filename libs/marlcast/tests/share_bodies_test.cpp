#include "marl/cast/sessions/share_bodies.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "beamora/testing/log_capture.h"
#include "test_profile.h"

namespace marl::cast {
namespace {

using test::TemporaryProfile;

ShareBodySource Source(bool voiceOn, bool podAudio, int hostNetField) {
  ShareBodySource source;
  source.video = VideoCastInfo{1920, 1080, 30, "bt709_limit"};
  source.audio.support = podAudio;
  source.audio.ip = "10.0.0.2";
  source.audio.port = 63008;
  source.audio.mac = "0a1b2c3d4e5f";
  source.audio.id = 7;
  source.voiceOn = voiceOn;
  source.hostNetField = hostNetField;
  return source;
}

TEST(ShareBodies, IncomingTable) {
  TemporaryProfile profile;
  struct Row {
    bool voice;
    bool pod;
    int net;
    const char* mute;
    int netfield;
  } rows[] = {
      {true, false, 0, "false", 0}, {false, false, 1, "true", 1}, {true, false, 2, "false", 0},
      {true, true, 1, "false", 0},  {false, true, 0, "true", 0},  {false, true, 2, "true", 0},
  };
  for (const auto& r : rows) {
    std::string expected = std::string(
        "{\"audio\":{\"device\":2,\"ip\":\"10.0.0.2\",\"mac\":\"0a1b2c3d4e5f\",\"mute\":") + r.mute +
        ",\"netfield\":" + std::to_string(r.netfield) +
        ",\"port\":63008},\"cursor\":{\"separate\":true,\"version\":1},\"uuid\":\"U-1\","
        "\"video\":{\"colorspace\":\"bt709_limit\",\"format\":\"YUV444\",\"fps\":30,\"hardware_encode\":false,"
        "\"height\":1080,\"separate\":false,\"width\":1920}}";
    EXPECT_EQ(MakeShareIncomingJson("U-1", Source(r.voice, r.pod, r.net)), expected)
        << r.voice << r.pod << r.net;
  }
}

TEST(ShareBodies, UpdateFollowsTheYuv444Switch) {
  TemporaryProfile profile;
  const std::string tail =
      ",\"hardware_encode\":false,\"height\":1080,\"separate\":false,\"width\":1920}}";
  const std::string head =
      "{\"audio\":{\"device\":7,\"ip\":\"10.0.0.2\",\"mac\":\"0a1b2c3d4e5f\",\"mute\":true,\"netfield\":1,"
      "\"port\":63008},\"uuid\":\"U-2\",\"video\":{\"colorspace\":\"bt709_limit\",\"format\":";
  // The shipped factory list turns 4:4:4 sending off on this platform.
  EXPECT_EQ(MakeShareUpdateJson("U-2", Source(true, false, 1), true), head + "\"YCBCR_420_888\",\"fps\":30" + tail);
  ASSERT_TRUE(marl::profile::ProfileSet("video.enable_yuv444_send", true));
  EXPECT_EQ(MakeShareUpdateJson("U-2", Source(true, false, 1), true), head + "\"YUV444\",\"fps\":30" + tail);
  // The incoming body keeps its literal whatever the switch says.
  ASSERT_TRUE(marl::profile::ProfileSet("video.enable_yuv444_send", false));
  EXPECT_NE(MakeShareIncomingJson("U", Source(true, false, 1)).find("\"format\":\"YUV444\""), std::string::npos);
}

// The audio object always carries the audio info's address, port 0 while
// the relay has no server open.
TEST(ShareBodies, AudioWithoutAnOpenRelayStillCarriesItsAddress) {
  TemporaryProfile profile;
  ShareBodySource source = Source(false, false, 1);
  source.audio.port = 0;
  auto audio = [](int device) {
    return "{\"audio\":{\"device\":" + std::to_string(device) +
           ",\"ip\":\"10.0.0.2\",\"mac\":\"0a1b2c3d4e5f\",\"mute\":true,\"netfield\":1,\"port\":0},";
  };
  const std::string incoming = MakeShareIncomingJson("U-3", source);
  const std::string update = MakeShareUpdateJson("U-3", source, true);
  EXPECT_EQ(incoming.rfind(audio(2), 0), 0u) << incoming;
  EXPECT_EQ(update.rfind(audio(7), 0), 0u) << update;
}

TEST(ShareBodies, CapabilityTable) {
  TemporaryProfile profile;
  LocalVideoCapability capability;
  const std::string video =
      "\"video\":{\"codec\":[\"H264\"],\"colorspace\":[\"bt709_limit\",\"bt709_full\",\"bt601_limit\","
      "\"bt601_full\"],\"format\":[\"YCBCR_420_888\",\"YUV444\"],\"fps\":30,\"height\":1080,\"transports\":[\"stp\"],"
      "\"width\":1920}";
  const std::string audio = "\"audio\":{\"ptype\":[\"PCM\",\"L16+FEC\"]}";
  EXPECT_EQ(MakeShareCapabilityJson(capability, false, NetTypeNormal, 2),
            "{\"annotate\":false," + audio + ",\"code\":0,\"separate\":true," + video + "}");
  const std::string entry = "{\"mode\":\"server\",\"netfield\":2,\"path\":\"server\",\"tls\":0}";
  EXPECT_EQ(MakeShareCapabilityJson(capability, true, NetTypeNormal, 2),
            "{\"annotate\":false," + audio + ",\"code\":0,\"iocontrol\":{\"keyboard\":" + entry +
                ",\"touch\":" + entry + "},\"separate\":true,\"support_iocontrol\":true," + video + "}");
  // On the pod's network the entries say netfield 0.
  auto vnet = nlohmann::json::parse(MakeShareCapabilityJson(capability, true, NetTypeVnet, 2));
  EXPECT_EQ(vnet["iocontrol"]["touch"]["netfield"], 0);
  EXPECT_FALSE(vnet["iocontrol"].contains("mouse"));

  capability.h265.formats = {"YCBCR_420_888", "YUV444S"};
  ASSERT_TRUE(marl::profile::ProfileSet("media.trpt_enable", true));
  auto h265 = nlohmann::json::parse(MakeShareCapabilityJson(capability, false, NetTypeNormal, 0));
  EXPECT_EQ(h265["video"]["codecs_list"].dump(),
            "[{\"formats\":[\"YCBCR_420_888\",\"YUV444S\"],\"name\":\"H265\"},"
            "{\"formats\":[\"YCBCR_420_888\",\"YUV444\"],\"name\":\"H264\"}]");
  EXPECT_EQ(h265["video"]["transports"].dump(), "[\"stp\",\"trpt\"]");
}

constexpr const char* kStart =
    R"({"uuid":"S-1","ip":"127.0.0.1","video":{"codec_name":"H264","enc_key":"1 AES_CM_128_HMAC_SHA1_80 inline:KEY",)"
    R"("width":1920,"height":1080,"fps":30,"bitrate":4000000,"port":5000,"gop":60,"rc_mode":1,"colorspace":"bt709_limit"},)"
    R"("audio":{"device":2,"ar":48000,"ac":2,"ab":16,"ptime":10,"port":6000,"enc_key":"K2","protocol":"rtp","ptype":"L16"},)"
    R"("iocontrol":{"port":7000,"key":"IOKEY","transform_mode":"Stretch"},)"
    R"("cursor":{"separate":true,"port":8000,"version":1,"transform_mode":"Stretch"}})";

nlohmann::json Start() { return nlohmann::json::parse(kStart); }

TEST(ShareBodies, StartReadsEveryPart) {
  std::string uuid, ack;
  ShareMediaInfo info;
  ASSERT_TRUE(ParseShareStartInfo(kStart, uuid, info, ack));
  EXPECT_EQ(uuid, "S-1");
  EXPECT_EQ(ack, "{ \"code\": 0,\"uuid\": \"S-1\"}");
  EXPECT_EQ(info.ip, "127.0.0.1");
  EXPECT_EQ(info.video.enc_key, "1 AES_CM_128_HMAC_SHA1_80 inline:KEY");
  EXPECT_EQ(info.video.width, 1920);
  EXPECT_EQ(info.video.port, 5000);
  EXPECT_EQ(info.video.gop, 60);
  EXPECT_EQ(info.video.transport, "stp");
  EXPECT_TRUE(info.video.formats.empty());
  EXPECT_EQ(info.audio.ar, 48000);
  EXPECT_EQ(info.audio.ptype, "L16");
  EXPECT_EQ(info.iocontrol.key, "IOKEY");
  EXPECT_EQ(info.iocontrol.transform_mode, "Stretch");
  EXPECT_TRUE(info.cursor.separate);
  EXPECT_EQ(info.cursor.port, 8000);
}

TEST(ShareBodies, StartReaderRows) {
  using nlohmann::json;
  struct Row {
    const char* name;
    std::function<void(json&)> edit;
    bool result;
    bool ack;  // an acknowledgement (code -1 when refused) is built
    std::function<void(const ShareMediaInfo&)> check;
  };
  std::vector<Row> rows;
  for (const char* key : {"uuid", "ip"}) {
    rows.push_back({key, [key](json& j) { j.erase(key); }, false, true, {}});
  }
  for (const char* key : {"codec_name", "enc_key", "width", "height", "fps", "bitrate", "port"}) {
    rows.push_back({key, [key](json& j) { j["video"].erase(key); }, false, true, {}});
  }
  rows.push_back({"no video", [](json& j) { j.erase("video"); }, false, false, {}});
  rows.push_back({"video string", [](json& j) { j["video"] = "x"; }, false, false, {}});
  rows.push_back({"width text", [](json& j) { j["video"]["width"] = "1920"; }, false, true,
                  [](const ShareMediaInfo& i) { EXPECT_EQ(i.video.width, 0); }});
  rows.push_back({"format and formats",
                  [](json& j) {
                    j["video"]["format"] = "YUV444";
                    j["video"]["formats"] = json::array({"YUV444S"});
                  },
                  true, true,
                  [](const ShareMediaInfo& i) {
                    EXPECT_EQ(i.video.formats, (std::set<std::string>{"YUV444", "YUV444S"}));
                  }});
  rows.push_back({"formats element not a string",
                  [](json& j) { j["video"]["formats"] = json::array({"YUV444S", 3}); }, false, false, {}});
  rows.push_back({"transport number", [](json& j) { j["video"]["transport"] = 4; }, true, true,
                  [](const ShareMediaInfo& i) { EXPECT_EQ(i.video.transport, "stp"); }});
  rows.push_back({"transport TRPT", [](json& j) { j["video"]["transport"] = "TRPT"; }, true, true,
                  [](const ShareMediaInfo& i) { EXPECT_EQ(i.video.transport, "TRPT"); }});
  rows.push_back({"cursor not separate",
                  [](json& j) { j["cursor"] = json{{"separate", false}, {"port", 8000}}; }, true, true,
                  [](const ShareMediaInfo& i) {
                    EXPECT_FALSE(i.cursor.separate);
                    EXPECT_EQ(i.cursor.port, 0);
                  }});
  rows.push_back({"no optional parts",
                  [](json& j) {
                    j.erase("audio");
                    j.erase("iocontrol");
                    j.erase("cursor");
                  },
                  true, true,
                  [](const ShareMediaInfo& i) {
                    EXPECT_EQ(i.audio.port, 0);
                    EXPECT_EQ(i.iocontrol.key, "");
                    EXPECT_FALSE(i.cursor.separate);
                  }});
  for (const auto& row : rows) {
    json body = Start();
    row.edit(body);
    std::string uuid, ack;
    ShareMediaInfo info;
    EXPECT_EQ(ParseShareStartInfo(body.dump(), uuid, info, ack), row.result) << row.name;
    if (!row.ack) {
      EXPECT_EQ(ack, "") << row.name;
    } else {
      EXPECT_NE(ack.find(row.result ? "\"code\": 0" : "\"code\": -1"), std::string::npos) << row.name;
    }
    if (row.check) row.check(info);
  }
  std::string uuid, ack;
  ShareMediaInfo info;
  EXPECT_FALSE(ParseShareStartInfo("not json", uuid, info, ack));
  EXPECT_FALSE(ParseShareStartInfo("[1,2]", uuid, info, ack));
  EXPECT_EQ(ack, "");
}

TEST(ShareBodies, ReformAndStopRows) {
  const std::string reform =
      R"({"uuid":"S-1","ip":"1.2.3.4","video":{"codec_name":"H264","width":1280,"height":720,"fps":15,)"
      R"("bitrate":2000000,"colorspace":"bt709_limit"}})";
  std::string uuid, ack;
  ShareReformInfo info;
  ASSERT_TRUE(ParseShareReformInfo(reform, uuid, info, ack));
  EXPECT_EQ(info.width, 1280);
  EXPECT_EQ(info.device, 0);
  EXPECT_EQ(ack, "{ \"code\": 0,\"uuid\": \"S-1\"}");
  auto noColor = nlohmann::json::parse(reform);
  noColor["video"].erase("colorspace");
  ShareReformInfo refused;
  EXPECT_FALSE(ParseShareReformInfo(noColor.dump(), uuid, refused, ack));

  struct StopRow {
    const char* body;
    bool result;
    ShareStopReason reason;
  } stops[] = {
      {R"({"uuid":"S-1","reason":"release"})", true, StopReasonRelease},
      {R"({"uuid":"S-1","reason":"RELEASE"})", true, StopReasonRelease},
      {R"({"uuid":"S-1","reason":"Stop"})", true, StopReasonStop},
      {R"({"uuid":"S-1"})", true, StopReasonStop},
      {R"({"reason":"Release"})", false, StopReasonRelease},
  };
  for (const auto& row : stops) {
    std::string u, a;
    ShareStopReason reason = StopReasonStop;
    EXPECT_EQ(ParseShareStopInfo(row.body, u, reason, a), row.result) << row.body;
    EXPECT_EQ(reason, row.reason) << row.body;
  }
}

TEST(ShareBodies, AckQuotesTheUuidAsAJsonString) {
  EXPECT_EQ(MakeShareAck(0, "S-1"), "{ \"code\": 0,\"uuid\": \"S-1\"}");
  EXPECT_EQ(MakeShareAck(-1, ""), "{ \"code\": -1,\"uuid\": \"\"}");
  // A uuid carrying a quote cannot break out of its string.
  auto parsed = nlohmann::json::parse(MakeShareAck(0, "a\",\"code\":5,\"x\":\""));
  EXPECT_EQ(parsed["code"], 0);
}

}  // namespace
}  // namespace marl::cast
