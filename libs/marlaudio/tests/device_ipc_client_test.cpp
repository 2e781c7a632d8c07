// The audio device IPC client against testing/app_peer, a second process on
// the real app-communication module: request bodies, replies, notifications.
#include "marl/audio_device/device_ipc_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "ipc_peer_fixture.h"
#include "marl/audio_device/device_observer.h"

namespace {

using namespace marl::audio_device;
using beamora::testing::LogCapture;

const std::string kPrefix = "/marl/audio_device/Device/";

class DeviceIpcClientTest : public marl::audio::test::IpcPeerFixture {
 protected:
  DeviceIpcClientTest() : IpcPeerFixture(kPrefix) {}
};

const char* kTwo = R"([{"friendlyName":"Mic","deviceId":"m1"},{"friendlyName":"Head","deviceId":"m2","sampleRate":16000}])";

TEST_F(DeviceIpcClientTest, RequestsSendTheirBodiesAndReadTheirReplies) {
  Device_IpcClient client("");
  const std::vector<RequestRow> rows{
      {"GetMicrophones", "null", [&] { EXPECT_TRUE(client.GetMicrophones().empty()); }, "null"},
      {"GetMicrophones", "{}", [&] { EXPECT_TRUE(client.GetMicrophones().empty()); }, "null"},
      {"GetMicrophones", "5", [&] { EXPECT_TRUE(client.GetMicrophones().empty()); }, "null"},
      {"GetMicrophones", kTwo,
       [&] {
         const auto two = client.GetMicrophones();
         ASSERT_EQ(two.size(), 2u);
         EXPECT_EQ(two[0].deviceId, "m1");
         EXPECT_EQ(two[1].friendlyName, "Head");
         EXPECT_EQ(two[1].sampleRate, 16000);
       },
       "null"},
      {"GetSpeakers", kTwo, [&] { EXPECT_EQ(client.GetSpeakers().size(), 2u); }, "null"},
      {"SetMicrophones", "not json", [&] { client.SetMicrophones({}); }, R"({"infos":[]})"},
      {"SetMicrophones", "{}", [&] { client.SetMicrophones({DeviceInfo{"Mic", "m1", "", 48000}}); },
       R"({"infos":[{"deviceId":"m1","friendlyName":"Mic","id":"","sampleRate":48000}]})"},
      {"SetSpeakers", "{}", [&] { client.SetSpeakers({}); }, R"({"infos":[]})"},
      {"GetCurrentUsedMicrophone", "\"m2\"", [&] { EXPECT_EQ(client.GetCurrentUsedMicrophone(), "m2"); }, "null"},
      {"GetCurrentUsedSpeaker", "3", [&] { EXPECT_EQ(client.GetCurrentUsedSpeaker(), ""); }, "null"},
      {"GetSystemUsedMic", R"({"deviceId":"s"})", [&] { EXPECT_EQ(client.GetSystemUsedMic().deviceId, "s"); }, "null"},
      {"GetSystemUsedSpk", "null", [&] { EXPECT_EQ(client.GetSystemUsedSpk().deviceId, ""); }, "null"},
      {"SetCurrentUsedMicrophone", "x", [&] { client.SetCurrentUsedMicrophone("3"); }, R"({"deviceId":"3"})"},
      {"SetCurrentUsedMicrophoneDevice", "x", [&] { client.SetCurrentUsedMicrophoneDevice(3); }, R"({"deviceId":3})"},
      {"SetCurrentUsedSpeaker", "x", [&] { client.SetCurrentUsedSpeaker("s1"); }, R"({"deviceId":"s1"})"},
      {"GetMatchedMicrophone", R"({"deviceId":"m"})", [&] { EXPECT_EQ(client.GetMatchedMicrophone("s1").deviceId, "m"); },
       R"({"deviceId":"s1"})"},
      {"GetMatchedSpeaker", R"({"deviceId":"s"})", [&] { EXPECT_EQ(client.GetMatchedSpeaker("m1").deviceId, "s"); },
       R"({"deviceId":"m1"})"},
      {"IsBuiltInAecAvailable", "true", [&] { EXPECT_TRUE(client.IsBuiltInAecAvailable()); }, "null"},
      {"IsBuiltInAgcAvailable", "true", [&] { EXPECT_TRUE(client.IsBuiltInAgcAvailable()); }, "null"},
      {"IsBuiltInAnsAvailable", "1", [&] { client.IsBuiltInAnsAvailable(); }, "null"},
      {"EnableBuiltInAec", "x", [&] { client.EnableBuiltInAec(true); }, R"({"enable":true})"},
      {"EnableBuiltInAgc", "x", [&] { client.EnableBuiltInAgc(false); }, R"({"enable":false})"},
      {"EnableBuiltInAns", "x", [&] { client.EnableBuiltInAns(true); }, R"({"enable":true})"},
      {"GetCurrentActualUsedMicrophone", R"({"deviceId":"a"})",
       [&] { EXPECT_EQ(client.GetCurrentActualUsedMicrophone().deviceId, "a"); }, "null"},
      {"GetCurrentActualUsedSpeaker", "{}", [&] { EXPECT_EQ(client.GetCurrentActualUsedSpeaker().deviceId, ""); }, "null"},
      {"IsActualSpeakerDefault", "false", [&] { EXPECT_FALSE(client.IsActualSpeakerDefault()); }, "null"},
      {"IsAecAvailable", "true", [&] { EXPECT_TRUE(client.IsAecAvailable()); }, "null"},
      {"SetSystemStreamVolume", "x", [&] { client.SetSystemStreamVolume(2, 7); }, R"({"streamType":2,"volume":7})"},
      {"GetSystemStreamVolume", "9", [&] { EXPECT_EQ(client.GetSystemStreamVolume(2), 9); }, R"({"streamType":2})"},
      {"GetSystemStreamMaxVolume", "15", [&] { EXPECT_EQ(client.GetSystemStreamMaxVolume(2), 15); }, R"({"streamType":2})"},
      {"GetSystemStreamMinVolume", "0", [&] { EXPECT_EQ(client.GetSystemStreamMinVolume(2), 0); }, R"({"streamType":2})"},
      {"UpdateBluetoothPermissionStatus", "x", [&] { client.UpdateBluetoothPermissionStatus(true); }, R"({"status":true})"},
      {"UpdateMicrophonePermissionStatus", "x", [&] { client.UpdateMicrophonePermissionStatus(false); }, R"({"status":false})"},
      {"UpdateSystemCallPermissionStatus", "x", [&] { client.UpdateSystemCallPermissionStatus(true); }, R"({"status":true})"},
      {"GetOutputDeviceConnectStatus", "1", [&] { EXPECT_EQ(client.GetOutputDeviceConnectStatus(), AudioDeviceStatusNormal); }, "null"},
      {"GetCurrentMicSampleRate", "48000", [&] { EXPECT_EQ(client.GetCurrentMicSampleRate(), 48000); }, "null"},
      {"GetMicSampleRate", "16000", [&] { EXPECT_EQ(client.GetMicSampleRate("m1"), 16000); }, R"({"deviceId":"m1"})"},
  };
  ExpectRequestBodies(kPrefix, rows);
  // Text that is not UTF-8 throws before anything is sent.
  const std::size_t before = peer.Requests(kPrefix + "SetCurrentUsedSpeaker").size();
  EXPECT_THROW(client.SetCurrentUsedSpeaker("\xc3"), nlohmann::json::type_error);
  ASSERT_TRUE(peer.SetReply(kPrefix + "IsAecAvailable", "true"));
  EXPECT_TRUE(client.IsAecAvailable());
  EXPECT_EQ(peer.Requests(kPrefix + "SetCurrentUsedSpeaker").size(), before);
}

// Every event as text.
struct TextObserver : DeviceObserver {
  void onMicrophonesChanged(const std::vector<DeviceInfo>& d) override { Add("onMicrophonesChanged " + std::to_string(d.size())); }
  void onSpeakersChanged(const std::vector<DeviceInfo>& d) override { Add("onSpeakersChanged " + std::to_string(d.size())); }
  void onCurrentUsedMicrophoneChanged(const std::string& id) override { Add("onCurrentUsedMicrophoneChanged " + id); }
  void onMicrophoneSet(const std::string& id, Reason r) override { Add("onMicrophoneSet " + id + " " + std::to_string(r)); }
  void onCurrentUsedSpeakerChanged(const std::string& id) override { Add("onCurrentUsedSpeakerChanged " + id); }
  void onSpeakerSet(const std::string& id, Reason r) override { Add("onSpeakerSet " + id + " " + std::to_string(r)); }
  void onSelectSpeakerChanged(const std::string& id) override { Add("onSelectSpeakerChanged " + id); }
  void onSelectMicrophoneChanged(const std::string& id) override { Add("onSelectMicrophoneChanged " + id); }
  void onOutputDeviceListChanged(const std::vector<MobileAudioDevice>& d) override {
    std::string text = "onOutputDeviceListChanged";
    for (auto v : d) text += " " + std::to_string(v);
    Add(text);
  }
  void onOutputDeviceChanged(MobileAudioDevice d) override { Add("onOutputDeviceChanged " + std::to_string(d)); }
  void onOutputDeviceStatusChanged(AudioDeviceStatus s) override { Add("onOutputDeviceStatusChanged " + std::to_string(s)); }
  void onBluetoothDeviceConnectFailed() override { Add("onBluetoothDeviceConnectFailed"); }
  void Add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

TEST_F(DeviceIpcClientTest, NotificationsReachObserversOfTheBoundSetAndAreTraced) {
  LogCapture log;
  auto client = std::make_unique<Device_IpcClient>("");
  ASSERT_TRUE(peer.WaitForLine("subscribed " + kPrefix + "GetSignals"));
  auto signals = std::make_shared<DeviceSignals>();
  auto observer = std::make_shared<TextObserver>();
  DeviceSignalsRegister_AddObserver(*signals, observer);
  client->SetSignals(signals);
  const std::string path = kPrefix + "GetSignals";
  struct Case {
    std::string text;
    std::string call;  // "" when dropped
  };
  const std::vector<Case> cases{
      {std::string(R"({"signal":"onMicrophonesChanged","data":{"devices":)") + kTwo + "}}", "onMicrophonesChanged 2"},
      {R"({"signal":"onMicrophonesChanged","data":{"devices":{"deviceId":"x"}}})", "onMicrophonesChanged 0"},
      {R"({"signal":"onSpeakersChanged","data":{}})", "onSpeakersChanged 0"},
      {R"({"signal":"onCurrentUsedMicrophoneChanged","data":{"deviceId":"m1"}})", "onCurrentUsedMicrophoneChanged m1"},
      {R"({"signal":"onMicrophoneSet","data":{"deviceId":"m1","reason":3}})", "onMicrophoneSet m1 3"},
      {R"({"signal":"onCurrentUsedSpeakerChanged","data":{"deviceId":"s1"}})", "onCurrentUsedSpeakerChanged s1"},
      {R"({"signal":"onSpeakerSet","data":{"deviceId":"s1"}})", "onSpeakerSet s1 0"},
      {R"({"signal":"onSelectSpeakerChanged","data":{"deviceId":"s2"}})", "onSelectSpeakerChanged s2"},
      {R"({"signal":"onSelectMicrophoneChanged","data":{"deviceId":"m2"}})", "onSelectMicrophoneChanged m2"},
      {R"({"signal":"onOutputDeviceListChanged","data":{"devices":[1,2]}})", "onOutputDeviceListChanged 1 2"},
      {R"({"signal":"onOutputDeviceChanged","data":{"device":4}})", "onOutputDeviceChanged 4"},
      {R"({"signal":"onOutputDeviceStatusChanged","data":{"status":1}})", "onOutputDeviceStatusChanged 1"},
      {R"({"signal":"onBluetoothDeviceConnectFailed"})", ""},
      {R"({"signal":"onBluetoothDeviceConnectFailed","data":{}})", "onBluetoothDeviceConnectFailed"},
      // Hostile texts end at the delivery; the next one is delivered.
      {"{not json", ""},
      {"[1,2]", ""},
      {R"({"signal":"onHidMute","data":{"talkId":1}})", ""},
      {R"({"signal":"onSelectSpeakerChanged","data":{"deviceId":")" + std::string(1 << 20, 'x') + R"("}})",
       "onSelectSpeakerChanged " + std::string(1 << 20, 'x')},
      {R"({"signal":"onSelectMicrophoneChanged","data":{"deviceId":")" + std::string(300, 'a') + R"("}})",
       "onSelectMicrophoneChanged " + std::string(300, 'a')},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    ASSERT_TRUE(peer.Publish(path, c.text));
    if (!c.call.empty()) expected.push_back(c.call);
  }
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return observer->Calls().size() == expected.size(); }));
  EXPECT_EQ(observer->Calls(), expected);
  EXPECT_EQ(log.Count({"[marl.app_communication.signal.trace]", path + "/onSpeakerSet={\"deviceId\":\"s1\"}"}), 1);
  EXPECT_EQ(log.Count({"[marl.app_communication.signal.trace]", path + "/onBluetoothDeviceConnectFailed={}"}), 1);
  // The 300-character identifier is traced cut to 200 characters.
  const std::string cut = path + "/onSelectMicrophoneChanged=" + std::string("{\"deviceId\":\"") +
                          std::string(200 - 13, 'a') + "...";
  EXPECT_EQ(log.Count(cut), 1) << cut;
  DeviceSignalsRegister_RemoveObserver(observer);
  client.reset();
  EXPECT_TRUE(peer.WaitForLine("unsubscribed " + kPrefix + "GetSignals"));
}

}  // namespace
