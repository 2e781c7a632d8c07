/*
 * Checks the plain data records of the video library: their JSON form, default values and memory
 * layout. A typed suite runs the same four tests on every record in a type list, building sample
 * values by walking each record's own JSON field table, so a member added to a table is covered
 * without touching the tests. Separate tests pin what such a walk cannot know: the declared
 * defaults, member order and sizes, how arrays and bytes are read, and the exact JSON text. The
 * exact text is also compared with what Python's json module writes for the same data.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include "beamora/testing/fixture.h"
#include "marl/base/json/json_fields.h"
#include "marl/camera_device/device_info.h"
#include "beamora/testing/log_capture.h"
#include "marl/video/video_capture_types.h"
#include "marl/video/video_engine_types.h"
#include "marl/video/video_frame_types.h"
#include "marl/video/video_session_types.h"
#include "marl/video/video_stats_types.h"

namespace {

using marl::base::json::HasJsonFields;
using marl::base::json::IsVector;
using marl::base::json::ReadJsonFields;
using marl::base::json::WriteJsonValue;
using beamora::testing::LogCapture;
using nlohmann::json;
using namespace marl::video;

// A value of T that differs from T's default in every member of its field
// tables (recursively); `seed` makes sibling members differ from each other.
template <typename T>
T Sample(int seed) {
  // Records come first and recurse through their field table. A member type that matches no
  // earlier branch falls through to the integer conversion at the end, so a new kind of member may
  // need a branch of its own.
  if constexpr (HasJsonFields<T>) {
    T value{};
    int index = 0;
    // The comma fold runs left to right, so index follows the table order. With seed 3 the first
    // member is sampled with 3 * 7 + 1 = 22 and the second with 23; a nested record given 22
    // starts its own members at 155. Two swapped members of one type therefore show up as a
    // difference.
    std::apply([&](const auto&... field) { ((value.*(field.member) = Sample<std::remove_cvref_t<decltype(value.*(field.member))>>(seed * 7 + ++index)), ...); },
               JsonFields(static_cast<const T*>(nullptr)));
    return value;
  } else if constexpr (IsVector<T>::value) {
    // Two unequal elements, so that lost, repeated or reordered elements break the comparison.
    return T{Sample<typename T::value_type>(seed), Sample<typename T::value_type>(seed + 1)};
  } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
    return T{{"format-yuv444", std::to_string(seed)}};
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "text-" + std::to_string(seed);
  } else if constexpr (std::is_same_v<T, bool>) {
    return true;
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(1000 + seed);  // unnamed values travel unchanged
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(seed) + 0.5f;
  } else {
    // Gives 1 to 100 for the positive seeds used here: not zero, and small enough for an int8_t
    // member. Seed 22 gives 23.
    return static_cast<T>(seed % 100 + 1);
  }
}

// A JSON value no member of type M accepts.
template <typename M>
json WrongKind() {
  // A string member is given a number and any other kind a string, so the value's JSON type is
  // wrong for the member.
  if constexpr (std::is_same_v<M, std::string>) return json(5);
  else return json("not a value of this member");
}

template <typename T>
class RecordJsonTest : public ::testing::Test {};

using RecordsWithJson =
    ::testing::Types<ScreenRect, VideoPlane, ColorAspects, MaskInfo, FrameUserData, Nameplate, FaceInfo, ResidualInfo,
                     FrameResiduals, DynamicRegion, DeviceDescribe, VideoFrame, CursorData, CursorFrame, Resolution,
                     StpFrame, CaptureSpec, CameraInfo, ImageInfo, ShareWindow, ShareInfo, PositionInfo,
                     FrameLayoutInfo, ShareConfig, DumpDuration, DumpParams, DumpConfig, ChannelSettings,
                     TransportInfo, AvcVisualConfig, CodecParam, VideoCodec, VideoStreamInfo, SubscribeConfig,
                     SvcVisualConfig, VideoSessionInfo, SubscribeItem, VideoChannelStats, VideoStreamStats,
                     SendNetInfo, VideoEncodeInfo, SendStreamInfo, VideoSendMetrics, RecvNetInfo, VideoDecodeInfo,
                     RecvStreamInfo, VideoRecvMetrics, DownBandwidthInfo, VideoScreenInfo,
                     marl::camera_device::DeviceInfo>;
TYPED_TEST_SUITE(RecordJsonTest, RecordsWithJson);

TYPED_TEST(RecordJsonTest, RoundTripKeepsEveryMember) {
  const auto sample = Sample<TypeParam>(3);
  // Guards the test itself: if the sample equalled the default, a reader that did nothing would
  // pass the comparison below.
  ASSERT_NE(sample, TypeParam{});
  const json written = WriteJsonValue(sample);
  TypeParam read{};
  // Goes through the dumped text instead of the json object, so that number and string formatting
  // is part of the round trip.
  ASSERT_TRUE(ReadJsonFields(json::parse(written.dump()), read));
  EXPECT_EQ(read, sample) << written.dump();
  // The nlohmann conversions go through the same table.
  EXPECT_EQ(json(sample), written);
  EXPECT_EQ(json::parse(written.dump()).template get<TypeParam>(), sample);
}

TYPED_TEST(RecordJsonTest, MissingOrNullKeyKeepsTheMember) {
  const auto preset = Sample<TypeParam>(5);
  const json defaults = WriteJsonValue(TypeParam{});
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              // The input carries defaults for every key but one, so after reading, the preset
              // must survive in that single member and be overwritten in the others. This catches
              // both a reader that resets a member when its key is absent and one that stops at
              // the gap.
              TypeParam expected{};
              expected.*(field.member) = preset.*(field.member);
              json withNull = defaults;
              withNull[field.key] = nullptr;
              json without = defaults;
              without.erase(field.key);
              for (const json& input : {withNull, without}) {
                TypeParam read = preset;
                ReadJsonFields(input, read);
                EXPECT_EQ(read, expected) << field.key << " in " << input.dump();
              }
            }(),
            ...);
      },
      JsonFields(static_cast<const TypeParam*>(nullptr)));
}

TYPED_TEST(RecordJsonTest, WrongKindLogsAndKeepsTheMember) {
  const auto preset = Sample<TypeParam>(9);
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              using M = std::remove_cvref_t<decltype(preset.*(field.member))>;
              // Created anew for each member, so the count of 1 below belongs to this member's key
              // alone.
              LogCapture log;
              json input = WriteJsonValue(TypeParam{});
              input[field.key] = WrongKind<M>();
              TypeParam read = preset;
              ReadJsonFields(input, read);
              TypeParam expected{};
              // One bad value must not end the reading: the other members still take the defaults
              // from the input, and the bad one keeps its preset.
              expected.*(field.member) = preset.*(field.member);
              EXPECT_EQ(read, expected) << field.key;
              EXPECT_EQ(log.Count({"GetJsonValue raise exception: what:[", std::string("key:[") + field.key + "]"}), 1)
                  << field.key;
            }(),
            ...);
      },
      JsonFields(static_cast<const TypeParam*>(nullptr)));
}

TYPED_TEST(RecordJsonTest, ANonObjectIsNoRecord) {
  const auto preset = Sample<TypeParam>(2);
  // A number, an array and a string stand in for the record. Here the read as a whole fails and
  // the preset stays untouched, unlike a wrong value inside a record, which costs just that
  // member.
  for (const json& value : {json(5), json::array(), json("text")}) {
    LogCapture log;
    json document = {{"record", value}};
    TypeParam read = preset;
    EXPECT_FALSE(marl::base::json::GetJsonValue(document, "record", read));
    EXPECT_EQ(read, preset);
    EXPECT_EQ(log.Count({"GetJsonValue raise exception", "key:[record]"}), 1);
  }
}

// Every number 0, every flag false, every text, list and map empty.
bool AllLeavesEmpty(const json& value) {
  // An empty object or array passes, because the loop finds no item to reject. A null or a -1
  // fails at the last line.
  if (value.is_object() || value.is_array()) {
    for (const auto& item : value) {
      if (!AllLeavesEmpty(item)) return false;
    }
    return true;
  }
  return value == json(0) || value == json(false) || value == json("");
}

TEST(RecordDefaults, AsDeclared) {
  const VideoFrame frame;
  EXPECT_EQ(frame.format, PixelFormat::Unknown);
  EXPECT_EQ(frame.focusMode, FocusMode::Default);
  EXPECT_EQ(static_cast<int>(frame.focusMode), 1);
  EXPECT_EQ(frame.frameId, 0);
  EXPECT_TRUE(frame.planes.empty());
  EXPECT_EQ(frame.frameType, FrameType::Memory);

  const VideoStreamInfo info;
  EXPECT_EQ(info.stream.mediaDirection, MediaDirection::SendRecv);
  EXPECT_EQ(info.transport, 2);
  EXPECT_EQ(info.transportMode, 1);
  EXPECT_EQ(info.localCodec.profile, CodecProfile::Baseline);
  EXPECT_EQ(info.remoteCodec.profile, CodecProfile::Baseline);
  // Sets the five non-zero defaults checked above to zero. The sweep over the JSON then fails if
  // any other member in the field table has a default that is not empty, without naming each one.
  VideoStreamInfo zero = info;
  zero.stream.mediaDirection = MediaDirection::None;
  zero.transport = 0;
  zero.transportMode = 0;
  zero.localCodec.profile = CodecProfile::ConstrainedBaseline;
  zero.remoteCodec.profile = CodecProfile::ConstrainedBaseline;
  EXPECT_TRUE(AllLeavesEmpty(json(zero))) << json(zero).dump();
  // These are checked on the struct itself, so the result does not depend on whether the field
  // table lists them.
  EXPECT_FALSE(zero.auxFlag || zero.enableDpxEncode || zero.enableCursorSplit || zero.needTransform);
  EXPECT_EQ(zero.auxValue + zero.transformWidth + zero.transformHeight + zero.version, 0);

  const VideoChannelStats stats;
  EXPECT_EQ(static_cast<int>(stats.codec), -1);
  EXPECT_EQ(static_cast<int>(stats.profile), -1);
  EXPECT_EQ(stats.allocateBitRate, -1);
  const VideoStreamStats session;
  EXPECT_EQ(session.send, stats);
  EXPECT_EQ(session.recv, stats);

  EXPECT_EQ(SubscribeItem{}.shareMode, ShareMode::Unknown);
  // UserInfo is not in the typed suite's list, so its defaults are checked on the struct.
  const UserInfo user;
  EXPECT_EQ(user.reserved, -1);
  EXPECT_TRUE(user.faceFocus);
  EXPECT_EQ(CursorFrame{}.format, PixelFormat::Unknown);
}

TEST(RecordLayout, WidthsAndDeclarationOrder) {
  static_assert(sizeof(VideoType) == 4 && sizeof(PixelFormat) == 4 && sizeof(ShareMode) == 4);
  // The order is left, right, top, bottom, unlike ScreenRect, which the golden text below shows to
  // be left, top, right, bottom. Reordering either one would silently change what a positional
  // initializer means.
  static_assert(offsetof(CursorFrame, left) < offsetof(CursorFrame, right));
  static_assert(offsetof(CursorFrame, right) < offsetof(CursorFrame, top));
  static_assert(offsetof(CursorFrame, top) < offsetof(CursorFrame, bottom));
  static_assert(offsetof(VideoFrame, height) < offsetof(VideoFrame, width));
  static_assert(sizeof(LocalPlayVideo) == 8);
  // Seven 32-bit fields make 28 bytes and the next record's eight make 32; a wider member or
  // padding stops the build here.
  static_assert(sizeof(SfuNetStatistics) == 7 * sizeof(int32_t));
  static_assert(sizeof(SfuSelfSubscribedInfoUnit) == 8 * sizeof(int32_t));
  CursorFrame cursor;
  ReadJsonFields(json::parse(R"({"left":1,"right":2,"top":3,"bottom":4})"), cursor);
  EXPECT_EQ(cursor.left, 1);
  EXPECT_EQ(cursor.right, 2);
  EXPECT_EQ(cursor.top, 3);
  EXPECT_EQ(cursor.bottom, 4);
}

TEST(RecordJson, ArraysOnlyFromArraysEachElementFromAZeroElement) {
  VideoFrame frame;
  // A lone object is not taken as a list of one element.
  ReadJsonFields(json::parse(R"({"planes":{"data":1}})"), frame);
  EXPECT_TRUE(frame.planes.empty());
  // The second element has no "data" and must read as 0, not as the 7 of the element before it.
  ReadJsonFields(json::parse(R"({"planes":[{"data":7},{"len":8},{}]})"), frame);
  ASSERT_EQ(frame.planes.size(), 3u);
  EXPECT_EQ(frame.planes[0], (VideoPlane{7, 0, 0}));
  EXPECT_EQ(frame.planes[1], (VideoPlane{0, 8, 0}));
  EXPECT_EQ(frame.planes[2], VideoPlane{});
  EXPECT_EQ(frame.format, PixelFormat::Unknown);
  EXPECT_EQ(frame.focusMode, FocusMode::Default);

  std::vector<SubscribeItem> items;
  // The input is the array itself, so "list" is not a key looked up in it.
  ASSERT_TRUE(marl::base::json::ReadJsonValue(json::parse(R"([{"videoId":3},{"subjectId":"s"}])"), "list", items));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].shareMode, ShareMode::Unknown);
  EXPECT_EQ(items[0].subjectId, "");
  EXPECT_EQ(items[1].videoId, 0);
}

TEST(RecordJson, BytesAreSignedNumbersAndEnumerationsUncheckedIntegers) {
  StpFrame frame;
  // As signed bytes, 0xFF is -1 and 0x80 is -128. The text must show those numbers, not 255 and
  // 128 and not a string.
  frame.data = {static_cast<int8_t>(0xFF), static_cast<int8_t>(0x80), 0x7F};
  frame.codec = static_cast<StpCodec>(77);
  const json written = json(frame);
  EXPECT_EQ(written["data"].dump(), "[-1,-128,127]");
  EXPECT_EQ(written["spliceData"].dump(), "[]");
  EXPECT_EQ(written["codec"], 77);
  StpFrame read;
  ReadJsonFields(written, read);
  EXPECT_EQ(read, frame);
}

// Our text, and the same text parsed by Python's json module and written again
// with sorted keys, must agree.
std::string PythonRedump(const std::string& text) {
  // A file of this call's own: other test processes may redump at once.
  std::string path = ::testing::TempDir() + "/marlvideo_golden_XXXXXX";
  // mkstemp fills in the X characters inside the string itself, so from here on path names the
  // created file.
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return "";
  // fdopen takes over the descriptor and fclose closes it; the explicit close is for the case
  // where fdopen fails.
  if (FILE* file = ::fdopen(fd, "w")) {
    std::fputs(text.c_str(), file);
    std::fclose(file);
  } else {
    ::close(fd);
  }
  const std::string command = "/usr/bin/python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1])), "
                              "sort_keys=True, separators=(\",\",\":\")), end=\"\")' " + path + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    // A failed parse gives an empty string instead of partial output, so callers can treat "" as
    // failure.
    if (pclose(pipe) != 0) out.clear();
  }
  ::unlink(path.c_str());
  return out;
}

TEST(RecordJson, GoldenTexts) {
  // Tries the smallest document first, which separates a machine without a usable Python from a
  // real mismatch in the texts below.
  if (PythonRedump("{}") != "{}") {
    BEAMORA_FIXTURE_UNAVAILABLE("/usr/bin/python3 with its json module is not available");
  }
  ShareWindow window;
  window.handle = 42;
  window.clipRect = {1, 2, 3, 4};
  window.captureDelay = true;
  DumpParams dump;
  dump.path = "/tmp/d";
  VideoSessionInfo session;
  session.meetingId = "m";
  session.joinTime = 1700000000123;
  session.subscribeConfig.maxShareSize = {1920, 1080};
  marl::camera_device::DeviceInfo device;
  device.friendlyName = "Cam";
  device.deviceId = "/dev/video0";
  const struct {
    std::string text;
    std::string golden;
  } cases[] = {
      {json(window).dump(),
       R"({"captureDelay":true,"clipRect":{"bottom":4,"left":1,"right":3,"top":2},"coverImgFile":"",)"
       R"("cursorSplit":false,"excludeAppWindow":false,"handle":42,"isMonitorFilterSelfProcess":false,"maxSampleRate":0,)"
       R"("screenHeight":0,"screenWidth":0,"singleWindowShare":false,"whiteBoardShare":false})"},
      {json(dump).dump(),
       R"({"dumpH26X":false,"dumpYuv":false,"duration":{"duration":0,"type":0},"path":"/tmp/d","type":0,"userIds":[]})"},
      {json(session).dump(),
       R"({"clientUsageType":0,"enableHdSmoothShare":false,"joinTime":1700000000123,"mainStream4KEnable":false,)"
       R"("maxBandwidth":0,"maxHeight":0,"maxSmoothShareHeight":0,"maxSmoothShareWidth":0,"maxWidth":0,)"
       R"("meetingId":"m","meetingNumber":"","secretLevel":0,"subscribeConfig":{"downMaxBandwidth":0,)"
       R"("isHighPerformance":false,"maxMainStreamSize":{"height":0,"width":0},"maxShareSize":{"height":1080,)"
       R"("width":1920}},"svcVisualConfig":{"svcDownMaxBandwidth":0,"svcUpMaxBandwidth":0,)"
       R"("svcUpNegotiationMode":0,"svcUpPortraitResolution":0,"svcUpShareResolution":0},"uhdEncodeStrategy":0,)"
       R"("userId":0})"},
      {json(device).dump(),
       R"({"deviceId":"/dev/video0","deviceName":"","dispatchType":0,"enableRoi":false,"friendlyName":"Cam",)"
       R"("id":"","isActiveSpeaker":false,"isFrameLayout":false,"isMain":false,"isVirtualCam":false,"mode":0,)"
       R"("position":0,"relateMainDeviceId":"","vId":0})"},
  };
  // The first check demands sorted keys and no spaces in our own text, and it also fails if Python
  // returned nothing. The golden text is rewritten before it is compared, so its layout does not
  // matter. The last check compares the values without Python.
  for (const auto& c : cases) {
    const std::string sorted = PythonRedump(c.text);
    EXPECT_EQ(c.text, sorted);
    EXPECT_EQ(sorted, PythonRedump(c.golden));
    EXPECT_EQ(json::parse(c.text), json::parse(c.golden));
  }
}

}  // namespace
