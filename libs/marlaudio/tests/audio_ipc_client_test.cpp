// The audio IPC client against testing/app_peer, a second process on the
// real app-communication module: request bodies, replies, notifications.
#include "marl/audio/audio_ipc_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <string>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "ipc_peer_fixture.h"
#include "marl/audio/audio_impl_rpc.h"
#include "marl/audio/ipc/audio_ipc_json.h"
#include "marl/audio/audio_observer.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/threading/fiber.h"

namespace {

using namespace marl::audio;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;

// The path of a request or a subscription is this prefix followed by the operation's name, for
// example /marl/audio/Audio/GetSignals.
const std::string kPrefix = "/marl/audio/Audio/";

// Every event with its arguments, as text.
class TextObserver : public AudioObserver {
 public:
  // A copy is returned under the lock, so the test can compare it while further events are still
  // being added.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  // Enumerations are passed on as int, because Text ends in std::to_string, and so the expected
  // lines show plain numbers.
  void onEvent(int t, Event e) override { Add("onEvent", t, static_cast<int>(e)); }
  void onIncentiveId(int t, int i) override { Add("onIncentiveId", t, i); }
  void onSpeakerIds(int t, const std::vector<int>& ids) override { Add("onSpeakerIds", t, List(ids)); }
  void onMicDeviceOpenFailed(const std::string& d) override { Add("onMicDeviceOpenFailed", d); }
  void onSpkDeviceOpenFailed(const std::string& d) override { Add("onSpkDeviceOpenFailed", d); }
  void onMicDeviceError(const std::string& d) override { Add("onMicDeviceError", d); }
  void onSpkDeviceError(const std::string& d) override { Add("onSpkDeviceError", d); }
  void onMicrophoneNormal() override { Add("onMicrophoneNormal"); }
  void onSpeakerNormal() override { Add("onSpeakerNormal"); }
  void onMuteDetection() override { Add("onMuteDetection"); }
  void onVexoSwitchToRns(int s, long long t) override { Add("onVexoSwitchToRns", s, t); }
  void onAudioOccupied(AudioOccupancy o) override { Add("onAudioOccupied", static_cast<int>(o)); }
  void onDecoderVolumeChange(int t, int v) override { Add("onDecoderVolumeChange", t, v); }
  void onSetRecvChannelFailed(int t) override { Add("onSetRecvChannelFailed", t); }
  void onNoMicPermission() override { Add("onNoMicPermission"); }
  void onSpkMute(bool m) override { Add("onSpkMute", m); }
  void onRenderDeviceSetDone() override { Add("onRenderDeviceSetDone"); }
  void onAudioRecordConnectStatusChanged(int t, bool c) override { Add("onAudioRecordConnectStatusChanged", t, c); }
  void onAudioPlayOutConnectStatusChanged(int t, bool c) override { Add("onAudioPlayOutConnectStatusChanged", t, c); }
  void onNotifyWhetherStartSoundShare() override { Add("onNotifyWhetherStartSoundShare"); }
  void onOutputDeviceVolumeTooLow(const std::string& d, int v) override { Add("onOutputDeviceVolumeTooLow", d, v); }
  void onMicDeviceVolume(int v) override { Add("onMicDeviceVolume", v); }
  void onAudioFocusStatus(bool s) override { Add("onAudioFocusStatus", s); }
  void onDirectionUpdate(int t, MediaDirection d) override { Add("onDirectionUpdate", t, static_cast<int>(d)); }
  void onMute(bool m) override { Add("onMute", m); }

 private:
  // Each id is followed by a semicolon, the last one too. The finished list then passes through
  // Text as a string and gets quotes, so the ids 1, 2 and 3 appear as '[1;2;3;]'.
  static std::string List(const std::vector<int>& ids) {
    std::string text = "[";
    for (int id : ids) text += std::to_string(id) + ";";
    return text + "]";
  }
  // Long strings are replaced by their length, which keeps the failure output readable. The
  // one-megabyte device id below therefore appears as <1048576 characters>.
  static std::string Text(const std::string& s) {
    return s.size() > 1000 ? "<" + std::to_string(s.size()) + " characters>" : "'" + s + "'";
  }
  // A plain overload wins over the template when both match exactly. Without this one a bool would
  // go to std::to_string and be written as 1 or 0.
  static std::string Text(bool b) { return b ? "true" : "false"; }
  template <typename T>
  static std::string Text(T v) {
    return std::to_string(v);
  }
  // The line is the event's name followed by its arguments, each after a space, as in onEvent 1 2.
  // It is built before the lock is taken, so the mutex covers no more than the append.
  template <typename... A>
  void Add(const char* name, const A&... args) {
    std::string call = name;
    ((call += " " + Text(args)), ...);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

// The main application ("") serving the audio paths.
class AudioIpcClientTest : public marl::audio::test::IpcPeerFixture {
 protected:
  AudioIpcClientTest() : IpcPeerFixture(kPrefix) {}
};

// One request with its expected outcome: the last part of the path, the call that sends it and the
// exact text of the body the peer must receive.
struct GoldenBody {
  const char* operation;
  std::function<void(Audio_IpcClient&)> call;
  const char* body;
};

// Bodies are compared as text, so the order of the names matters. They come out sorted and not in
// the order of the parameters: EnableAns(1, 2) sends ansNb 2 before tns 1. An operation without
// arguments sends null.
TEST_F(AudioIpcClientTest, EveryRequestSendsItsArgumentsUnderTheirNamesToItsPath) {
  // Every operation of the two request tables, arguments numbered by
  // position; then the tables' own edge cases.
  const std::vector<GoldenBody> rows{
      {"IsMicAvailable", [](Audio_IpcClient& c) { c.IsMicAvailable(); }, "null"},
      {"IsSpkAvailable", [](Audio_IpcClient& c) { c.IsSpkAvailable(); }, "null"},
      {"GetSpeakerIds", [](Audio_IpcClient& c) { c.GetSpeakerIds(3); }, "{\"talkId\":3}"},
      {"GetIncentiveId", [](Audio_IpcClient& c) { c.GetIncentiveId(3); }, "{\"talkId\":3}"},
      {"SetMicVolume", [](Audio_IpcClient& c) { c.SetMicVolume(3); }, "{\"volume\":3}"},
      {"SetMicDeviceVolume", [](Audio_IpcClient& c) { c.SetMicDeviceVolume(3); }, "{\"volume\":3}"},
      {"SetSpkVolume", [](Audio_IpcClient& c) { c.SetSpkVolume(3); }, "{\"volume\":3}"},
      {"GetMicVolume", [](Audio_IpcClient& c) { c.GetMicVolume(); }, "null"},
      {"GetMicDeviceVolume", [](Audio_IpcClient& c) { c.GetMicDeviceVolume(); }, "null"},
      {"GetSpkVolume", [](Audio_IpcClient& c) { c.GetSpkVolume(); }, "null"},
      {"PlayTone", [](Audio_IpcClient& c) { c.PlayTone(static_cast<signed char>('1')); }, "{\"key\":49}"},
      {"StartPlayFile", [](Audio_IpcClient& c) { c.StartPlayFile(std::string("t\u00e9"), false); }, "{\"file\":\"té\",\"isLoop\":false}"},
      {"StopPlayFile", [](Audio_IpcClient& c) { c.StopPlayFile(); }, "null"},
      {"SetRingToneFilePath", [](Audio_IpcClient& c) { c.SetRingToneFilePath(std::string("t\u00e9")); }, "{\"path\":\"té\"}"},
      {"StopRingTone", [](Audio_IpcClient& c) { c.StopRingTone(); }, "null"},
      {"StartRecordForMicrophoneTest", [](Audio_IpcClient& c) { c.StartRecordForMicrophoneTest(); }, "null"},
      {"StopRecordForMicrophoneTest", [](Audio_IpcClient& c) { c.StopRecordForMicrophoneTest(); }, "null"},
      {"StartPlaybackForMicrophoneTest", [](Audio_IpcClient& c) { c.StartPlaybackForMicrophoneTest(); }, "null"},
      {"StopPlaybackForMicrophoneTest", [](Audio_IpcClient& c) { c.StopPlaybackForMicrophoneTest(); }, "null"},
      {"SetAudioMode", [](Audio_IpcClient& c) { c.SetAudioMode(static_cast<Mode>(1)); }, "{\"mode\":1}"},
      {"EnableVtuner", [](Audio_IpcClient& c) { c.EnableVtuner(true); }, "{\"enable\":true}"},
      {"IsVtunerEnabled", [](Audio_IpcClient& c) { c.IsVtunerEnabled(); }, "null"},
      {"EnableAns", [](Audio_IpcClient& c) { c.EnableAns(static_cast<NoiseBlock>(1), static_cast<NoiseBlock>(2)); }, "{\"ansNb\":2,\"tns\":1}"},
      {"IsAnsEnabled", [](Audio_IpcClient& c) { c.IsAnsEnabled(); }, "null"},
      {"EnableAec", [](Audio_IpcClient& c) { c.EnableAec(static_cast<EchoCancellation>(1)); }, "{\"aec\":1}"},
      {"IsAecEnabled", [](Audio_IpcClient& c) { c.IsAecEnabled(); }, "null"},
      {"EnableAgc", [](Audio_IpcClient& c) { c.EnableAgc(true); }, "{\"enable\":true}"},
      {"IsAgcEnabled", [](Audio_IpcClient& c) { c.IsAgcEnabled(); }, "null"},
      {"StartSoundShare", [](Audio_IpcClient& c) { c.StartSoundShare(3); }, "{\"talkId\":3}"},
      {"IsShareSoundSharing", [](Audio_IpcClient& c) { c.IsShareSoundSharing(); }, "null"},
      {"StopSoundShare", [](Audio_IpcClient& c) { c.StopSoundShare(3); }, "{\"talkId\":3}"},
      {"GetAudioOccupancyStatus", [](Audio_IpcClient& c) { c.GetAudioOccupancyStatus(); }, "null"},
      {"GetSystemCallStatus", [](Audio_IpcClient& c) { c.GetSystemCallStatus(); }, "null"},
      {"GetAudioFocusStatus", [](Audio_IpcClient& c) { c.GetAudioFocusStatus(); }, "null"},
      {"SetAudioExclusiveMode", [](Audio_IpcClient& c) { c.SetAudioExclusiveMode(true); }, "{\"enableExclusive\":true}"},
      {"GetAudioExclusiveMode", [](Audio_IpcClient& c) { c.GetAudioExclusiveMode(); }, "null"},
      {"GetCurrentMicrophoneEnergy", [](Audio_IpcClient& c) { c.GetCurrentMicrophoneEnergy(); }, "null"},
      {"GetCurrentSpeakerEnergy", [](Audio_IpcClient& c) { c.GetCurrentSpeakerEnergy(); }, "null"},
      {"GetStats", [](Audio_IpcClient& c) { c.GetStats(3); }, "{\"talkId\":3}"},
      {"SetEnableAutoDump", [](Audio_IpcClient& c) { c.SetEnableAutoDump(true); }, "{\"enable\":true}"},
      {"GetEnableAutoDump", [](Audio_IpcClient& c) { c.GetEnableAutoDump(); }, "null"},
      {"SetEnableVexoDumpToMemory", [](Audio_IpcClient& c) { c.SetEnableVexoDumpToMemory(true); }, "{\"enable\":true}"},
      {"GetEnableVexoDumpToMemory", [](Audio_IpcClient& c) { c.GetEnableVexoDumpToMemory(); }, "null"},
      {"SetMicCaptureMode", [](Audio_IpcClient& c) { c.SetMicCaptureMode(static_cast<MicCaptureType>(1)); }, "{\"type\":1}"},
      {"GetMicCaptureMode", [](Audio_IpcClient& c) { c.GetMicCaptureMode(); }, "null"},
      {"SetCaptureRawMode", [](Audio_IpcClient& c) { c.SetCaptureRawMode(true); }, "{\"enable\":true}"},
      {"GetCaptureRawMode", [](Audio_IpcClient& c) { c.GetCaptureRawMode(); }, "null"},
      {"SetSingleChannelMode", [](Audio_IpcClient& c) { c.SetSingleChannelMode(true); }, "{\"enable\":true}"},
      {"GetSingleChannelMode", [](Audio_IpcClient& c) { c.GetSingleChannelMode(); }, "null"},
      {"RestartCaptureAndPlayout", [](Audio_IpcClient& c) { c.RestartCaptureAndPlayout(); }, "null"},
      {"RestartAudioCapture", [](Audio_IpcClient& c) { c.RestartAudioCapture(); }, "null"},
      {"RestartAudioPlayout", [](Audio_IpcClient& c) { c.RestartAudioPlayout(); }, "null"},
      {"RestartCaptureAndPlayout2", [](Audio_IpcClient& c) { c.RestartCaptureAndPlayout2(); }, "null"},
      {"RestartAudioCapture2", [](Audio_IpcClient& c) { c.RestartAudioCapture2(); }, "null"},
      {"RestartAudioPlayout2", [](Audio_IpcClient& c) { c.RestartAudioPlayout2(); }, "null"},
      {"RestartAudioHardwareCapture", [](Audio_IpcClient& c) { c.RestartAudioHardwareCapture(3, 4, true); }, "{\"id\":4,\"onlyLocalRender\":true,\"talkId\":3}"},
      {"EnableCni", [](Audio_IpcClient& c) { c.EnableCni(true); }, "{\"enable\":true}"},
      {"IsCniEnabled", [](Audio_IpcClient& c) { c.IsCniEnabled(); }, "null"},
      {"MuteSpk", [](Audio_IpcClient& c) { c.MuteSpk(true); }, "{\"mute\":true}"},
      {"IsSpkMuted", [](Audio_IpcClient& c) { c.IsSpkMuted(); }, "null"},
      {"MuteMic", [](Audio_IpcClient& c) { c.MuteMic(true); }, "{\"mute\":true}"},
      {"IsMicMuted", [](Audio_IpcClient& c) { c.IsMicMuted(); }, "null"},
      {"EnableAudioDns", [](Audio_IpcClient& c) { c.EnableAudioDns(true); }, "{\"enable\":true}"},
      {"IsAudioDnsEnabled", [](Audio_IpcClient& c) { c.IsAudioDnsEnabled(); }, "null"},
      {"SetAudioBypass", [](Audio_IpcClient& c) { c.SetAudioBypass(3); }, "{\"bypass\":3}"},
      {"StartAudioRecord", [](Audio_IpcClient& c) { c.StartAudioRecord(3, std::string("t\u00e9")); }, "{\"source\":\"té\",\"talkId\":3}"},
      {"StopAudioRecord", [](Audio_IpcClient& c) { c.StopAudioRecord(3, std::string("t\u00e9")); }, "{\"source\":\"té\",\"talkId\":3}"},
      {"IsPlayingFile", [](Audio_IpcClient& c) { c.IsPlayingFile(); }, "null"},
      {"SetAudioRecvChannel", [](Audio_IpcClient& c) { c.SetAudioRecvChannel(3, std::vector<int>{2, 3}, std::vector<int>{3, 3}); }, "{\"sub\":[2,3],\"talkId\":3,\"unSub\":[3,3]}"},
      {"GetAudioRecvChannel", [](Audio_IpcClient& c) { c.GetAudioRecvChannel(3); }, "{\"talkId\":3}"},
      {"SetAudioSendChannel", [](Audio_IpcClient& c) { c.SetAudioSendChannel(3, static_cast<CodecStreamType>(2), 5); }, "{\"id\":5,\"talkId\":3,\"type\":2}"},
      {"GetAudioSendChannel", [](Audio_IpcClient& c) { c.GetAudioSendChannel(3, static_cast<CodecStreamType>(2)); }, "{\"talkId\":3,\"type\":2}"},
      {"SetAudioStreamVolume", [](Audio_IpcClient& c) { c.SetAudioStreamVolume(3, static_cast<AudioStreamType>(2), 5); }, "{\"talkId\":3,\"type\":2,\"volume\":5}"},
      {"GetAudioStreamVolume", [](Audio_IpcClient& c) { c.GetAudioStreamVolume(3, static_cast<AudioStreamType>(2)); }, "{\"talkId\":3,\"type\":2}"},
      {"UpdateSubRtpStreamList", [](Audio_IpcClient& c) { c.UpdateSubRtpStreamList(3, std::vector<int>{2, 3}, std::vector<int>{3, 3}); }, "{\"sub\":[2,3],\"talkId\":3,\"unSub\":[3,3]}"},
      {"StartAllRtpStreamMix", [](Audio_IpcClient& c) { c.StartAllRtpStreamMix(3, false); }, "{\"mixMic\":false,\"talkId\":3}"},
      {"StopAllRtpStreamMix", [](Audio_IpcClient& c) { c.StopAllRtpStreamMix(3); }, "{\"talkId\":3}"},
      {"EnableRtpStreamMixMic", [](Audio_IpcClient& c) { c.EnableRtpStreamMixMic(3, false); }, "{\"mixMic\":false,\"talkId\":3}"},
      {"SetRtspLocalMicMute", [](Audio_IpcClient& c) { c.SetRtspLocalMicMute(3, false); }, "{\"mute\":false,\"talkId\":3}"},
      {"SetRtspRtpKeepAlive", [](Audio_IpcClient& c) { c.SetRtspRtpKeepAlive(true); }, "{\"keepAlive\":true}"},
      {"SetRtspAudioCodecInfo", [](Audio_IpcClient& c) { c.SetRtspAudioCodecInfo(3, AudioCodec{}); }, "{\"codecInfo\":{\"bandWidth\":0,\"channel\":1,\"fecCodeType\":0,\"name\":\"\",\"packetTime\":0,\"param\":{\"params\":{}},\"payload\":0,\"rtcpFeedbackParam\":{\"params\":{}},\"sampleRate\":0},\"talkId\":3}"},
      {"GetRtspAudioCodecInfo", [](Audio_IpcClient& c) { c.GetRtspAudioCodecInfo(3); }, "{\"talkId\":3}"},
      {"HasMicPermission", [](Audio_IpcClient& c) { c.HasMicPermission(); }, "null"},
      {"DisconnectAudioPlayOut", [](Audio_IpcClient& c) { c.DisconnectAudioPlayOut(3); }, "{\"talkId\":3}"},
      {"ReconnectAudioPlayOut", [](Audio_IpcClient& c) { c.ReconnectAudioPlayOut(3); }, "{\"talkId\":3}"},
      {"DisconnectAudioRecord", [](Audio_IpcClient& c) { c.DisconnectAudioRecord(3); }, "{\"talkId\":3}"},
      {"ReconnectAudioRecord", [](Audio_IpcClient& c) { c.ReconnectAudioRecord(3); }, "{\"talkId\":3}"},
      {"IsAudioRecordDisconnect", [](Audio_IpcClient& c) { c.IsAudioRecordDisconnect(3); }, "{\"talkId\":3}"},
      {"IsAudioPlayOutDisconnect", [](Audio_IpcClient& c) { c.IsAudioPlayOutDisconnect(3); }, "{\"talkId\":3}"},
      {"StartSystemAudioDetection", [](Audio_IpcClient& c) { c.StartSystemAudioDetection(); }, "null"},
      {"StopSystemAudioDetection", [](Audio_IpcClient& c) { c.StopSystemAudioDetection(); }, "null"},
      {"AddFilterUser", [](Audio_IpcClient& c) { c.AddFilterUser(3, 4); }, "{\"talkId\":3,\"userId\":4}"},
      {"RemoveFilterUser", [](Audio_IpcClient& c) { c.RemoveFilterUser(3, 4); }, "{\"talkId\":3,\"userId\":4}"},
      {"SwitchIncentiveUser", [](Audio_IpcClient& c) { c.SwitchIncentiveUser(3, 4); }, "{\"talkId\":3,\"userId\":4}"},
      {"RecvAudioNetData", [](Audio_IpcClient& c) { c.RecvAudioNetData(3, std::vector<uint8_t>{0x80, 0x01}, static_cast<NetStreamType>(3), AudioRtpExtendInfo{5, 6, 7, 8, 0, 9}); }, "{\"data\":[128,1],\"extendInfo\":{\"channelId\":6,\"signalLevel\":9,\"ssrc\":7,\"syncMark\":0,\"timeStamp\":8,\"userId\":5},\"talkId\":3,\"type\":3}"},
      {"SetMediaZrtcEnable", [](Audio_IpcClient& c) { c.SetMediaZrtcEnable(true); }, "{\"enable\":true}"},
      {"GetMediaZrtcEnable", [](Audio_IpcClient& c) { c.GetMediaZrtcEnable(); }, "null"},
      {"SetAudioAecMode", [](Audio_IpcClient& c) { c.SetAudioAecMode(static_cast<AudioAecMode>(1)); }, "{\"mode\":1}"},
      {"GetAudioAecMode", [](Audio_IpcClient& c) { c.GetAudioAecMode(); }, "null"},
      {"SetAudioSourceMode", [](Audio_IpcClient& c) { c.SetAudioSourceMode(static_cast<AudioSourceMode>(1)); }, "{\"mode\":1}"},
      {"GetAudioSourceMode", [](Audio_IpcClient& c) { c.GetAudioSourceMode(); }, "null"},
      {"SetAudioApiMode", [](Audio_IpcClient& c) { c.SetAudioApiMode(static_cast<AudioApiMode>(1)); }, "{\"mode\":1}"},
      {"GetAudioApiMode", [](Audio_IpcClient& c) { c.GetAudioApiMode(); }, "null"},
      {"PostMicFraming", [](Audio_IpcClient& c) { c.PostMicFraming(3, 4, std::vector<int16_t>{-1, 2}); }, "{\"audioData\":[-1,2],\"channels\":3,\"sampleRate\":4}"},
      {"StartAudioMicMergeFraming", [](Audio_IpcClient& c) { c.StartAudioMicMergeFraming(); }, "null"},
      {"StopAudioMicMergeFraming", [](Audio_IpcClient& c) { c.StopAudioMicMergeFraming(); }, "null"},
      {"EnableShareSpkPlay", [](Audio_IpcClient& c) { c.EnableShareSpkPlay(true); }, "{\"enable\":true}"},
      {"EnableNotifyAudioShareData", [](Audio_IpcClient& c) { c.EnableNotifyAudioShareData(true); }, "{\"enable\":true}"},
      {"SetAudioRecordSource", [](Audio_IpcClient& c) { c.SetAudioRecordSource(static_cast<AndroidAudioRecordSource>(1)); }, "{\"source\":1}"},
      {"EnableP2pMultiEncoding", [](Audio_IpcClient& c) { c.EnableP2pMultiEncoding(3, false); }, "{\"enable\":false,\"talkId\":3}"},
      {"CreateEncoder", [](Audio_IpcClient& c) { c.CreateEncoder(3, static_cast<CodecStreamType>(2), 5); }, "{\"channelId\":5,\"talkId\":3,\"type\":2}"},
      {"GetCurrentShareEnergy", [](Audio_IpcClient& c) { c.GetCurrentShareEnergy(); }, "null"},
  };
  // The fixed size makes a row that is dropped by accident fail here, since the loop below would
  // simply run shorter. It has to be changed together with the table.
  ASSERT_EQ(rows.size(), 112u);
  // These rows call operations of the first table again with other values, for instance an empty
  // list, which must be sent as [] and not left out.
  const std::vector<GoldenBody> edges{
      {"StartPlayFile", [](Audio_IpcClient& c) { c.StartPlayFile("/ring.wav", true); },
       R"({"file":"/ring.wav","isLoop":true})"},
      {"RestartAudioHardwareCapture", [](Audio_IpcClient& c) { c.RestartAudioHardwareCapture(5, 2, false); },
       R"({"id":2,"onlyLocalRender":false,"talkId":5})"},
      {"SetAudioRecvChannel", [](Audio_IpcClient& c) { c.SetAudioRecvChannel(2, {1, 3}, {}); },
       R"({"sub":[1,3],"talkId":2,"unSub":[]})"},
      {"CreateEncoder", [](Audio_IpcClient& c) { c.CreateEncoder(1, static_cast<CodecStreamType>(2), 7); },
       R"({"channelId":7,"talkId":1,"type":2})"},
      {"StartAudioRecord", [](Audio_IpcClient& c) { c.StartAudioRecord(1, "mic"); }, R"({"source":"mic","talkId":1})"},
      {"RecvAudioNetData",
       [](Audio_IpcClient& c) { c.RecvAudioNetData(4, {0x80, 0x01}, NetStreamType::Rtcp, {5, 6, 7, 8, 0, 9}); },
       R"({"data":[128,1],"extendInfo":{"channelId":6,"signalLevel":9,"ssrc":7,"syncMark":0,"timeStamp":8,"userId":5},"talkId":4,"type":1})"},
      {"PostMicFraming", [](Audio_IpcClient& c) { c.PostMicFraming(1, 16000, {-1, 2}); },
       R"({"audioData":[-1,2],"channels":1,"sampleRate":16000})"},
      {"SetRtspAudioCodecInfo",
       [](Audio_IpcClient& c) {
         // The parameters are given as b and then a, but the expected body lists a first. The map
         // orders them by key whatever the order they were added in.
         AudioCodec codec;
         codec.name = "opus";
         codec.param.params = {{"b", "2"}, {"a", "1"}};
         c.SetRtspAudioCodecInfo(3, codec);
       },
       R"({"codecInfo":{"bandWidth":0,"channel":1,"fecCodeType":0,"name":"opus","packetTime":0,"param":{"params":{"a":"1","b":"2"}},"payload":0,"rtcpFeedbackParam":{"params":{}},"sampleRate":0},"talkId":3})"},
  };
  Audio_IpcClient client("");
  // Replies that are no JSON at all change nothing for the operations without a result.
  std::vector<std::string> sent;
  for (const auto* table : {&rows, &edges}) {
    for (const auto& row : *table) {
      const std::string path = kPrefix + row.operation;
      // The edge rows use paths that have already been requested, so what counts is the growth of
      // the list and not its size.
      const std::size_t before = peer.Requests(path).size();
      // The reply 5 is valid JSON but not the shape that many of these operations return. None of
      // the calls may throw on it, as an exception would end the test here.
      ASSERT_TRUE(peer.SetReply(path, "5"));
      row.call(client);
      // One request more than before is asked for, and the following assertion refuses a second
      // one, so a request that is sent twice fails as well as a missing one.
      const auto bodies = peer.Requests(path, before + 1);
      ASSERT_EQ(bodies.size(), before + 1) << row.operation;
      EXPECT_EQ(bodies.back(), row.body) << row.operation;
    }
  }
  // Text that is not UTF-8 throws before anything is sent.
  const std::size_t before = peer.Requests(kPrefix + "StartPlayFile").size();
  // The byte c3 opens a two-byte sequence that never continues, and ff cannot occur in UTF-8 at
  // all. The JSON library refuses both while it writes the body, so the exception comes from
  // building the request.
  EXPECT_THROW(client.StartPlayFile("\xc3", false), nlohmann::json::type_error);
  EXPECT_THROW(client.StopAudioRecord(1, "\xff"), nlohmann::json::type_error);
  // StopPlayFile goes through after the two refused calls, which shows that the client still
  // works. It returns no result, so the empty reply is accepted.
  ASSERT_TRUE(peer.SetReply(kPrefix + "StopPlayFile", ""));
  client.StopPlayFile();
  // The count is read once a later request has made its way to the peer, so a StartPlayFile that
  // had been sent after all would show up here.
  EXPECT_EQ(peer.Requests(kPrefix + "StartPlayFile").size(), before);
}

// The packet body as the client writes it, straight from the arguments,
// against the dump of the document built from the same arguments; nlohmann's
// parser reads it back as that document.
TEST(AudioIpcBodyText, PacketBodiesMatchTheDocumentForEdgeInputs) {
  namespace ipc = marl::app_communication::ipc;
  // If one of these types lost its direct writer, its body could come from the document itself,
  // and the comparison below would then compare the document with its own dump and prove nothing.
  static_assert(ipc::HasWriteText<AudioRtpExtendInfo>::value && ipc::HasWriteText<std::vector<uint8_t>>::value,
                "the packet body is written without a document");
  std::vector<uint8_t> every;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  // The vector holds each byte value once, so numbers of one, two and three digits are all
  // written.
  for (int b = 0; b < 256; ++b) every.push_back(static_cast<uint8_t>(b));
  const std::vector<uint8_t> longPacket(65536, 0xFF);
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // The rows cover an empty packet, one with each byte value and one of 65536 bytes. The fourth
  // member of the side data is the time stamp, which has 64 bits and gets its own limits. The type
  // -7 shows that a negative enumeration value is written as a number.
  const struct {
    int talkId;
    std::vector<uint8_t> data;
    NetStreamType type;
    AudioRtpExtendInfo info;
  } rows[] = {
      {0, {}, NetStreamType::Rtp, {}},
      {-1, every, NetStreamType::Rtcp, {kMin, kMax, -1, std::numeric_limits<int64_t>::min(), kMin, kMax}},
      {kMax, longPacket, static_cast<NetStreamType>(-7), {kMax, kMin, 0, std::numeric_limits<int64_t>::max(), 1, -1}},
  };
  for (const auto& row : rows) {
    // The named arguments are put into a tuple once and handed to both writers, so a difference
    // between the two texts cannot come from different input.
    const auto args = std::make_tuple(ipc::Named("talkId", row.talkId), ipc::Named("data", row.data),
                                      ipc::Named("type", row.type), ipc::Named("extendInfo", row.info));
    const nlohmann::json document = std::apply([](const auto&... a) { return ipc::Body(a...); }, args);
    const std::string text = std::apply([](const auto&... a) { return ipc::BodyText(a...); }, args);
    // Equal text also covers the order of the names and the spacing, which the parsed comparison
    // after it would accept in any form. The parse shows that the text is valid JSON with the same
    // values.
    EXPECT_EQ(text, marl::serialize::ToJsonString(document)) << "packet of " << row.data.size();
    EXPECT_EQ(nlohmann::json::parse(text), document) << "packet of " << row.data.size();
    // The side data alone, as a member of its own.
    const auto info = ipc::Named("extendInfo", row.info);
    // With a single argument the body is still an object with one member, so the side data is
    // written inside extendInfo and not as the outermost value.
    EXPECT_EQ(ipc::BodyText(info), marl::serialize::ToJsonString(ipc::Body(info)));
  }
}

TEST_F(AudioIpcClientTest, RepliesAreReadIntoResultsThatStartAtTheirDefaults) {
  Audio_IpcClient client("");
  // ASSERT_TRUE returns from the function it stands in, here the lambda, which therefore has to
  // return void. If it fails the test is marked as failed but goes on with the next line.
  auto reply = [&](const char* operation, const std::string& text) {
    ASSERT_TRUE(peer.SetReply(kPrefix + operation, text));
  };
  // The replies true and false are both tried, since a result that ignored the reply and kept its
  // default would pass one of the two.
  reply("IsAudioDnsEnabled", "true");
  EXPECT_TRUE(client.IsAudioDnsEnabled());
  reply("IsAudioDnsEnabled", "false");
  EXPECT_FALSE(client.IsAudioDnsEnabled());
  reply("GetMicVolume", "77");
  EXPECT_EQ(client.GetMicVolume(), 77);
  reply("GetMicCaptureMode", "1");
  EXPECT_EQ(client.GetMicCaptureMode(), MicCaptureNoDevice);
  reply("GetAudioAecMode", "2");
  EXPECT_EQ(static_cast<int>(client.GetAudioAecMode()), 2);
  reply("IsAecEnabled", "2");
  EXPECT_EQ(client.IsAecEnabled(), EchoCancellation::Level2);
  // The first text is a real list. The others are an object, null and a number, and they give an
  // empty list and no exception.
  for (const char* text : {"[4,7]", "{}", "null", "3"}) {
    reply("GetSpeakerIds", text);
    reply("GetAudioRecvChannel", text);
    const std::vector<int> expected = std::string(text) == "[4,7]" ? std::vector<int>{4, 7} : std::vector<int>{};
    EXPECT_EQ(client.GetSpeakerIds(1), expected) << text;
    EXPECT_EQ(client.GetAudioRecvChannel(1), expected) << text;
  }
  // Just one of the two members is in the reply. The other keeps its default of 0.
  reply("IsAnsEnabled", R"({"tns":2})");
  auto ans = client.IsAnsEnabled();
  EXPECT_EQ(ans.tns, 2);
  EXPECT_EQ(ans.ansNb, 0);
  // An array where an object is expected leaves both members at their defaults. The tns of 2 from
  // the reply before must not survive, so the result is built anew for each call.
  reply("IsAnsEnabled", "[]");
  ans = client.IsAnsEnabled();
  EXPECT_EQ(ans.tns, 0);
  EXPECT_EQ(ans.ansNb, 0);

  // The codec defaults to -1, not 0, so a missing codec can be told from one with number 0.
  reply("GetStats", "{}");
  auto stats = client.GetStats(1);
  EXPECT_EQ(stats.send.codec, -1);
  EXPECT_EQ(stats.receive.codec, -1);
  // A reply may carry one half of the statistics. The members it names are filled in, the codec
  // missing from send stays at -1, and receive remains at its defaults.
  reply("GetStats", R"({"send":{"valid":true,"bitrate":64}})");
  stats = client.GetStats(1);
  EXPECT_TRUE(stats.send.valid);
  EXPECT_EQ(stats.send.bitrate, 64);
  EXPECT_EQ(stats.send.codec, -1);
  EXPECT_FALSE(stats.receive.valid);
  EXPECT_EQ(stats.receive.codec, -1);
  EXPECT_EQ(stats.statisticsValue, 0);
  // The numbers differ from member to member, so a value read under the wrong name is noticed, for
  // example delay 5 against mos 6. Only codec and delay share a value.
  reply("GetStats",
        R"({"receive":{"codec":5,"sampleRate":1,"lossRate":2,"totalLostPackets":3,"jitter":4,"delay":5,"mos":6},"statisticsValue":9})");
  stats = client.GetStats(1);
  EXPECT_EQ(stats.receive.codec, 5);
  EXPECT_EQ(stats.receive.mos, 6);
  EXPECT_EQ(stats.receive.delay, 5);
  EXPECT_EQ(stats.statisticsValue, 9);

  // The channel count starts at 1 while the payload starts at 0, so an empty reply still describes
  // a codec with one channel.
  reply("GetRtspAudioCodecInfo", "{}");
  auto codec = client.GetRtspAudioCodecInfo(1);
  EXPECT_EQ(codec.channel, 1);
  EXPECT_EQ(codec.payload, 0);
  reply("GetRtspAudioCodecInfo", R"({"name":"PCMU","param":{"params":{"a":"b"}}})");
  codec = client.GetRtspAudioCodecInfo(1);
  EXPECT_EQ(codec.name, "PCMU");
  EXPECT_EQ(codec.param.params, (std::map<std::string, std::string>{{"a", "b"}}));
  EXPECT_EQ(codec.channel, 1);
  EXPECT_TRUE(codec.rtcpFeedbackParam.params.empty());
  // The channel is 2 here, unlike its default of 1, which shows that the reply overrides the
  // default. The value of nack is an empty string, and the entry has to be kept nevertheless.
  reply("GetRtspAudioCodecInfo",
        R"({"name":"opus","payload":111,"bandWidth":1,"sampleRate":48000,"packetTime":20,"channel":2,"rtcpFeedbackParam":{"params":{"nack":""}},"fecCodeType":3})");
  codec = client.GetRtspAudioCodecInfo(1);
  EXPECT_EQ(codec.payload, 111);
  EXPECT_EQ(codec.sampleRate, 48000);
  EXPECT_EQ(codec.channel, 2);
  EXPECT_EQ(codec.fecCodeType, 3);
  EXPECT_EQ(codec.rtcpFeedbackParam.params, (std::map<std::string, std::string>{{"nack", ""}}));

  // An empty reply is the parser's error for a value, nothing for a void operation.
  reply("IsMicAvailable", "");
  // A value of the wrong shape falls back to the default, as in the list cases above, but a text
  // that is no JSON document at all reaches the caller as an exception.
  EXPECT_THROW(client.IsMicAvailable(), nlohmann::json::parse_error);
  reply("StopSystemAudioDetection", "");
  EXPECT_NO_THROW(client.StopSystemAudioDetection());
}

TEST_F(AudioIpcClientTest, NotificationsReachObserversOfTheBoundSetsAndAreTraced) {
  LogCapture log;
  auto client = std::make_unique<Audio_IpcClient>("");
  // Both subscriptions must have arrived at the peer before the first notification is published,
  // because one sent earlier would have no receiver and the lists below would not match.
  ASSERT_TRUE(peer.WaitForLine("subscribed " + kPrefix + "GetSignals"));
  ASSERT_TRUE(peer.WaitForLine("subscribed " + kPrefix + "GetDataSignals"));
  // The observer is added before the set is bound to the client, so there is no moment at which
  // the set takes notifications without anyone recording them.
  auto signals = std::make_shared<AudioSignals>();
  auto observer = std::make_shared<TextObserver>();
  AudioSignalsRegister_AddObserver(*signals, observer);
  client->SetSignals(signals);

  // A text as it is published and the line the observer should record for it. An empty call means
  // that nothing may reach the observer.
  struct Case {
    std::string text;
    std::string call;
  };
  const std::string S = kPrefix + "GetSignals";
  // Missing members are delivered with defaults, such as 0, false or an empty text, and a member
  // of the wrong type is treated the same way: "yes" for a bool gives false. The time stamp
  // 4294967296 is 2 to the power of 32 and would become 0 if it were cut to 32 bits.
  const std::vector<Case> cases{
      {R"({"signal":"onEvent","data":{"talkId":1,"event":2}})", "onEvent 1 2"},
      {R"({"signal":"onEvent","data":{}})", "onEvent 0 0"},
      {R"({"signal":"onIncentiveId","data":{"talkId":1,"incentiveId":9}})", "onIncentiveId 1 9"},
      {R"({"signal":"onSpeakerIds","data":{"talkId":5,"speakerIds":[1,2,3]}})", "onSpeakerIds 5 '[1;2;3;]'"},
      {R"({"signal":"onSpeakerIds","data":{"talkId":5,"speakerIds":4}})", "onSpeakerIds 5 '[]'"},
      {R"({"signal":"onMicDeviceOpenFailed","data":{"devId":"m"}})", "onMicDeviceOpenFailed 'm'"},
      {R"({"signal":"onSpkDeviceOpenFailed","data":{"devId":"s"}})", "onSpkDeviceOpenFailed 's'"},
      {R"({"signal":"onMicDeviceError","data":{"devId":"e"}})", "onMicDeviceError 'e'"},
      {R"({"signal":"onSpkDeviceError","data":{"devId":"f"}})", "onSpkDeviceError 'f'"},
      {R"({"signal":"onMicrophoneNormal","data":{}})", "onMicrophoneNormal"},
      {R"({"signal":"onSpeakerNormal","data":null})", "onSpeakerNormal"},
      {R"({"signal":"onMuteDetection","data":1})", "onMuteDetection"},
      {R"({"signal":"onVexoSwitchToRns","data":{"size":4,"timeStamp":4294967296}})", "onVexoSwitchToRns 4 4294967296"},
      {R"({"signal":"onAudioOccupied","data":{"occupier":1}})", "onAudioOccupied 1"},
      {R"({"signal":"onDecoderVolumeChange","data":{"talkId":2,"volume":30}})", "onDecoderVolumeChange 2 30"},
      {R"({"signal":"onSetRecvChannelFailed","data":{"talkId":6}})", "onSetRecvChannelFailed 6"},
      {R"({"signal":"onNoMicPermission","data":{}})", "onNoMicPermission"},
      {R"({"signal":"onSpkMute","data":{"mute":true}})", "onSpkMute true"},
      {R"({"signal":"onRenderDeviceSetDone","data":{}})", "onRenderDeviceSetDone"},
      {R"({"signal":"onAudioRecordConnectStatusChanged","data":{"talkId":2,"connect":true}})",
       "onAudioRecordConnectStatusChanged 2 true"},
      {R"({"signal":"onAudioPlayOutConnectStatusChanged","data":{"talkId":3,"connect":true}})",
       "onAudioPlayOutConnectStatusChanged 3 true"},
      {R"({"signal":"onNotifyWhetherStartSoundShare","data":{}})", "onNotifyWhetherStartSoundShare"},
      {R"({"signal":"onOutputDeviceVolumeTooLow","data":{"volume":3}})", "onOutputDeviceVolumeTooLow '' 3"},
      {R"({"signal":"onMicDeviceVolume","data":{"volume":8}})", "onMicDeviceVolume 8"},
      {R"({"signal":"onAudioFocusStatus","data":{"status":true}})", "onAudioFocusStatus true"},
      {R"({"signal":"onDirectionUpdate","data":{"talkId":1,"direction":3}})", "onDirectionUpdate 1 3"},
      {R"({"signal":"onMute","data":{"mute":true}})", "onMute true"},
      {R"({"signal":"onMute","data":{}})", "onMute false"},
      // Dropped quietly: no data, unknown names, members the table does not feed.
      {R"({"signal":"onMicrophoneNormal"})", ""},
      {R"({"signal":"onReserved24","data":{}})", ""},
      {R"({"signal":"onCurrentActualUsedMicrophoneChanged","data":{"microphone":"x"}})", ""},
      // Hostile texts end at the delivery; the next one is delivered.
      {"{not json", ""},
      {"[1,2]", ""},
      {R"({"signal":5,"data":{}})", ""},
      {R"({"signal":"onSpkMute","data":{"mute":"yes"}})", "onSpkMute false"},
      {R"({"signal":"onMicDeviceError","data":{"devId":")" + std::string(1 << 20, 'x') + R"("}})",
       "onMicDeviceError <1048576 characters>"},
      {R"({"signal":"onMicDeviceOpenFailed","data":{"devId":")" + std::string(189, 'a') + "\xe2\x82\xac" + R"(bc"}})",
       "onMicDeviceOpenFailed '" + std::string(189, 'a') + "\xe2\x82\xac" + "bc'"},
  };
  // The expected lines are gathered in the order of publishing. The cases with an empty call are
  // left out, so an unwanted delivery makes the list too long or shifts it.
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    ASSERT_TRUE(peer.Publish(S, c.text));
    if (!c.call.empty()) expected.push_back(c.call);
  }
  // The data set's subscription feeds nothing while no data set is bound.
  ASSERT_TRUE(peer.Publish(kPrefix + "GetDataSignals",
                           R"({"signal":"onAudioRecordConnectStatusChanged","data":{"talkId":7,"connect":true}})"));
  // Notifications of one subscription are handled in order: once the hostile
  // text behind it is dropped, the unbound one has been handled too (and
  // cannot reach the data set bound below).
  ASSERT_TRUE(peer.Publish(kPrefix + "GetDataSignals", "{not json"));
  ASSERT_TRUE(log.WaitFor("notification of path:[" + kPrefix + "GetDataSignals] dropped"));
  // Delivery runs in other threads than the test, so the number of calls is polled first. The
  // comparison after it then checks content and order.
  ASSERT_TRUE(WaitUntil([&] { return observer->Calls().size() == expected.size(); }));
  EXPECT_EQ(observer->Calls(), expected);
  // onMute is published twice, with a value and with empty data, but just one of the two has this
  // text in its trace.
  EXPECT_EQ(log.Count({"[marl.app_communication.signal.trace]", S + "/onMute={\"mute\":true}"}), 1);
  EXPECT_EQ(log.Count({S + "/onMicrophoneNormal={}"}), 1);
  // Data that is present but null is traced and delivered, while the notification without a data
  // member among the cases above is dropped.
  EXPECT_EQ(log.Count({S + "/onSpeakerNormal=null"}), 1);
  // 200 characters kept, the three-byte one among them whole.
  const std::string cut = "{\"devId\":\"" + std::string(189, 'a') + "\xe2\x82\xac" + "...";
  EXPECT_EQ(log.Count({S + "/onMicDeviceOpenFailed=" + cut}), 1) << log.All();
  // The cases hold several malformed texts for this path, but a single line about a dropped
  // notification is expected in the log.
  EXPECT_EQ(log.Count({"[marl.app_communication]", "notification of path:[" + S + "] dropped"}), 1);
  // A trace line has a slash and the signal's name behind the path, while the line about the
  // dropped text has a closing bracket there. This count therefore looks at traces alone, and none
  // may exist while no data set is bound.
  EXPECT_EQ(log.Count({kPrefix + "GetDataSignals/"}), 0);

  // Bound, the data subscription feeds the data set's own member.
  auto data = std::make_shared<AudioDataSignals>();
  // The observers run on the callback executor and append to the same vector, so the appends and
  // the polling share this mutex.
  std::mutex mutex;
  std::vector<std::string> dataCalls;
  auto record = data->onAudioRecordConnectStatusChanged.Connect(
      [&](int talkId, bool connect) {
        std::lock_guard<std::mutex> lock(mutex);
        dataCalls.push_back("record " + std::to_string(talkId) + (connect ? " true" : " false"));
      },
      marl::base::threading::Fiber::GetCallbackExecutor(), "test.record");
  auto playOut = data->onAudioPlayOutConnectStatusChanged.Connect(
      [&](int talkId, bool connect) {
        std::lock_guard<std::mutex> lock(mutex);
        dataCalls.push_back("playout " + std::to_string(talkId) + (connect ? " true" : " false"));
      },
      marl::base::threading::Fiber::GetCallbackExecutor(), "test.playout");
  client->SetDataSignals(data);
  ASSERT_TRUE(peer.Publish(kPrefix + "GetDataSignals",
                           R"({"signal":"onAudioRecordConnectStatusChanged","data":{"talkId":7,"connect":true}})"));
  // The connect member is left out here and has to arrive as false, which gives the line playout 8
  // false.
  ASSERT_TRUE(peer.Publish(kPrefix + "GetDataSignals",
                           R"({"signal":"onAudioPlayOutConnectStatusChanged","data":{"talkId":8}})"));
  // This signal belongs to the audio set. On the data path it must add nothing to the data calls,
  // and the observer's count checked below shows that it does not cross over either.
  ASSERT_TRUE(peer.Publish(kPrefix + "GetDataSignals", R"({"signal":"onMute","data":{"mute":true}})"));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return dataCalls.size() == 2;
  }));
  EXPECT_EQ(dataCalls, (std::vector<std::string>{"record 7 true", "playout 8 false"}));
  // The notification was published with talkId first, but the trace shows connect first. The trace
  // is written from the parsed document, whose names are sorted, and not from the received text.
  EXPECT_EQ(log.Count({kPrefix + "GetDataSignals/onAudioRecordConnectStatusChanged={\"connect\":true,\"talkId\":7}"}),
            1);
  EXPECT_EQ(observer->Calls().size(), expected.size());  // the audio set heard none of it

  // Destroying the client ends both subscriptions; the peer sees them go.
  client.reset();
  EXPECT_TRUE(peer.WaitForLine("unsubscribed " + kPrefix + "GetSignals"));
  EXPECT_TRUE(peer.WaitForLine("unsubscribed " + kPrefix + "GetDataSignals"));
  // The observer is removed by itself, without naming the set it was added to.
  AudioSignalsRegister_RemoveObserver(observer);
}

TEST_F(AudioIpcClientTest, WithoutTheModuleConstructionIsQuietAndRequestsThrow) {
  // The module registry is emptied before the client is made, so the client finds no communication
  // module to subscribe or to send with.
  marl::base::module::ModuleManager::GetInstance()->Clear();
  LogCapture log;
  {
    Audio_IpcClient client("");
    try {
      // The missing module is noticed by the request and not by the constructor. Its code 902001
      // differs from the 902006 with which AudioImplRpc refuses an operation.
      client.IsMicAvailable();
      ADD_FAILURE() << "no exception";
    } catch (const marl::base::exception::MarlException& e) {
      EXPECT_EQ(e.Code(), 902001);
    }
  }
  // The client has left its scope by now, so its destructor has to be quiet too. The search text
  // ends before the closing bracket and so matches the trace category as well as the plain one.
  EXPECT_EQ(log.Count({"[marl.app_communication"}), 0);
  EXPECT_EQ(peer.CountLines("subscribed " + kPrefix + "GetSignals"), 0);
}

TEST_F(AudioIpcClientTest, PublishStormDuringConstructionAndRebindingIsSafe) {
  std::atomic<bool> stop{false};
  // The thread publishes without pause, so notifications can arrive while a client is being built,
  // given a new set or destroyed. The result of a publish is ignored, as the storm serves as load
  // and not as a check.
  std::thread storm([&] {
    while (!stop) peer.Publish(kPrefix + "GetSignals", R"({"signal":"onMute","data":{"mute":true}})", std::chrono::seconds(1));
  });
  // Ten clients are made one after the other, and each is given ten sets. Nobody but the client
  // keeps a set, so each rebinding may drop the previous one while a notification is on its way to
  // it.
  for (int round = 0; round < 10; ++round) {
    Audio_IpcClient client("");
    for (int i = 0; i < 10; ++i) client.SetSignals(std::make_shared<AudioSignals>());
  }
  // The flag must be set before the join, or the thread would go on publishing and the join would
  // never return. No assertion that leaves the test may stand between the start of the thread and
  // the join, because destroying a running std::thread ends the process.
  stop = true;
  storm.join();
  EXPECT_TRUE(peer.WaitForLine("unsubscribed " + kPrefix + "GetSignals", 10));
}

TEST_F(AudioIpcClientTest, TheRemoteVariantOfTheAudioModuleHandsTheOtherModulesEventsToItsObservers) {
  // Creating the module is enough to subscribe. The test makes no client of its own and waits for
  // the peer to see the subscription before it publishes.
  auto module = std::make_shared<marl::business::talk::media::audio::AudioImplRpc>();
  ASSERT_TRUE(peer.WaitForLine("subscribed " + kPrefix + "GetSignals"));
  auto observer = std::make_shared<TextObserver>();
  // The observer is added to the module's own set. An event that reaches it shows that the module
  // has bound this same set to its subscription.
  AudioSignalsRegister_AddObserver(module->GetSignals(), observer);
  ASSERT_TRUE(peer.Publish(kPrefix + "GetSignals", R"({"signal":"onMute","data":{"mute":true}})"));
  ASSERT_TRUE(WaitUntil([&] { return observer->Calls().size() == 1; }));
  // The single line shows that the event was passed on once and with its value.
  EXPECT_EQ(observer->Calls(), (std::vector<std::string>{"onMute true"}));
  // It binds no data set: data notifications are dropped.
  EXPECT_THROW(module->GetDataSignals(), marl::base::exception::MarlException);
  AudioSignalsRegister_RemoveObserver(observer);
  // The data subscription existed although no data set was bound to it, so dropping the module has
  // to end both.
  module.reset();
  EXPECT_TRUE(peer.WaitForLine("unsubscribed " + kPrefix + "GetSignals"));
  EXPECT_TRUE(peer.WaitForLine("unsubscribed " + kPrefix + "GetDataSignals"));
}

}  // namespace
