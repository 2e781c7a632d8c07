#pragma once

// The audio module's neighbours for the audio library's tests, each on the
// scripted module base (every operation records its name, argument copies
// and thread, then runs the script): the audio device module (slots 6-62,
// its signal block raised by the test), the audio state module (its frame
// signals raised by the test) and the engine manager, whose engines are
// ScriptedAudioEngine objects made per talk. Header only: the program links
// the audio library's parts (marlaudio_core).

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/module_fakes/fake_audio_device.h"
#include "beamora/testing/module_fakes/fake_webrtc_device.h"
#include "marl/base/module/module_manager.h"
#include "marl/audio_device/device.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager.h"
#include "marl/business/talk/media/audio_state/audio_state.h"
#include "marl/business/talk/media/datadump/data_dump_wrapper.h"

namespace beamora::testing {

// Each method passes its own name to Handle as a string, the text its call is recorded under, so a
// renamed method needs its string changed with it. The type in angle brackets is the type of the
// answer and has to fit the return type. The class holds no state: after EnableAec(true) no getter
// here changes its answer by itself.
class FakeAudioState : public marl::client_api::test::ScriptedModule<marl::business::talk::media::audio_state::AudioState> {
 public:
  using AudioCallBack = marl::business::talk::media::audio_state::AudioCallBack;

  // This class makes no callback object of its own; a test that wants one handed out has to script
  // it.
  std::shared_ptr<AudioCallBack> GetAudioCallBack() override { return Handle<std::shared_ptr<AudioCallBack>>("GetAudioCallBack"); }
  void EnableAec(bool a0) override { Handle<void>("EnableAec", a0); }
  void EnableShareAec(bool a0) override { Handle<void>("EnableShareAec", a0); }
  void EnableAgc(bool a0) override { Handle<void>("EnableAgc", a0); }
  void OnAgcDb(int a0) override { Handle<void>("OnAgcDb", a0); }
  int GetCurrentMicrophoneEnergy() override { return Handle<int>("GetCurrentMicrophoneEnergy"); }
  int GetCurrentSpeakerEnergy() override { return Handle<int>("GetCurrentSpeakerEnergy"); }
  void UpdateRecordingStatus(bool a0) override { Handle<void>("UpdateRecordingStatus", a0); }
  void SetMicDeviceId(const std::string& a0) override { Handle<void>("SetMicDeviceId", a0); }
  void UpdatePlayoutStatus(bool a0) override { Handle<void>("UpdatePlayoutStatus", a0); }
  void SetSpeakerDeviceId(const std::string& a0) override { Handle<void>("SetSpeakerDeviceId", a0); }
  void EnableMicTestRecord(bool a0) override { Handle<void>("EnableMicTestRecord", a0); }
  void EnableMicTestPlayback(bool a0) override { Handle<void>("EnableMicTestPlayback", a0); }
  void SetShareAudioDeviceId(const std::string& a0) override { Handle<void>("SetShareAudioDeviceId", a0); }
  void StartSoundShare() override { Handle<void>("StartSoundShare"); }
  void StopSoundShare() override { Handle<void>("StopSoundShare"); }
  void OnSystemDefaultSpeakerChanged(const std::string& a0) override { Handle<void>("OnSystemDefaultSpeakerChanged", a0); }
  void StartPlayFile(const std::string& a0, bool a1) override { Handle<void>("StartPlayFile", a0, a1); }
  void StopPlayFile() override { Handle<void>("StopPlayFile"); }
  void MutePlayFile(bool a0) override { Handle<void>("MutePlayFile", a0); }
  void EnableMarlMicFraming(bool a0) override { Handle<void>("EnableMarlMicFraming", a0); }
  void EnableMarlSpkFraming(bool a0) override { Handle<void>("EnableMarlSpkFraming", a0); }
  void EnableSingleChannelMode(bool a0) override { Handle<void>("EnableSingleChannelMode", a0); }
  void ResetMicGain() override { Handle<void>("ResetMicGain"); }
  void Reserved30() override { Handle<void>("Reserved30"); }
  void StartHardwareProjectionAudioCapture(int a0, bool a1) override { Handle<void>("StartHardwareProjectionAudioCapture", a0, a1); }
  void StopHardwareProjectionAudioCapture() override { Handle<void>("StopHardwareProjectionAudioCapture"); }
  // Independent of StartHardwareProjectionAudioCapture above: a start does not turn this answer
  // true, so a test scripts it separately.
  bool IsHardwareAudioCaptureStarted() override { return Handle<bool>("IsHardwareAudioCaptureStarted"); }
  int GetMicQueueSize() override { return Handle<int>("GetMicQueueSize"); }
  void MuteSpk(bool a0) override { Handle<void>("MuteSpk", a0); }
  void MuteMic(bool a0) override { Handle<void>("MuteMic", a0); }
  marl::audio::AudioMosScores GetNisqaMosScores(int a0) override { return Handle<marl::audio::AudioMosScores>("GetNisqaMosScores", a0); }
  void SetMicInitVolume(int a0) override { Handle<void>("SetMicInitVolume", a0); }
  void OnMicVolumeStatusChanged(float a0, float a1, float a2, bool a3) override { Handle<void>("OnMicVolumeStatusChanged", a0, a1, a2, a3); }
  void StartUltrasoundTrack(int a0, int a1) override { Handle<void>("StartUltrasoundTrack", a0, a1); }
  void StopUltrasoundTrack() override { Handle<void>("StopUltrasoundTrack"); }
  void SetReservedData(const std::vector<int8_t>& a0) override { Handle<void>("SetReservedData", a0); }
  void EnableRecordCallback(bool a0) override { Handle<void>("EnableRecordCallback", a0); }
  void SetRecordCallbackSampleRate(int a0) override { Handle<void>("SetRecordCallbackSampleRate", a0); }
  void StartSystemAudioDetection() override { Handle<void>("StartSystemAudioDetection"); }
  void StopSystemAudioDetection() override { Handle<void>("StopSystemAudioDetection"); }
  bool IsSystemAudioPlaying() override { return Handle<bool>("IsSystemAudioPlaying"); }
  void Reserved48() override { Handle<void>("Reserved48"); }
  void StartSessionMos(int a0) override { Handle<void>("StartSessionMos", a0); }
  void StopSessionMos(int a0) override { Handle<void>("StopSessionMos", a0); }
  // Handle gets a1 as a bare pointer, so what is passed on is the address and not the samples; a
  // test that needs their content must read it while the caller's buffer still lives.
  void CalculateSessionMos(int a0, const int16_t* a1, int a2, int a3) override { Handle<void>("CalculateSessionMos", a0, a1, a2, a3); }
  void SetAudioEngineType(int a0) override { Handle<void>("SetAudioEngineType", a0); }
  void PushMicData(int a0, int a1, const int16_t*& a2) override { Handle<void>("PushMicData", a0, a1, a2); }
  void StartAudioMicMergeFraming() override { Handle<void>("StartAudioMicMergeFraming"); }
  void StopAudioMicMergeFraming() override { Handle<void>("StopAudioMicMergeFraming"); }
  void ForceHandleShareAec(bool a0) override { Handle<void>("ForceHandleShareAec", a0); }
  void SetMarlSpkFramingParams(int a0, int a1) override { Handle<void>("SetMarlSpkFramingParams", a0, a1); }
  void EnableLoopbackSpkPlay(bool a0) override { Handle<void>("EnableLoopbackSpkPlay", a0); }
  void EnableMiniTelepresenceMode(bool a0) override { Handle<void>("EnableMiniTelepresenceMode", a0); }
  void SetMiniTelepresenceConfig(int a0, int a1, const std::string& a2) override { Handle<void>("SetMiniTelepresenceConfig", a0, a1, a2); }
  int GetCurrentShareEnergy() override { return Handle<int>("GetCurrentShareEnergy"); }
};

// An engine whose senders and receivers always succeed; the test raises its
// signals (onDataToSend for the packets a sender would send). RTP energy and
// voice flag answer the values set.
class ScriptedAudioEngine : public marl::business::talk::media::audio_engine::AudioEngine {
 public:
  using AudioEngineParam = marl::business::talk::media::audio_engine::AudioEngineParam;
  using AudioSenderConfig = marl::business::talk::media::audio_engine::AudioSenderConfig;
  using AudioReceiverConfig = marl::business::talk::media::audio_engine::AudioReceiverConfig;

  // Engine setup and receiver creation answer true unconditionally, so a caller's failure paths
  // need a different engine, supplied through the CreateEngine script.
  bool EngineInit() override { return true; }
  void SetEngineParam(const AudioEngineParam& value) override {
    std::lock_guard lock(mutex);
    param = value;
  }
  // Ids are kept in call order, repeats included: creating 1, 2 and 1 leaves {1, 2, 1}. The
  // configuration is dropped.
  void CreateSender(int id, const AudioSenderConfig&) override {
    std::lock_guard lock(mutex);
    senders.push_back(id);
  }
  bool CreateReceiver(int, const AudioReceiverConfig&) override { return true; }
  // Only the number of calls is kept: three frames of 480 samples raise micFrames by 3. The
  // counters are atomic and need no lock.
  void PutMicFrame(int, int, const int16_t*, int) override { ++micFrames; }
  void PutShareFrame(int, int, const int16_t*, int) override { ++shareFrames; }
  void EnableAns(int, int ansNb) override {
    // The level is stored before the count goes up, so a test that waits for ansCalls to reach a
    // number then reads the level of that call or a later one.
    ansLevel = ansNb;
    ++ansCalls;
  }
  void EnableAec(marl::audio::EchoCancellation level) override { aecLevel = static_cast<int>(level); }
  // The packet is not parsed; the value the test set answers for every packet until it is changed,
  // and GetRtpVad works likewise.
  int GetRtpEnergy(const uint8_t*, int) override { return energy; }
  int GetRtpVad(const uint8_t*, int) override { return vad; }
  void StartEngineDump(const std::string& folder, bool) override {
    std::lock_guard lock(mutex);
    dumpFolders.push_back(folder);
  }

  void UpdateSpkVolume(double volume, double minimum, double maximum, bool mute) override {
    std::lock_guard lock(mutex);
    spkVolumes.push_back({volume, minimum, maximum, mute});
  }
  void OnDeviceRestarted(bool capture, bool playout) override {
    std::lock_guard lock(mutex);
    deviceStarts.emplace_back(capture, playout);
  }

  // Returns a copy made under the lock, so the test can walk it while the module goes on adding
  // senders.
  std::vector<int> Senders() const {
    std::lock_guard lock(mutex);
    return senders;
  }
  std::vector<std::pair<bool, bool>> DeviceStarts() const {
    std::lock_guard lock(mutex);
    return deviceStarts;
  }

  std::atomic<int> micFrames{0};
  std::atomic<int> shareFrames{0};
  std::atomic<int> energy{0};
  std::atomic<int> vad{0};
  std::atomic<int> ansLevel{-1};  // the last noise suppression level, -1 none
  std::atomic<int> ansCalls{0};
  std::atomic<int> aecLevel{-1};  // the last echo cancellation level, -1 none
  // Guards param, senders, dumpFolders, deviceStarts and spkVolumes. Only senders and deviceStarts
  // have copying getters; for the other three a test locks this mutex itself while reading. It is
  // mutable so that the const getters can lock it.
  mutable std::mutex mutex;
  AudioEngineParam param;
  std::vector<int> senders;
  std::vector<std::string> dumpFolders;  // each StartEngineDump's folder
  std::vector<std::pair<bool, bool>> deviceStarts;  // (capture, playout) of each device start told
  std::vector<std::tuple<double, double, double, bool>> spkVolumes;  // (volume, minimum, maximum, mute)
};

// The data dump module: every operation recorded; IsDumping answers the
// script (false by default).
class FakeDataDump
    : public marl::client_api::test::ScriptedModule<marl::business::talk::media::data_dump::DataDumpWrapper> {
 public:
  using DumpFolderParam = marl::business::talk::media::data_dump::DumpFolderParam;
  using DumpDataParam = marl::business::talk::media::data_dump::DumpDataParam;
  using DataType = marl::business::talk::media::data_dump::DataType;
  using Path = marl::base::filesystem::Path;

  // The struct is passed on as three separate values, so a recorded call has processNumber, callId
  // and type in that order.
  void StartDump(const DumpFolderParam& a0) override { Handle<void>("StartDump", a0.processNumber, a0.callId, a0.type); }
  void StopDump() override { Handle<void>("StopDump"); }
  // Does not go through Handle: neither the call nor the data leaves a record, so a test cannot
  // check dumped content here.
  void WriteData(const void*, unsigned long, DataType, const DumpDataParam&) override {}
  void SetDumpFolderNum(int a0) override { Handle<void>("SetDumpFolderNum", a0); }
  void SetDumpSize(int a0, int a1) override { Handle<void>("SetDumpSize", a0, a1); }
  void SetVexoDumpSize(int a0) override { Handle<void>("SetVexoDumpSize", a0); }
  Path GetDumpPath() override { return Handle<Path>("GetDumpPath"); }
  bool IsDumping() override { return Handle<bool>("IsDumping"); }
  void SetEnableVexoDump(bool a0) override { Handle<void>("SetEnableVexoDump", a0); }
  void WriteVexoDumpToFile() override { Handle<void>("WriteVexoDumpToFile"); }
  void UpdateDumpPath() override { Handle<void>("UpdateDumpPath"); }
  void RemoveAll() override { Handle<void>("RemoveAll"); }
  // Makes no folder itself; a caller about to write there needs the script to answer one that
  // exists.
  Path CreateDumpFolder(const std::string& a0, long long a1, int a2) override {
    return Handle<Path>("CreateDumpFolder", a0, a1, a2);
  }
};

// Engines by talk id: CreateEngine makes a ScriptedAudioEngine (unless the
// script answers one), GetEngine finds it, ReleaseEngine drops it; every call
// is recorded.
class FakeAudioEngineManager
    : public marl::client_api::test::ScriptedModule<marl::business::talk::media::audio_engine::AudioEngineManager> {
 public:
  using AudioEngine = marl::business::talk::media::audio_engine::AudioEngine;
  using DualFreInfo = marl::business::talk::media::audio_engine::DualFreInfo;
  using UltrasonicConfig = marl::business::talk::media::audio_engine::UltrasonicConfig;

  std::shared_ptr<AudioEngine> CreateEngine(int talkId) override {
    // The script runs before m_engineMutex is taken, so it may call GetEngine without blocking on
    // a lock its own thread holds.
    auto scripted = Handle<std::shared_ptr<AudioEngine>>("CreateEngine", talkId);
    std::lock_guard lock(m_engineMutex);
    // operator[] finds the old entry or adds one. A second CreateEngine for talk 7 therefore
    // replaces that talk's engine, while anyone still holding the first shared pointer keeps that
    // object alive.
    auto& engine = m_engines[talkId];
    engine = scripted ? scripted : std::make_shared<ScriptedAudioEngine>();
    return engine;
  }
  void ReleaseEngine(int talkId) override {
    // Recorded even when the talk has no engine, in which case erase does nothing. Removing the
    // entry destroys the engine only if no one else holds it.
    Handle<void>("ReleaseEngine", talkId);
    std::lock_guard lock(m_engineMutex);
    m_engines.erase(talkId);
  }
  std::shared_ptr<AudioEngine> GetEngine(int talkId) override {
    std::lock_guard lock(m_engineMutex);
    // find is used rather than operator[] so that asking for an unknown talk adds no empty entry.
    // This lookup does not pass through Handle and leaves no record.
    const auto it = m_engines.find(talkId);
    return it == m_engines.end() ? nullptr : it->second;
  }
  // The talk's engine as made here; empty when none or the script's own.
  std::shared_ptr<ScriptedAudioEngine> Scripted(int talkId) {
    // The cast goes by the object's class and not by who made it, so a ScriptedAudioEngine
    // answered by the script is found here too.
    return std::dynamic_pointer_cast<ScriptedAudioEngine>(GetEngine(talkId));
  }
  void UpdateEngineType(int a0) override { Handle<void>("UpdateEngineType", a0); }
  bool UsndInit() override { return Handle<bool>("UsndInit"); }
  bool UsndExit() override { return Handle<bool>("UsndExit"); }
  // a0 and a1 are handed on as pointers. Nothing is encoded here, so the caller's buffers are not
  // filled by this method itself.
  bool UsndEncoder(short* a0, float* a1, int a2) override { return Handle<bool>("UsndEncoder", a0, a1, a2); }
  bool UsndDualFreEncoder(short* a0, DualFreInfo* a1, int a2) override { return Handle<bool>("UsndDualFreEncoder", a0, a1, a2); }
  bool UsndDecoder(short* a0) override { return Handle<bool>("UsndDecoder", a0); }
  int SetUsndEncoderConfig(UltrasonicConfig a0) override { return Handle<int>("SetUsndEncoderConfig", a0); }
  // Not linked to SetUsndEncoderConfig: a configuration set there comes back only if the script
  // answers it here, and the decoder pair behaves the same.
  UltrasonicConfig GetUsndEncoderConfig() override { return Handle<UltrasonicConfig>("GetUsndEncoderConfig"); }
  int SetUsndDecoderConfig(UltrasonicConfig a0) override { return Handle<int>("SetUsndDecoderConfig", a0); }
  UltrasonicConfig GetUsndDecoderConfig() override { return Handle<UltrasonicConfig>("GetUsndDecoderConfig"); }
  int GetUsndEncoderAudioLength(int a0) override { return Handle<int>("GetUsndEncoderAudioLength", a0); }

 private:
  std::mutex m_engineMutex;
  std::map<int, std::shared_ptr<AudioEngine>> m_engines;
};

// The four modules the audio module looks up, filed in the module manager
// (emptied first) by the constructor.
struct AudioNeighbours {
  // The members below are constructed before this body runs, although they are declared after it,
  // so the pointers filed here are set. The manager is one shared instance: clearing it drops what
  // an earlier test filed, and a second AudioNeighbours displaces the first.
  AudioNeighbours() {
    auto* manager = marl::base::module::ModuleManager::GetInstance();
    manager->Clear();
    // The key is the type of the interface, not of the fake, since a lookup by the module names
    // the interface.
    manager->Add(typeid(marl::audio_device::Device), device);
    manager->Add(typeid(marl::business::webrtcdevice::WebRtcDevice), webrtc);
    manager->Add(typeid(marl::business::talk::media::audio_state::AudioState), state);
    // FakeDataDump is not among the four; a test that needs it in the manager adds it after this
    // constructor, as Clear would remove it.
    manager->Add(typeid(marl::business::talk::media::audio_engine::AudioEngineManager), engines);
  }
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
  std::shared_ptr<FakeWebRtcDevice> webrtc = std::make_shared<FakeWebRtcDevice>();
  std::shared_ptr<FakeAudioState> state = std::make_shared<FakeAudioState>();
  std::shared_ptr<FakeAudioEngineManager> engines = std::make_shared<FakeAudioEngineManager>();
};

}  // namespace beamora::testing
