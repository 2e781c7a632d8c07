// Registration of the audio module's observers: deliveries, removal, expired
// observers and the synchronous data members.
#include "marl/audio/audio_observer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/threading/fiber.h"

namespace {

using namespace marl::audio;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;

// Call record shared between the threads that deliver events and the test that polls it; the mutex
// guards the list on both sides.
class Calls {
 public:
  void Add(std::string call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
  }
  // Returns a copy made under the lock, so the test can search or sort it while deliveries go on.
  std::vector<std::string> Get() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  // Goes through Get() and so takes the mutex; calling it with m_mutex already held would
  // deadlock, as std::mutex is not recursive.
  std::size_t Size() { return Get().size(); }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

// Turns the operation's name into the recorded text, so a signal connected to the wrong operation
// shows up under the wrong name. It needs a member called calls in the class that uses it.
#define RECORD(name) calls.Add(#name)
// Adds one entry for each call it gets. onEvent, onSpeakerIds and onMicDeviceOpenFailed also keep
// an argument, which lets a test see that values arrive unchanged: talk 3 with Event::CodecDead
// becomes "onEvent 3 2".
class RecordingObserver : public AudioObserver {
 public:
  void onEvent(int t, Event e) override { calls.Add("onEvent " + std::to_string(t) + " " + std::to_string(int(e))); }
  void onIncentiveId(int, int) override { RECORD(onIncentiveId); }
  void onSpeakerIds(int, const std::vector<int>& ids) override { calls.Add("onSpeakerIds " + std::to_string(ids.size())); }
  void onMicDeviceOpenFailed(const std::string& id) override { calls.Add("onMicDeviceOpenFailed " + id); }
  void onSpkDeviceOpenFailed(const std::string&) override { RECORD(onSpkDeviceOpenFailed); }
  void onMicDeviceError(const std::string&) override { RECORD(onMicDeviceError); }
  void onSpkDeviceError(const std::string&) override { RECORD(onSpkDeviceError); }
  void onMicrophoneNormal() override { RECORD(onMicrophoneNormal); }
  void onSpeakerNormal() override { RECORD(onSpeakerNormal); }
  void onMuteDetection() override { RECORD(onMuteDetection); }
  void onVexoSwitchToRns(int, long long) override { RECORD(onVexoSwitchToRns); }
  void onAudioOccupied(AudioOccupancy) override { RECORD(onAudioOccupied); }
  void onDecoderVolumeChange(int, int) override { RECORD(onDecoderVolumeChange); }
  void onSetRecvChannelFailed(int) override { RECORD(onSetRecvChannelFailed); }
  void onNoMicPermission() override { RECORD(onNoMicPermission); }
  void onSpkMute(bool) override { RECORD(onSpkMute); }
  void onRenderDeviceSetDone() override { RECORD(onRenderDeviceSetDone); }
  void onAudioRecordConnectStatusChanged(int, bool) override { RECORD(onAudioRecordConnectStatusChanged); }
  void onAudioPlayOutConnectStatusChanged(int, bool) override { RECORD(onAudioPlayOutConnectStatusChanged); }
  void onNotifyWhetherStartSoundShare() override { RECORD(onNotifyWhetherStartSoundShare); }
  void onOutputDeviceVolumeTooLow(const std::string&, int) override { RECORD(onOutputDeviceVolumeTooLow); }
  void onMicDeviceVolume(int) override { RECORD(onMicDeviceVolume); }
  void onAudioFocusStatus(bool) override { RECORD(onAudioFocusStatus); }
  void onDirectionUpdate(int, MediaDirection) override { RECORD(onDirectionUpdate); }
  void onMute(bool) override { RECORD(onMute); }
  Calls calls;
};

// Counterpart for the data signals. Besides the call names it notes which objects and which thread
// the send callback saw, and it can be told to throw from the microphone callback.
class RecordingDataObserver : public AudioDataObserver {
 public:
  void onRecvData(int, int, long long, const std::vector<uint8_t>&) override { RECORD(onRecvData); }
  void onRecvSignal(int, const std::vector<uint8_t>&) override { RECORD(onRecvSignal); }
  void onAudioRecordConnectStatusChanged(int, bool) override { RECORD(onAudioRecordConnectStatusChanged); }
  void onAudioPlayOutConnectStatusChanged(int, bool) override { RECORD(onAudioPlayOutConnectStatusChanged); }
  void onSendAudioNetData(int, const std::vector<uint8_t>& packet, NetStreamType,
                          const AudioRtpExtendInfo& info) override {
    // Keeps the addresses and not the contents: the test compares them with its own objects to
    // show that nothing was copied on the way.
    packetSeen = &packet;
    infoSeen = &info;
    // The test must set emitter before it emits. A default thread id equals that of no running
    // thread, so the flag would otherwise come out true whatever thread made the call.
    onCallbackThread = std::this_thread::get_id() != emitter;
    RECORD(onSendAudioNetData);
  }
  void onSpkData(int, int, const std::vector<int16_t>&) override { RECORD(onSpkData); }
  void onMiniTelData(int, int, const std::vector<int16_t>&) override { RECORD(onMiniTelData); }
  void onAudioShareData(int, int, const std::vector<int16_t>&) override { RECORD(onAudioShareData); }
  void onRecordData(const RecordDataInfo&) override { RECORD(onRecordData); }
  void onMicData(int, int, const std::vector<int16_t>&) override {
    RECORD(onMicData);
    // Throws after recording, so the call itself still counts as delivered.
    if (throwOnMic) throw std::runtime_error("mic observer failed");
  }
  void onRtspAudioStream(const RtspAudioInfo&, NetStreamType) override { RECORD(onRtspAudioStream); }
  Calls calls;
  // The fields from here on have no lock. The test sets its inputs before an emission and reads
  // the results after the synchronous emission has returned, so the two threads do not touch them
  // at once.
  const void* packetSeen = nullptr;
  const void* infoSeen = nullptr;
  std::thread::id emitter;
  bool onCallbackThread = false;
  bool throwOnMic = false;
};
#undef RECORD

// Fires the 28 signals once. 25 of them have an operation in RecordingObserver, so one
// registration yields 25 entries; tests that count entries depend on this number and must change
// with the list.
void EmitAll(AudioSignals& s) {
  s.onEvent(3, Event::CodecDead);
  s.onIncentiveId(1, 2);
  s.onSpeakerIds(1, std::vector<int>{4, 5});
  s.onMicDeviceOpenFailed(std::string("mic-7"));
  s.onSpkDeviceOpenFailed(std::string("x"));
  s.onMicDeviceError(std::string("x"));
  s.onSpkDeviceError(std::string("x"));
  s.onMicrophoneNormal();
  s.onSpeakerNormal();
  s.onMuteDetection();
  s.onVexoSwitchToRns(1, 2LL);
  s.onAudioOccupied(AudioFree);
  s.onDecoderVolumeChange(1, 2);
  s.onSetRecvChannelFailed(1);
  s.onNoMicPermission();
  s.onSpkMute(true);
  s.onRenderDeviceSetDone();
  s.onAudioRecordConnectStatusChanged(1, true);
  s.onAudioPlayOutConnectStatusChanged(1, true);
  s.onNotifyWhetherStartSoundShare();
  s.onOutputDeviceVolumeTooLow(std::string("x"), 3);
  s.onMicDeviceVolume(4);
  s.onAudioFocusStatus(true);
  // This signal and the next two have no operation in the recorder: they are emitted but add
  // nothing to the expected counts.
  s.onReserved24();
  s.onReserved25();
  s.onCurrentActualUsedMicrophoneChanged(std::string("x"));
  s.onDirectionUpdate(1, MediaDirection::Inactive);
  s.onMute(false);
}

// Fires the eleven data signals once. Nine wait for their observers; the two connect-status
// signals do not, so their calls may still be pending when this returns.
void EmitAllData(AudioDataSignals& s) {
  const std::vector<uint8_t> bytes{1, 2};
  const std::vector<int16_t> samples{1, 2};
  s.onRecvData(1, 2, 3LL, bytes);
  s.onRecvSignal(1, bytes);
  s.onAudioRecordConnectStatusChanged(1, true);
  s.onAudioPlayOutConnectStatusChanged(1, false);
  s.onSendAudioNetData(1, bytes, NetStreamType{}, AudioRtpExtendInfo{});
  s.onSpkData(1, 2, samples);
  s.onMiniTelData(1, 2, samples);
  s.onAudioShareData(1, 2, samples);
  s.onRecordData(RecordDataInfo{});
  s.onMicData(1, 2, samples);
  s.onRtspAudioStream(RtspAudioInfo{}, NetStreamType{});
}

// Checks the whole path from signal to operation for two observers, then that removal takes effect
// for one without touching the other.
TEST(AudioObserverRegistration, EveryRowReachesItsOperationAndRemovalEndsThem) {
  AudioSignals signals;
  auto observer = std::make_shared<RecordingObserver>();
  auto other = std::make_shared<RecordingObserver>();
  AudioSignalsRegister_AddObserver(signals, observer);
  AudioSignalsRegister_AddObserver(signals, observer);  // twice: two deliveries per event
  AudioSignalsRegister_AddObserver(signals, other);
  EmitAll(signals);
  // Deliveries are asynchronous, so the test waits for the totals: 2 registrations of 25 events
  // make 50 entries, and the single one makes 25.
  ASSERT_TRUE(WaitUntil([&] { return observer->calls.Size() == 50 && other->calls.Size() == 25; }));
  const auto calls = other->calls.Get();
  // Searches by content and not by position, as the order in which asynchronous calls land is not
  // part of the check.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "onEvent 3 2"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "onSpeakerIds 2"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "onMicDeviceOpenFailed mic-7"), calls.end());
  // One removal ends both registrations; the other observer keeps its own.
  AudioSignalsRegister_RemoveObserver(observer);
  signals.onMute(true);
  // 25 + 1 = 26. Waiting for the remaining observer first shows that this emission was really
  // delivered before the silence of the removed one is judged.
  ASSERT_TRUE(WaitUntil([&] { return other->calls.Size() == 26; }));
  // A call that must not come cannot be waited for, so the count is watched for 50 ms and has to
  // stay at 50.
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return observer->calls.Size() > 50; }, std::chrono::milliseconds(50)));
  AudioSignalsRegister_RemoveObserver(other);
}

// Observers override only what they need; the other members reach the empty
// bodies, and the two last members still land in their own operations.
class MuteOnlyObserver : public AudioObserver {
 public:
  void onMute(bool mute) override { calls.Add(mute ? "onMute 1" : "onMute 0"); }
  void onDirectionUpdate(int talkId, MediaDirection) override { calls.Add("onDirectionUpdate " + std::to_string(talkId)); }
  Calls calls;
};
// Overrides a single operation and records its arguments, so that a mix-up of channels, rate and
// samples would be visible.
class MicOnlyDataObserver : public AudioDataObserver {
 public:
  void onMicData(int channels, int rate, const std::vector<int16_t>& samples) override {
    calls.Add("onMicData " + std::to_string(channels) + " " + std::to_string(rate) + " " + std::to_string(samples.size()));
  }
  Calls calls;
};

// Emits everything to observers that override little. The calls to the other operations must end
// in the base class without a trace or a failure.
TEST(AudioObserverRegistration, PartialObserversGetTheirOwnEventsAndDefaultBodiesForTheRest) {
  AudioSignals signals;
  AudioDataSignals data;
  auto observer = std::make_shared<MuteOnlyObserver>();
  auto dataObserver = std::make_shared<MicOnlyDataObserver>();
  AudioSignalsRegister_AddObserver(signals, observer);
  AudioDataSignalsRegister_AddObserver(data, dataObserver);
  EmitAll(signals);
  EmitAllData(data);  // synchronous members have returned: every data call is done
  // Of the 25 events delivered, two meet an override, so two entries are the complete result.
  ASSERT_TRUE(WaitUntil([&] { return observer->calls.Size() == 2; }));
  auto calls = observer->calls.Get();
  // The two asynchronous calls may land in either order; sorting makes the comparison independent
  // of it.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"onDirectionUpdate 1", "onMute 0"}));
  // Needs no wait, since onMicData is synchronous. The entry reads 1 channel, rate 2 and 2
  // samples, the values EmitAllData passes.
  EXPECT_EQ(dataObserver->calls.Get(), (std::vector<std::string>{"onMicData 1 2 2"}));
  AudioSignalsRegister_RemoveObserver(observer);
  AudioDataSignalsRegister_RemoveObserver(dataObserver);
}

// Registers observers, lets them die and emits. The connections are still there, and each must
// notice the missing observer and log its own name in place of a call.
TEST(AudioObserverRegistration, ExpiredObserversLogTheirConnectionNamesAndAreNeverCalled) {
  LogCapture log;
  // The level is lowered before anything is emitted, so that debug lines about missing observers
  // are not filtered out.
  marl::base::log::LogManager::GetCommonLogger("marl.base.threading")->SetLevel(marl::base::log::Level::kDebug);
  AudioSignals signals;
  AudioDataSignals data;
  auto observer = std::make_shared<RecordingObserver>();
  auto dataObserver = std::make_shared<RecordingDataObserver>();
  AudioSignalsRegister_AddObserver(signals, observer);
  AudioDataSignalsRegister_AddObserver(data, dataObserver);
  // These were the test's own references. If a registration held its observer strongly, the
  // objects would live on and the lines awaited below would not appear.
  observer.reset();
  dataObserver.reset();
  EmitAll(signals);
  EmitAllData(data);
  // The 25 operations by name. A row connected under a neighbour's name would leave one of these
  // lines missing.
  for (const char* name :
       {"onEvent", "onIncentiveId", "onSpeakerIds", "onMicDeviceOpenFailed", "onSpkDeviceOpenFailed",
        "onMicDeviceError", "onSpkDeviceError", "onMicrophoneNormal", "onSpeakerNormal", "onMuteDetection",
        "onVexoSwitchToRns", "onAudioOccupied", "onDecoderVolumeChange", "onSetRecvChannelFailed", "onNoMicPermission",
        "onSpkMute", "onRenderDeviceSetDone", "onAudioRecordConnectStatusChanged", "onAudioPlayOutConnectStatusChanged",
        "onNotifyWhetherStartSoundShare", "onOutputDeviceVolumeTooLow", "onMicDeviceVolume", "onAudioFocusStatus",
        "onDirectionUpdate", "onMute"}) {
    EXPECT_TRUE(log.WaitFor("Async observer nullptr:[AudioObserver." + std::string(name) + "]")) << name;
  }
  // These two data members are delivered asynchronously and log "Async"; the nine in the next loop
  // log "Sync". The prefix thus also checks the kind of each connection.
  for (const char* name : {"onAudioRecordConnectStatusChanged", "onAudioPlayOutConnectStatusChanged"}) {
    EXPECT_TRUE(log.WaitFor("Async observer nullptr:[AudioDataObserver." + std::string(name) + "]")) << name;
  }
  for (const char* name : {"onRecvData", "onRecvSignal", "onSendAudioNetData", "onSpkData", "onMiniTelData",
                           "onAudioShareData", "onRecordData", "onMicData", "onRtspAudioStream"}) {
    EXPECT_TRUE(log.WaitFor("Sync observer nullptr:[AudioDataObserver." + std::string(name) + "]")) << name;
  }
  // An expired observer at registration: one line with the address 0, nothing connected.
  log.Clear();
  // A default weak_ptr never had an owner, so it counts as expired from the start.
  AudioSignalsRegister_AddObserver(signals, std::weak_ptr<AudioObserver>());
  EXPECT_TRUE(log.WaitFor("addObserver, observer=[0x0]"));
}

// Shows what a synchronous member promises: it returns after the observer has finished, hands over
// the emitter's own objects, and carries the observer's exception back.
TEST(AudioDataObserverRegistration, SyncMembersWaitForTheObserverAndPassTheEmittersObjects) {
  AudioDataSignals data;
  auto observer = std::make_shared<RecordingDataObserver>();
  auto second = std::make_shared<RecordingDataObserver>();
  // The order of these two registrations matters: the throwing observer comes first, so that a
  // call missing from the second proves the emission stopped there.
  AudioDataSignalsRegister_AddObserver(data, observer);
  AudioDataSignalsRegister_AddObserver(data, second);
  observer->emitter = std::this_thread::get_id();
  // Packet and info are named locals because their addresses are compared; temporaries would leave
  // nothing to compare with.
  const std::vector<uint8_t> packet{9, 9, 9};
  const AudioRtpExtendInfo info{};
  data.onSendAudioNetData(1, packet, NetStreamType{}, info);
  // Returned only after the observer's call: its record is there already.
  EXPECT_EQ(observer->packetSeen, &packet);
  EXPECT_EQ(observer->infoSeen, &info);
  // The emitter waits, yet the observer runs on a different thread, so code in an observer must
  // not count on the emitter's thread.
  EXPECT_TRUE(observer->onCallbackThread);

  // A throwing observer: the emitter gets the exception, the next observer is not called.
  LogCapture log;
  observer->throwOnMic = true;
  // The exception is raised on the callback's thread and comes out of the emission on this one.
  EXPECT_THROW(data.onMicData(1, 2, std::vector<int16_t>{1}), std::runtime_error);
  EXPECT_TRUE(log.WaitFor({"marl.base.fiber", "Fiber::Await task raise"}));
  const auto seen = second->calls.Get();
  // No wait is needed: a synchronous call to the second observer would have been recorded before
  // the emission ended.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "onMicData"), 0);

  // The asynchronous members do not hold their emitter.
  data.onAudioRecordConnectStatusChanged(1, true);
  // This member does not wait for its observers, so its record has to be polled. One entry is
  // expected, as this is the first such emission here and the second observer is registered once.
  ASSERT_TRUE(WaitUntil([&] {
    const auto calls = second->calls.Get();
    return std::count(calls.begin(), calls.end(), "onAudioRecordConnectStatusChanged") == 1;
  }));
  AudioDataSignalsRegister_RemoveObserver(observer);
  AudioDataSignalsRegister_RemoveObserver(second);
}

}  // namespace
