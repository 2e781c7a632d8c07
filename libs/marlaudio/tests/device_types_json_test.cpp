// JSON forms of the audio device records: writers against golden texts,
// readers over a table of texts with the warnings they log.
#include "marl/audio_device/device_types.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "beamora/testing/log_capture.h"

namespace {

using namespace marl::audio_device;
using beamora::testing::LogCapture;

const char* kWarning = "GetJsonValue raise exception: what:[";

TEST(DeviceRecordsJson, WritersWriteEveryFieldUnderItsKey) {
  EXPECT_EQ(nlohmann::json({{"infos", std::vector<DeviceInfo>{}}}).dump(), R"({"infos":[]})");
  EXPECT_EQ(nlohmann::json(DeviceInfo{"Desk Mic", "mic-1", "", 48000}).dump(),
            R"({"deviceId":"mic-1","friendlyName":"Desk Mic","id":"","sampleRate":48000})");
  EXPECT_EQ(nlohmann::json(std::vector<DeviceInfo>{{"a", "1", "x", 0}, {"b", "2", "", 16000}}).dump(),
            R"([{"deviceId":"1","friendlyName":"a","id":"x","sampleRate":0},)"
            R"({"deviceId":"2","friendlyName":"b","id":"","sampleRate":16000}])");
  EXPECT_EQ(nlohmann::json(UsbInfo{"c1", "M9", "1.2", "00:11", "SN7"}).dump(),
            R"({"clientModel":"M9","clientVersion":"1.2","mac":"00:11","sn":"SN7","usbClientId":"c1"})");
  EXPECT_EQ(nlohmann::json(ContactInfo{"Ann", "+4912"}).dump(), R"({"name":"Ann","number":"+4912"})");
  EXPECT_EQ(WriteDeviceIdentity(DeviceInfo{"Desk Mic", "mic-1", "kept out", 48000}).dump(),
            R"({"deviceId":"mic-1","friendlyName":"Desk Mic"})");
}

struct Read {
  std::vector<DeviceInfo> list{DeviceInfo{"before", "0", "", 0}};  // readers append
  Reason reason = ReasonUnknown;
  AudioDeviceStatus status = AudioDeviceStatusNormal;
  std::vector<MobileAudioDevice> outputs;
  ContactInfo contact{"-", "-"};
  DeviceInfo identity{"-", "-", "-", 7};
  bool contactAnswer = false;
  bool identityAnswer = false;
};

TEST(DeviceRecordsJson, ReadersKeepWhatTheyCannotReadAndWarnOnlyForWrongTypes) {
  struct Case {
    const char* name;
    const char* text;
    std::function<void(const Read&)> check;
    std::vector<std::string> warnedKeys;
  };
  const std::vector<Case> cases{
      {"null", "null", [](const Read& r) { EXPECT_EQ(r.list.size(), 1u); }, {}},
      {"empty object", "{}",
       [](const Read& r) {
         EXPECT_EQ(r.list.size(), 1u);
         EXPECT_EQ(r.reason, ReasonUnknown);
         EXPECT_EQ(r.status, AudioDeviceStatusNormal);  // no key: kept
         EXPECT_FALSE(r.contactAnswer);
         EXPECT_EQ(r.contact.name, "-");
       },
       {}},
      {"a string", R"("devices")", [](const Read& r) { EXPECT_EQ(r.list.size(), 1u); }, {}},
      {"two devices appended in order",
       R"([{"friendlyName":"Mic","deviceId":"m1","id":"x","sampleRate":48000},{"deviceId":"m2","sampleRate":"fast"}])",
       [](const Read& r) {
         ASSERT_EQ(r.list.size(), 3u);
         EXPECT_EQ(r.list[1].friendlyName, "Mic");
         EXPECT_EQ(r.list[1].id, "x");
         EXPECT_EQ(r.list[1].sampleRate, 48000);
         EXPECT_EQ(r.list[2].deviceId, "m2");
         EXPECT_EQ(r.list[2].friendlyName, "");
         EXPECT_EQ(r.list[2].sampleRate, 0);
       },
       {"sampleRate"}},
      {"reason absent keeps the preset", R"({"deviceId":"m1"})",
       [](const Read& r) {
         EXPECT_EQ(r.reason, ReasonUnknown);
         EXPECT_EQ(r.identity.deviceId, "m1");
         EXPECT_EQ(r.identity.friendlyName, "-");
         EXPECT_TRUE(r.identityAnswer);
       },
       {}},
      {"enumerations and their list", R"({"reason":3,"status":1,"devices":[1,2]})",
       [](const Read& r) {
         EXPECT_EQ(r.reason, ReasonUserSet);
         EXPECT_EQ(r.status, AudioDeviceStatusNormal);
         EXPECT_EQ(r.outputs, (std::vector<MobileAudioDevice>{MobileAudioDevice(1), MobileAudioDevice(2)}));
       },
       {}},
      {"an enumeration of another type reads as 0", R"({"status":"up"})",
       [](const Read& r) { EXPECT_EQ(r.status, AudioDeviceStatusUnknown); }, {""}},
      {"device list under a number stays empty", R"({"devices":5})",
       [](const Read& r) {
         EXPECT_TRUE(r.outputs.empty());
         EXPECT_EQ(r.list.size(), 1u);
       },
       {}},
      {"devices under a key", R"({"devices":[{"friendlyName":"Spk","deviceId":"s1"}]})",
       [](const Read& r) {
         ASSERT_EQ(r.list.size(), 2u);
         EXPECT_EQ(r.list[1].deviceId, "s1");
         ASSERT_EQ(r.outputs.size(), 1u);  // an object element is no integer: 0
         EXPECT_EQ(r.outputs[0], MobileAudioDeviceNone);
       },
       {""}},
      {"contact with a numeric number", R"({"name":"Ann","number":5})",
       [](const Read& r) {
         EXPECT_EQ(r.contact.name, "Ann");
         EXPECT_EQ(r.contact.number, "-");
         EXPECT_FALSE(r.contactAnswer);
       },
       {"number"}},
      {"short form without its identifier", R"({"friendlyName":"F"})",
       [](const Read& r) {
         EXPECT_EQ(r.identity.friendlyName, "F");
         EXPECT_EQ(r.identity.deviceId, "-");
         EXPECT_EQ(r.identity.sampleRate, 7);
         EXPECT_FALSE(r.identityAnswer);
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto json = nlohmann::json::parse(c.text);
    LogCapture log;
    Read r;
    // The whole value as a list, and the list under "devices" of an object.
    ReadDeviceInfoList(json, r.list);
    ReadDeviceInfoList(json, "devices", r.list);
    ReadEnum(json, "reason", r.reason);
    ReadEnum(json, "status", r.status);
    ReadEnumList(json, "devices", r.outputs);
    r.contactAnswer = ReadContactInfo(json, r.contact);
    r.identityAnswer = ReadDeviceIdentity(json, r.identity);
    c.check(r);
    EXPECT_EQ(log.Count(kWarning), static_cast<int>(c.warnedKeys.size())) << log.All();
    for (const auto& key : c.warnedKeys) {
      EXPECT_EQ(log.Count({"marl.base.json", kWarning, "key:[" + key + "]"}), 1) << log.All();
    }
  }
}

}  // namespace
