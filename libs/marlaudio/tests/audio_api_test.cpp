// The audio module's client API against a recording audio module filed with
// the module manager: every posted method as a table row, the direct
// methods, the missing module and the observer registrations.

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "beamora/testing/client_api/api_table.h"
#include "beamora/testing/client_api/generated_arguments.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/exports.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/module_fakes/fake_audio.h"
#include "beamora/testing/module_fakes/fake_audio_device.h"
#include "beamora/testing/wait.h"
#include "device_fields.h"
#include "marl/audio/api/api_frame.h"
#include "marl/audio/audio_api.h"
#include "marl/audio/audio_sync_api.h"
#include "marl/audio_device/device_api.h"
#include "marl/base/result_code.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/base/threading/fiber.h"

namespace marl::audio::test {
namespace {

using namespace std::chrono_literals;
using base::threading::Fiber;
using beamora::testing::FakeAudio;
using beamora::testing::FakeDevice;
using beamora::testing::LogCapture;
using client_api::test::Drain;
using client_api::test::MakeArguments;
using client_api::test::RegisteredModule;
using client_api::test::TableRow;
using client_api::test::ThreadOf;

// Lists the members of a record as a tuple of references, which gives the generic comparison one
// overload per record type to work with. The tuple points into the record, so it must not outlive
// it. A member added to a record has to be added to its tie here as well: a member left out is not
// compared, and a method that loses it on the way would still pass.
struct Fields {
  auto operator()(const NoiseBlockConfig& r) const { return std::tie(r.tns, r.ansNb); }
  auto operator()(const AudioRtpExtendInfo& r) const { return std::tie(r.userId, r.channelId, r.ssrc, r.timeStamp, r.syncMark, r.signalLevel); }
  auto operator()(const MeetingIdInfos& r) const { return std::tie(r.meetingId, r.userId); }
  auto operator()(const StatsInfo& r) const { return std::tie(r.valid, r.codec, r.bitrate, r.sampleRate, r.lossRate, r.totalLostPackets, r.jitter, r.delay, r.mos); }
  // send and receive are StatsInfo records themselves, so comparing a Stats also needs the
  // StatsInfo overload above.
  auto operator()(const Stats& r) const { return std::tie(r.send, r.receive, r.statisticsValue); }
  auto operator()(const RtpChanInfo& r) const { return std::tie(r.ssrc, r.codecType, r.mediaBitrate, r.fecMode, r.fecBitrate, r.fecLevel, r.jitter, r.mediaPktNum, r.mediaBytes, r.cngPktNum, r.lostPkts, r.lossRate, r.lostPktsTotal, r.lossRateTotal, r.lossContinueGt1, r.lossContinueGt2, r.lossContinueGt3, r.lossContinueGt4, r.lossContinueGt5, r.lossContinueGt6, r.lossContinueGt7, r.lossContinueGt8OrHigh, r.audioEnergy, r.audioQuality, r.vadEnable); }
  // A single member still goes through std::tie, because the comparison expects a tuple and not
  // the bare member.
  auto operator()(const SendReportInfo& r) const { return std::tie(r.rtpChanInfo); }
  auto operator()(const RecvReportInfo& r) const { return std::tie(r.rtpChanInfo, r.fecRecoverRate, r.jitterAccelerateCounts, r.jitterAccelerateRate, r.jitterExpandCounts, r.jitterExpandRate, r.jitterPlcRate, r.jitterDelay, r.freezeTime, r.freezeCount, r.frozenRate, r.jibDelayCur, r.jibDelayMax, r.jibCacheSize); }
  auto operator()(const DspScheduleInfo& r) const { return std::tie(r.processCount, r.processInvalCnt, r.processInvalMaxUs, r.processPeriodMaxUs, r.processOverCnt, r.processOverMaxUs, r.runOverloadCnt, r.runOverloadMaxMs, r.processLastUs, r.processLastMs, r.processAtom, r.processAtomCnt); }
  // The key texts are part of the comparison, so a call that drops or swaps rtpKey and rtcpKey is
  // noticed as long as the two differ.
  auto operator()(const TransportChannel& r) const { return std::tie(r.rtpPort, r.rtcpPort, r.svcCryptoKey, r.ipAddr, r.rtpKey, r.rtcpKey, r.encryptType, r.rtpKeyParams, r.rtcpKeyParams); }
  auto operator()(const StreamTransport& r) const { return std::tie(r.transportId, r.mediaDirection, r.channelSend, r.channelReceive); }
  auto operator()(const CodecParam& r) const { return std::tie(r.params); }
  auto operator()(const AudioCodec& r) const { return std::tie(r.name, r.payload, r.bandWidth, r.sampleRate, r.packetTime, r.channel, r.param, r.rtcpFeedbackParam, r.fecCodeType); }
  // The deepest record of the set: stream leads to StreamTransport, from there to two
  // TransportChannel records, and the codecs lead to AudioCodec and its CodecParam. A difference
  // in a nested key or codec parameter therefore counts as a difference of the whole record.
  auto operator()(const AudioStreamInfo& r) const { return std::tie(r.payloadDtmf, r.rtpKeepLiveTime, r.stream, r.transportKind, r.localCodec, r.remoteCodec, r.localCodecs, r.remoteCodecs, r.numericSetting1, r.numericSetting2, r.rtpSsrcId, r.trailingFlag); }
  auto operator()(const UserSignalData& r) const { return std::tie(r.userId, r.signalLevel); }
  auto operator()(const TimeStampInfo& r) const { return std::tie(r.userId, r.timeStamp); }
  auto operator()(const TotalTimeStampInfo& r) const { return std::tie(r.localTimeStamp, r.remoteTimeStamp, r.timeStamps); }
  auto operator()(const SfuNetStatistic& r) const { return std::tie(r.lossRate, r.rtt, r.jitter, r.bandwidth); }
  // The numbered names follow the position in this tuple: field5 to field7 are the fifth to
  // seventh members, recvLossRate is the eighth, field9 and field10 follow, and recvRtt is the
  // eleventh. Keep the order when a member gets a proper name.
  auto operator()(const SfuChannelStatistic& r) const { return std::tie(r.lossRate, r.rtt, r.jitter, r.sendRtt, r.field5, r.field6, r.field7, r.recvLossRate, r.field9, r.field10, r.recvRtt); }
  auto operator()(const AudioStatisticResult& r) const { return std::tie(r.valid, r.mos, r.lossRate, r.jitter, r.recvValid, r.recvMos, r.statisticsValue); }
  auto operator()(const AudioMosScores& r) const { return std::tie(r.mos, r.noisiness, r.discontinuity, r.coloration, r.loudness, r.playoutMos, r.playoutNoisiness, r.playoutDiscontinuity, r.playoutColoration, r.playoutLoudness); }
  auto operator()(const AudioFrameData& r) const { return std::tie(r.channels, r.sampleRate, r.data); }
};

// Binds the generic comparison to the overloads of Fields, so that tests can compare whole records
// without an operator== on them. The direct-method test uses it to tell a frame of 2 channels,
// 48000 and two bytes from a default AudioFrameData.
template <typename T>
bool Same(const T& a, const T& b) {
  return client_api::test::Same(a, b, Fields{});
}

// Passed as a plain function pointer to the row builders and to ExpectForwarded, which decide when
// to switch the fault on and off. The rows of the device module use this same switch, so it is not
// specific to the audio table.
void SetFault(bool enabled) { detail::Hooks().SetMethodFrameFault(enabled); }

// The last column of a table row: the executor on which the answer is expected. It does not tell
// where the operation itself runs. IsMicAvailable is a kCallback row, yet its operation runs on
// the logic executor, as a separate test below shows.
constexpr bool kLogic = false;
constexpr bool kCallback = true;

// Builds one table row from a method name. For CreateSession with slot 10 the texts become
// "CreateSession", "audioCreateSession" and "AudioApi::CreateSession", and both the module's
// method and the API's static method are taken by address. A renamed or removed method therefore
// stops the build instead of leaving a stale row. The name must not be overloaded on either side,
// since its address would then be ambiguous.
#define MARL_AUDIO_ROW(Name, Slot, Where)                                                              \
  client_api::test::MethodRow<FakeAudio, Audio, &Audio::Name, Fields>(                                 \
      {#Name, "audio" #Name, "marl.audio", "AudioApi::" #Name, Slot, Where}, &AudioApi::Name, SetFault)

// Slots 0-5 are the module base's, 6 and 7 the signal blocks; the direct
// methods (8, 9, 47, 48, 182, 183) have a table of their own.
std::vector<TableRow> PostedMethods() {
  // The rows stand in ascending slot order, which makes a gap or a duplicate easy to spot. The
  // executor of a new row cannot be copied from its neighbour: EnableVtuner (39) answers on the
  // callback executor, while its getter IsVtunerEnabled (40) answers on the logic executor.
  return {
      MARL_AUDIO_ROW(CreateSession, 10, kLogic),
      MARL_AUDIO_ROW(StartSession, 11, kLogic),
      MARL_AUDIO_ROW(StopSession, 12, kLogic),
      MARL_AUDIO_ROW(ReleaseSession, 13, kLogic),
      MARL_AUDIO_ROW(UpdateSessionAudioStreamInfo, 14, kLogic),
      MARL_AUDIO_ROW(UpdateSessionDirection, 15, kLogic),
      MARL_AUDIO_ROW(SetMeetingIdInfos, 16, kLogic),
      MARL_AUDIO_ROW(ReduceMicReferenceCount, 17, kLogic),
      MARL_AUDIO_ROW(ReduceSpkReferenceCount, 18, kLogic),
      MARL_AUDIO_ROW(IsMicAvailable, 19, kCallback),
      MARL_AUDIO_ROW(IsSpkAvailable, 20, kCallback),
      MARL_AUDIO_ROW(GetSpeakerIds, 21, kLogic),
      MARL_AUDIO_ROW(GetIncentiveId, 22, kLogic),
      MARL_AUDIO_ROW(SetMicVolume, 23, kCallback),
      MARL_AUDIO_ROW(SetMicDeviceVolume, 24, kCallback),
      MARL_AUDIO_ROW(SetSpkVolume, 25, kCallback),
      MARL_AUDIO_ROW(GetMicVolume, 26, kCallback),
      MARL_AUDIO_ROW(GetMicDeviceVolume, 27, kCallback),
      MARL_AUDIO_ROW(GetSpkVolume, 28, kCallback),
      MARL_AUDIO_ROW(PlayTone, 29, kCallback),
      MARL_AUDIO_ROW(StartPlayFile, 30, kLogic),
      MARL_AUDIO_ROW(StopPlayFile, 31, kLogic),
      MARL_AUDIO_ROW(SetRingToneFilePath, 32, kCallback),
      MARL_AUDIO_ROW(StopRingTone, 33, kCallback),
      MARL_AUDIO_ROW(StartRecordForMicrophoneTest, 34, kLogic),
      MARL_AUDIO_ROW(StopRecordForMicrophoneTest, 35, kLogic),
      MARL_AUDIO_ROW(StartPlaybackForMicrophoneTest, 36, kLogic),
      MARL_AUDIO_ROW(StopPlaybackForMicrophoneTest, 37, kLogic),
      MARL_AUDIO_ROW(SetAudioMode, 38, kCallback),
      MARL_AUDIO_ROW(EnableVtuner, 39, kCallback),
      MARL_AUDIO_ROW(IsVtunerEnabled, 40, kLogic),
      MARL_AUDIO_ROW(EnableAns, 41, kCallback),
      MARL_AUDIO_ROW(IsAnsEnabled, 42, kLogic),
      MARL_AUDIO_ROW(EnableAec, 43, kCallback),
      MARL_AUDIO_ROW(IsAecEnabled, 44, kLogic),
      MARL_AUDIO_ROW(EnableAgc, 45, kCallback),
      MARL_AUDIO_ROW(IsAgcEnabled, 46, kLogic),
      MARL_AUDIO_ROW(StartSoundShare, 49, kLogic),
      MARL_AUDIO_ROW(IsShareSoundSharing, 50, kLogic),
      MARL_AUDIO_ROW(StopSoundShare, 51, kLogic),
      MARL_AUDIO_ROW(GetAudioOccupancyStatus, 52, kLogic),
      MARL_AUDIO_ROW(GetSystemCallStatus, 53, kLogic),
      MARL_AUDIO_ROW(GetAudioFocusStatus, 54, kLogic),
      MARL_AUDIO_ROW(SetAudioExclusiveMode, 55, kLogic),
      MARL_AUDIO_ROW(GetAudioExclusiveMode, 56, kLogic),
      MARL_AUDIO_ROW(Mute, 57, kLogic),
      MARL_AUDIO_ROW(IsMute, 58, kLogic),
      MARL_AUDIO_ROW(GetCurrentMicrophoneEnergy, 59, kLogic),
      MARL_AUDIO_ROW(GetCurrentSpeakerEnergy, 60, kLogic),
      MARL_AUDIO_ROW(GetStats, 61, kLogic),
      MARL_AUDIO_ROW(GetRecvReport, 62, kLogic),
      MARL_AUDIO_ROW(GetSendReport, 63, kLogic),
      MARL_AUDIO_ROW(GetSendDspScheduleInfo, 64, kLogic),
      MARL_AUDIO_ROW(GetRecvDspScheduleInfo, 65, kLogic),
      MARL_AUDIO_ROW(SendDtmf, 66, kLogic),
      MARL_AUDIO_ROW(SetEnableAutoDump, 67, kLogic),
      MARL_AUDIO_ROW(GetEnableAutoDump, 68, kLogic),
      MARL_AUDIO_ROW(SetEnableVexoDumpToMemory, 69, kLogic),
      MARL_AUDIO_ROW(GetEnableVexoDumpToMemory, 70, kLogic),
      MARL_AUDIO_ROW(VexoDump, 71, kLogic),
      MARL_AUDIO_ROW(SetMicCaptureMode, 72, kLogic),
      MARL_AUDIO_ROW(GetMicCaptureMode, 73, kLogic),
      MARL_AUDIO_ROW(SetCaptureRawMode, 74, kLogic),
      MARL_AUDIO_ROW(GetCaptureRawMode, 75, kLogic),
      MARL_AUDIO_ROW(SetSingleChannelMode, 76, kLogic),
      MARL_AUDIO_ROW(GetSingleChannelMode, 77, kLogic),
      MARL_AUDIO_ROW(RestartCaptureAndPlayout, 78, kLogic),
      MARL_AUDIO_ROW(RestartAudioCapture, 79, kLogic),
      MARL_AUDIO_ROW(RestartAudioPlayout, 80, kLogic),
      MARL_AUDIO_ROW(RestartCaptureAndPlayout2, 81, kCallback),
      MARL_AUDIO_ROW(RestartAudioCapture2, 82, kCallback),
      MARL_AUDIO_ROW(RestartAudioPlayout2, 83, kCallback),
      MARL_AUDIO_ROW(RestartAudioHardwareCapture, 84, kLogic),
      MARL_AUDIO_ROW(UpdateFec, 85, kLogic),
      MARL_AUDIO_ROW(EnableCni, 86, kCallback),
      MARL_AUDIO_ROW(IsCniEnabled, 87, kLogic),
      MARL_AUDIO_ROW(StartHardwareProjectionAudioCapture, 88, kLogic),
      MARL_AUDIO_ROW(StopHardwareProjectionAudioCapture, 89, kLogic),
      MARL_AUDIO_ROW(MuteSpk, 90, kLogic),
      MARL_AUDIO_ROW(IsSpkMuted, 91, kLogic),
      MARL_AUDIO_ROW(MuteMic, 92, kLogic),
      MARL_AUDIO_ROW(IsMicMuted, 93, kLogic),
      MARL_AUDIO_ROW(EnableAudioDns, 94, kCallback),
      MARL_AUDIO_ROW(IsAudioDnsEnabled, 95, kLogic),
      MARL_AUDIO_ROW(GetNisqaMosScores, 96, kLogic),
      MARL_AUDIO_ROW(ResetTvsSession, 97, kLogic),
      MARL_AUDIO_ROW(SetCtiPhoneUserId, 98, kLogic),
      MARL_AUDIO_ROW(SetAudioBypass, 99, kCallback),
      MARL_AUDIO_ROW(GetSpeakersIdList, 100, kLogic),
      MARL_AUDIO_ROW(DeleteCtiPhoneUserId, 101, kLogic),
      MARL_AUDIO_ROW(ClearCtiPhoneUserId, 102, kLogic),
      MARL_AUDIO_ROW(EnableMarlMicFraming, 103, kLogic),
      MARL_AUDIO_ROW(EnableMarlSpkFraming, 104, kLogic),
      MARL_AUDIO_ROW(StartAudioPlay, 105, kLogic),
      MARL_AUDIO_ROW(StopAudioPlay, 106, kLogic),
      MARL_AUDIO_ROW(StartAudioRecord, 107, kLogic),
      MARL_AUDIO_ROW(StopAudioRecord, 108, kLogic),
      MARL_AUDIO_ROW(IsPlayingFile, 109, kLogic),
      MARL_AUDIO_ROW(SetAudioRecvChannel, 110, kCallback),
      MARL_AUDIO_ROW(GetAudioRecvChannel, 111, kLogic),
      MARL_AUDIO_ROW(SetAudioSendChannel, 112, kCallback),
      MARL_AUDIO_ROW(GetAudioSendChannel, 113, kLogic),
      MARL_AUDIO_ROW(SetAudioStreamVolume, 114, kCallback),
      MARL_AUDIO_ROW(GetAudioStreamVolume, 115, kLogic),
      MARL_AUDIO_ROW(UpdateSubRtpStreamList, 116, kCallback),
      MARL_AUDIO_ROW(StartAllRtpStreamMix, 117, kCallback),
      MARL_AUDIO_ROW(StopAllRtpStreamMix, 118, kCallback),
      MARL_AUDIO_ROW(EnableRtpStreamMixMic, 119, kCallback),
      MARL_AUDIO_ROW(SetRtspLocalMicMute, 120, kCallback),
      MARL_AUDIO_ROW(SetRtspRtpKeepAlive, 121, kLogic),
      MARL_AUDIO_ROW(SetRtspAudioCodecInfo, 122, kLogic),
      MARL_AUDIO_ROW(GetRtspAudioCodecInfo, 123, kLogic),
      MARL_AUDIO_ROW(SetValidSubList, 124, kLogic),
      MARL_AUDIO_ROW(ResetAudioStreamVolume, 125, kLogic),
      MARL_AUDIO_ROW(HasMicPermission, 126, kLogic),
      MARL_AUDIO_ROW(SetStopFraming, 127, kLogic),
      MARL_AUDIO_ROW(UpdateCodecInfo, 128, kLogic),
      MARL_AUDIO_ROW(DisconnectAudioPlayOut, 129, kCallback),
      MARL_AUDIO_ROW(ReconnectAudioPlayOut, 130, kCallback),
      MARL_AUDIO_ROW(DisconnectAudioRecord, 131, kCallback),
      MARL_AUDIO_ROW(ReconnectAudioRecord, 132, kCallback),
      MARL_AUDIO_ROW(IsAudioRecordDisconnect, 133, kLogic),
      MARL_AUDIO_ROW(IsAudioPlayOutDisconnect, 134, kLogic),
      MARL_AUDIO_ROW(StartSystemAudioDetection, 135, kCallback),
      MARL_AUDIO_ROW(StopSystemAudioDetection, 136, kCallback),
      MARL_AUDIO_ROW(GetAudioRemoteSignalLevel, 137, kLogic),
      MARL_AUDIO_ROW(StartDeliveryStream, 138, kLogic),
      MARL_AUDIO_ROW(StopDeliveryStream, 139, kLogic),
      MARL_AUDIO_ROW(AddFilterUser, 140, kLogic),
      MARL_AUDIO_ROW(RemoveFilterUser, 141, kLogic),
      MARL_AUDIO_ROW(SwitchIncentiveUser, 142, kLogic),
      MARL_AUDIO_ROW(StartUltrasoundTrack, 143, kCallback),
      MARL_AUDIO_ROW(StopUltrasoundTrack, 144, kCallback),
      MARL_AUDIO_ROW(SetUltrasoundData, 145, kCallback),
      MARL_AUDIO_ROW(StartPlayRingFile, 146, kLogic),
      MARL_AUDIO_ROW(StopPlayRingFile, 147, kLogic),
      MARL_AUDIO_ROW(SetTalkType, 148, kLogic),
      MARL_AUDIO_ROW(UseZrtc, 149, kLogic),
      MARL_AUDIO_ROW(IsExistSession, 150, kLogic),
      MARL_AUDIO_ROW(UpdateUserInfos, 151, kLogic),
      MARL_AUDIO_ROW(RecvAudioNetData, 152, kLogic),
      MARL_AUDIO_ROW(GetMediaTimeStamps, 153, kLogic),
      MARL_AUDIO_ROW(UpdateMediaTimeStamps, 154, kLogic),
      MARL_AUDIO_ROW(UpdateSubscribeRequest, 155, kLogic),
      MARL_AUDIO_ROW(UpdateSfuNetStatistic, 156, kLogic),
      MARL_AUDIO_ROW(UpdateSfuMediaCacheMs, 157, kLogic),
      MARL_AUDIO_ROW(UpdateSfuChannelStatus, 158, kLogic),
      MARL_AUDIO_ROW(GetAudioStatisticResult, 159, kLogic),
      MARL_AUDIO_ROW(CalculateAudioMos, 160, kLogic),
      MARL_AUDIO_ROW(AudioDumpCapture, 161, kLogic),
      MARL_AUDIO_ROW(SetMediaZrtcEnable, 162, kLogic),
      MARL_AUDIO_ROW(GetMediaZrtcEnable, 163, kLogic),
      MARL_AUDIO_ROW(SetAudioAecMode, 164, kLogic),
      MARL_AUDIO_ROW(GetAudioAecMode, 165, kLogic),
      MARL_AUDIO_ROW(SetAudioSourceMode, 166, kLogic),
      MARL_AUDIO_ROW(GetAudioSourceMode, 167, kLogic),
      MARL_AUDIO_ROW(SetAudioApiMode, 168, kLogic),
      MARL_AUDIO_ROW(GetAudioApiMode, 169, kLogic),
      MARL_AUDIO_ROW(PostMicFraming, 170, kLogic),
      MARL_AUDIO_ROW(SetShareAudioToBo, 171, kLogic),
      MARL_AUDIO_ROW(EnableEngineSpkFraming, 172, kLogic),
      MARL_AUDIO_ROW(StartAudioMicMergeFraming, 173, kLogic),
      MARL_AUDIO_ROW(StopAudioMicMergeFraming, 174, kLogic),
      MARL_AUDIO_ROW(ForceHandleShareAec, 175, kLogic),
      MARL_AUDIO_ROW(SetMarlSpkFramingParams, 176, kLogic),
      MARL_AUDIO_ROW(EnableShareSpkPlay, 177, kLogic),
      MARL_AUDIO_ROW(EnableMiniTelepresenceMode, 178, kLogic),
      MARL_AUDIO_ROW(SetMiniTelepresenceConfig, 179, kLogic),
      MARL_AUDIO_ROW(EnableNotifyAudioShareData, 180, kLogic),
      MARL_AUDIO_ROW(SetAudioRecordSource, 181, kCallback),
      MARL_AUDIO_ROW(EnableP2pMultiEncoding, 184, kLogic),
      MARL_AUDIO_ROW(CreateEncoder, 185, kLogic),
      MARL_AUDIO_ROW(GetCurrentShareEnergy, 186, kLogic),
  };
}

// Runs the complete check of every row in turn. What is verified for a method lives in MethodRow;
// this test adds the proof that the table is complete.
TEST(AudioApiTable, EveryPostedMethodRunsItsOperationOnceAndAnswersOnItsExecutor) {
  const auto rows = PostedMethods();
  // Slots 10 to 186 are 177 numbers; without the four direct methods 47, 48, 182 and 183 that
  // leaves 173. A row deleted by accident fails here, where otherwise its method would simply go
  // untested. Change the number together with the table.
  ASSERT_EQ(rows.size(), 173u);
  for (const auto& row : rows) row.check();
}

// Pins down the split between the two executors for one method, with the thread of the answer and
// the thread of the operation checked separately.
TEST(AudioApiTable, IsMicAvailableRunsOnTheLogicExecutorAndAnswersOnTheCallbackExecutor) {
  // IsMicAvailable: operation on the logic executor, answer on the callback executor.
  auto fake = std::make_shared<FakeAudio>();
  // Files the fake as the audio module for the duration of the test. The tests of the missing
  // module rely on no registration being left over from an earlier test.
  RegisteredModule<Audio> registered(fake);
  fake->Answer(true);
  // The answer arrives on another thread, so the callback hands its thread id over through a
  // promise instead of writing a plain local that this thread would read without synchronisation.
  std::promise<std::thread::id> answered;
  AudioApi::IsMicAvailable([&](int, const std::string&, bool) { answered.set_value(std::this_thread::get_id()); });
  auto future = answered.get_future();
  // The five seconds are only an upper bound that turns a lost answer into a failure instead of a
  // hang. A normal run continues as soon as the callback has run.
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), ThreadOf(Fiber::GetCallbackExecutor()));
  // LastCall is read only after the fake has counted one finished call, because the operation runs
  // on a different thread from this one.
  ASSERT_TRUE(fake->WaitFinished(1));
  EXPECT_EQ(fake->LastCall().thread, ThreadOf(Fiber::GetLogicExecutor()));
}

// Without a module every posted method answers 902001 and the default.
TEST(AudioApiTable, WithoutModuleAPostedMethodAnswersModuleNotInit) {
  // No RegisteredModule exists in this test, and that absence is the condition under test. The
  // promise carries the code, the message and the value together, so the three checks below are
  // about one and the same answer.
  std::promise<std::tuple<int, std::string, int>> answered;
  AudioApi::GetIncentiveId(7, [&](int code, const std::string& message, int value) {
    answered.set_value({code, message, value});
  });
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  // get() may be called once on a future, so the whole tuple is taken out here and then unpacked.
  const auto [code, message, value] = future.get();
  EXPECT_EQ(code, base::result::kModuleNotInit);
  EXPECT_EQ(message, "module not init");
  // The callback still receives a value next to the error code, and it is the default of the
  // result type, here 0. A caller has to look at the code to tell it from a real 0.
  EXPECT_EQ(value, 0);
}

// A getter that fails still has to hand a record to its callback. The record is a default one, and
// its defaults are not all zero, so an answer built from zeroed memory would fail this test.
TEST(AudioApiTable, FailedRecordGettersAnswerTheRecordsDefaults) {
  auto fake = std::make_shared<FakeAudio>();
  RegisteredModule<Audio> registered(fake);
  // The failure stays in force until the script of the fake is replaced, so this one line makes
  // both getters below fail.
  fake->Throw(902006, "function not support");
  std::promise<Stats> stats;
  std::promise<AudioCodec> codec;
  AudioApi::GetStats(1, [&](int, const std::string&, Stats value) { stats.set_value(value); });
  AudioApi::GetRtspAudioCodecInfo(1, [&](int, const std::string&, AudioCodec value) { codec.set_value(value); });
  // Both calls are posted before either answer is awaited, so each needs its own promise, and the
  // order in which they finish does not matter.
  auto statsValue = stats.get_future();
  auto codecValue = codec.get_future();
  ASSERT_EQ(statsValue.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(codecValue.wait_for(5s), std::future_status::ready);
  const auto s = statsValue.get();
  // A codec of -1 marks both directions as having none set, while 0 would read as a real codec
  // number.
  EXPECT_EQ(s.send.codec, -1);
  EXPECT_EQ(s.receive.codec, -1);
  // The default codec record has one channel, not zero.
  EXPECT_EQ(codecValue.get().channel, 1);
}

// An empty std::function throws std::bad_function_call when it is called, so the API has to leave
// the callback out and still carry out the operation.
TEST(AudioApiTable, AnEmptyCallbackStillRunsTheOperation) {
  auto fake = std::make_shared<FakeAudio>();
  RegisteredModule<Audio> registered(fake);
  AudioApi::EnableVtuner(true, {});
  // There is no answer to wait for, so the finished call counted by the fake is the signal that
  // the operation has run.
  ASSERT_TRUE(fake->WaitFinished(1));
  EXPECT_EQ(fake->LastCall().name, "EnableVtuner");
  // EnableVtuner answers on the callback executor. Draining it gives whatever was posted there for
  // the empty callback time to run before the test ends, so that a throw would surface in this
  // test and not in a later one.
  Drain(Fiber::GetCallbackExecutor());
}

// The direct methods run on the caller's thread under "audio.<Method>".
TEST(AudioApiDirect, RunOnTheCallingThreadAndAnswerTheModulesValueOrItsFailure) {
  // One fake serves the whole table, so its call list grows from row to row and its script is set
  // anew for each.
  auto fake = std::make_shared<FakeAudio>();
  RegisteredModule<Audio> registered(fake);
  const std::vector<uint8_t> bytes{1, 2, 3};
  // The three results are shared by the rows: call() writes into one of them, and code(),
  // message() and isDefault() read it back. The readers therefore mean something only directly
  // after call() of the same row, because SendSignal overwrites what SendData left in the same
  // variable.
  Response<bool> flag;
  Response<AudioFrameData> frame;
  Response<EmptyData> empty;
  // Hides the three result types behind functions of one shape, so that a single loop can check
  // methods that return a flag, a frame or nothing. isDefault tells whether the result carries the
  // default value; for methods without a value it is constantly true.
  struct Row {
    const char* name;
    std::function<void()> call;
    std::function<int()> code;
    std::function<std::string()> message;
    std::function<bool()> isDefault;
    std::any value;  // what the module answers
  };
  // Differs from a default frame in each of its three members, so a frame that was not passed
  // through cannot look like this one.
  AudioFrameData someFrame{2, 48000, {5, 6}};
  const std::vector<Row> rows = {
      {"SendData", [&] { empty = AudioApi::SendData(3, bytes); }, [&] { return empty.code; },
       [&] { return empty.message; }, [] { return true; }, {}},
      {"SendSignal", [&] { empty = AudioApi::SendSignal(3, bytes); }, [&] { return empty.code; },
       [&] { return empty.message; }, [] { return true; }, {}},
      {"SetShareAudioDevice", [&] { flag = AudioApi::SetShareAudioDevice("dev"); }, [&] { return flag.code; },
       [&] { return flag.message; }, [&] { return !flag.value; }, true},
      {"PrepareSoundShare", [&] { flag = AudioApi::PrepareSoundShare("a", "b", "c"); }, [&] { return flag.code; },
       [&] { return flag.message; }, [&] { return !flag.value; }, true},
      {"GetSpkData", [&] { frame = AudioApi::GetSpkData(2, 48000); }, [&] { return frame.code; },
       [&] { return frame.message; }, [&] { return Same(frame.value, AudioFrameData{}); }, someFrame},
      {"GetSpkDataByTalkId", [&] { frame = AudioApi::GetSpkDataByTalkId(1, 2, 48000); }, [&] { return frame.code; },
       [&] { return frame.message; }, [&] { return Same(frame.value, AudioFrameData{}); }, someFrame},
  };
  // Each row is called twice, first with a value from the module and then with a failure, so that
  // the second call also shows what happens to the value the first one left behind.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The count is taken relative to the earlier rows. Each row adds two calls, so the second row
    // starts at 2 and expects 3 after its first call.
    const auto before = fake->Calls().size();
    base::threading::FakeClock clock;
    // The value is copied into the script, while the clock is captured by reference and dies at
    // the end of this iteration. That works because the Throw further down takes the place of the
    // script while the clock still exists, and the next row installs a script with its own clock.
    fake->SetScript([&clock, value = row.value](const FakeAudio::Call&) {
      // Moving the fake clock makes the call appear to last 20 ms without a real delay. Without
      // this step the call would take no time on that clock, and the monitor line counted below
      // would not be written.
      clock.Advance(20ms);  // past the monitor's 10 ms
      return value;
    });
    LogCapture log;
    row.call();
    ASSERT_EQ(fake->Calls().size(), before + 1);
    EXPECT_EQ(fake->LastCall().name, row.name);
    // The same thread as the caller: a direct method must not post a task, which is the difference
    // from the methods of the table above.
    EXPECT_EQ(fake->LastCall().thread, std::this_thread::get_id());
    EXPECT_EQ(row.code(), base::result::kSuccess);
    EXPECT_EQ(row.message(), "");
    // Both sides agree in either case. SetShareAudioDevice answers true, so the result is not the
    // default and the row has a value: false equals false. SendData has no value to give: true
    // equals true.
    EXPECT_EQ(row.isDefault(), !row.value.has_value()) << "the module's value";
    // Exactly one line has to contain both texts, for SendData "[marl.audio]" and
    // "api:[audio.SendData]". The capture is created inside the loop, so lines of earlier rows are
    // not counted.
    EXPECT_EQ(log.Count({"[marl.audio]", std::string("api:[audio.") + row.name + "]"}), 1) << "monitor";

    fake->Throw(902006, "function not support");
    row.call();
    EXPECT_EQ(row.code(), 902006);
    EXPECT_EQ(row.message(), "function not support");
    // flag and frame still held the module's value from the first call, so this also proves that a
    // failure replaces the old value with the default instead of keeping it.
    EXPECT_TRUE(row.isDefault());
  }
  using Three = std::tuple<int, int, int>;
  // The last row was GetSpkDataByTalkId(1, 2, 48000). Its failing call was recorded with its
  // arguments too, and their order is checked here. any_cast throws when the stored type is not
  // exactly a tuple of three ints.
  EXPECT_EQ(std::any_cast<Three>(fake->LastCall().arguments), Three(1, 2, 48000));
}

// Covers one method for each of the three result shapes: a frame, no value and a flag. The answer
// is returned directly, so nothing has to be awaited.
TEST(AudioApiDirect, WithoutModuleAnswerModuleNotInitAndNoSamples) {
  const auto frame = AudioApi::GetSpkData(2, 48000);
  EXPECT_EQ(frame.code, base::result::kModuleNotInit);
  // The frame does not echo the 2 channels and 48000 that were asked for. A caller that ignores
  // the code gets a frame with zero channels and no samples.
  EXPECT_EQ(frame.value.channels, 0);
  EXPECT_EQ(frame.value.sampleRate, 0);
  EXPECT_TRUE(frame.value.data.empty());
  const auto sent = AudioApi::SendData(1, {1});
  EXPECT_EQ(sent.code, base::result::kModuleNotInit);
  const auto share = AudioApi::SetShareAudioDevice("dev");
  EXPECT_EQ(share.code, base::result::kModuleNotInit);
  EXPECT_FALSE(share.value);
}

// An observer that reacts to onMute alone; the other events have empty bodies. onMute(true) raises
// the count by one, onMute(false) leaves it unchanged, and both record the thread they were served
// on.
class MuteObserver : public AudioObserver {
 public:
  void onEvent(int, Event) override {}
  void onIncentiveId(int, int) override {}
  void onSpeakerIds(int, const std::vector<int>&) override {}
  void onMicDeviceOpenFailed(const std::string&) override {}
  void onSpkDeviceOpenFailed(const std::string&) override {}
  void onMicDeviceError(const std::string&) override {}
  void onSpkDeviceError(const std::string&) override {}
  void onMicrophoneNormal() override {}
  void onSpeakerNormal() override {}
  void onMuteDetection() override {}
  void onVexoSwitchToRns(int, long long) override {}
  void onAudioOccupied(AudioOccupancy) override {}
  void onDecoderVolumeChange(int, int) override {}
  void onSetRecvChannelFailed(int) override {}
  void onNoMicPermission() override {}
  void onSpkMute(bool) override {}
  void onRenderDeviceSetDone() override {}
  void onAudioRecordConnectStatusChanged(int, bool) override {}
  void onAudioPlayOutConnectStatusChanged(int, bool) override {}
  void onNotifyWhetherStartSoundShare() override {}
  void onOutputDeviceVolumeTooLow(const std::string&, int) override {}
  void onMicDeviceVolume(int) override {}
  void onAudioFocusStatus(bool) override {}
  void onDirectionUpdate(int, MediaDirection) override {}
  void onMute(bool mute) override {
    mutes.fetch_add(mute ? 1 : 0);
    thread = std::this_thread::get_id();
  }
  // Written on the thread that serves the observer and read by the test thread, hence the atomics.
  // std::thread::id can be held in one because it is trivially copyable.
  std::atomic<int> mutes{0};
  std::atomic<std::thread::id> thread;
};

// Follows one observer from registration to removal, with the same signal raised before and after.
// The signal is raised on the test thread but has to be served on the callback executor.
TEST(AudioApiObservers, AddedThroughTheApiServedOnTheCallbackExecutorUntilRemoved) {
  auto fake = std::make_shared<FakeAudio>();
  RegisteredModule<Audio> registered(fake);
  auto observer = std::make_shared<MuteObserver>();
  AudioApi::AddObserver(observer);
  fake->signals.onMute(true);
  // Raising the signal does not wait for its observers, so the test polls until the count has
  // arrived.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return observer->mutes.load() == 1; }));
  EXPECT_EQ(observer->thread.load(), ThreadOf(Fiber::GetCallbackExecutor()));
  // The observer object stays alive here, so it is the removal and not an expired pointer that has
  // to stop the delivery.
  AudioApi::RemoveObserver(observer);
  fake->signals.onMute(true);
  // Needed to make the next check meaningful: an event delivered by mistake would still be queued
  // on the callback executor, and the count would be 1 simply because nobody had run it yet.
  Drain(Fiber::GetCallbackExecutor());
  EXPECT_EQ(observer->mutes.load(), 1);
}

// Registering has no result to return, so without a module the log is the only place where the
// failure shows.
TEST(AudioApiObservers, WithoutModuleNothingIsConnectedAndTheFailureIsLogged) {
  auto observer = std::make_shared<MuteObserver>();
  LogCapture log;
  AudioApi::AddObserver(observer);
  // An empty weak_ptr combined with a missing module: the call only has to come back normally, and
  // its log line is not checked.
  AudioApi::RemoveDataObserver(std::weak_ptr<AudioDataObserver>());
  // At least one line, not exactly one, so that the failure may be reported in more than one
  // place.
  EXPECT_GE(log.Count({"[marl.audio]", "AudioApi::AddObserver"}), 1);
}

// The exported functions.
#define MARL_AUDIO_SYNC_ROW(Name, Limited) \
  client_api::test::SyncRow<FakeAudio, Audio, &Audio::Name, Fields>(#Name, "marl.audio", Limited, &marl::audio::Name)

// The exported functions that block until the module has answered and then return the result. They
// are drawn from the rows marked kLogic in the table of posted methods. The second column tells
// whether the wait has a time limit: GetAudioAecMode has one and can answer with a timeout, while
// StopPlayFile waits until its task has run or was dropped.
std::vector<TableRow> WaitingFunctions() {
  return {
      MARL_AUDIO_SYNC_ROW(GetSpeakerIds, false),
      MARL_AUDIO_SYNC_ROW(GetIncentiveId, false),
      MARL_AUDIO_SYNC_ROW(StartPlayFile, false),
      MARL_AUDIO_SYNC_ROW(StopPlayFile, false),
      MARL_AUDIO_SYNC_ROW(StartRecordForMicrophoneTest, false),
      MARL_AUDIO_SYNC_ROW(StopRecordForMicrophoneTest, false),
      MARL_AUDIO_SYNC_ROW(StartPlaybackForMicrophoneTest, false),
      MARL_AUDIO_SYNC_ROW(StopPlaybackForMicrophoneTest, false),
      MARL_AUDIO_SYNC_ROW(IsVtunerEnabled, false),
      MARL_AUDIO_SYNC_ROW(IsAnsEnabled, false),
      MARL_AUDIO_SYNC_ROW(IsAecEnabled, false),
      MARL_AUDIO_SYNC_ROW(IsAgcEnabled, false),
      MARL_AUDIO_SYNC_ROW(StartSoundShare, false),
      MARL_AUDIO_SYNC_ROW(IsShareSoundSharing, false),
      MARL_AUDIO_SYNC_ROW(StopSoundShare, false),
      MARL_AUDIO_SYNC_ROW(GetAudioOccupancyStatus, false),
      MARL_AUDIO_SYNC_ROW(GetSystemCallStatus, false),
      MARL_AUDIO_SYNC_ROW(GetAudioFocusStatus, false),
      MARL_AUDIO_SYNC_ROW(SetAudioExclusiveMode, false),
      MARL_AUDIO_SYNC_ROW(GetAudioExclusiveMode, false),
      MARL_AUDIO_SYNC_ROW(GetCurrentMicrophoneEnergy, false),
      MARL_AUDIO_SYNC_ROW(GetCurrentSpeakerEnergy, false),
      MARL_AUDIO_SYNC_ROW(GetStats, false),
      MARL_AUDIO_SYNC_ROW(SetEnableAutoDump, false),
      MARL_AUDIO_SYNC_ROW(GetEnableAutoDump, false),
      MARL_AUDIO_SYNC_ROW(SetEnableVexoDumpToMemory, false),
      MARL_AUDIO_SYNC_ROW(GetEnableVexoDumpToMemory, false),
      MARL_AUDIO_SYNC_ROW(SetMicCaptureMode, false),
      MARL_AUDIO_SYNC_ROW(GetMicCaptureMode, false),
      MARL_AUDIO_SYNC_ROW(SetCaptureRawMode, false),
      MARL_AUDIO_SYNC_ROW(GetCaptureRawMode, false),
      MARL_AUDIO_SYNC_ROW(SetSingleChannelMode, false),
      MARL_AUDIO_SYNC_ROW(GetSingleChannelMode, false),
      MARL_AUDIO_SYNC_ROW(RestartCaptureAndPlayout, false),
      MARL_AUDIO_SYNC_ROW(RestartAudioCapture, false),
      MARL_AUDIO_SYNC_ROW(RestartAudioPlayout, false),
      MARL_AUDIO_SYNC_ROW(RestartAudioHardwareCapture, false),
      MARL_AUDIO_SYNC_ROW(IsCniEnabled, false),
      MARL_AUDIO_SYNC_ROW(MuteSpk, false),
      MARL_AUDIO_SYNC_ROW(IsSpkMuted, false),
      MARL_AUDIO_SYNC_ROW(MuteMic, false),
      MARL_AUDIO_SYNC_ROW(IsMicMuted, false),
      MARL_AUDIO_SYNC_ROW(IsAudioDnsEnabled, false),
      MARL_AUDIO_SYNC_ROW(StartAudioRecord, false),
      MARL_AUDIO_SYNC_ROW(StopAudioRecord, false),
      MARL_AUDIO_SYNC_ROW(IsPlayingFile, false),
      MARL_AUDIO_SYNC_ROW(GetAudioRecvChannel, false),
      MARL_AUDIO_SYNC_ROW(GetAudioSendChannel, false),
      MARL_AUDIO_SYNC_ROW(GetAudioStreamVolume, false),
      MARL_AUDIO_SYNC_ROW(SetRtspRtpKeepAlive, false),
      MARL_AUDIO_SYNC_ROW(SetRtspAudioCodecInfo, false),
      MARL_AUDIO_SYNC_ROW(GetRtspAudioCodecInfo, false),
      MARL_AUDIO_SYNC_ROW(HasMicPermission, false),
      MARL_AUDIO_SYNC_ROW(IsAudioRecordDisconnect, true),
      MARL_AUDIO_SYNC_ROW(IsAudioPlayOutDisconnect, true),
      MARL_AUDIO_SYNC_ROW(AddFilterUser, false),
      MARL_AUDIO_SYNC_ROW(RemoveFilterUser, false),
      MARL_AUDIO_SYNC_ROW(SwitchIncentiveUser, false),
      MARL_AUDIO_SYNC_ROW(RecvAudioNetData, false),
      MARL_AUDIO_SYNC_ROW(SetMediaZrtcEnable, true),
      MARL_AUDIO_SYNC_ROW(GetMediaZrtcEnable, true),
      MARL_AUDIO_SYNC_ROW(SetAudioAecMode, true),
      MARL_AUDIO_SYNC_ROW(GetAudioAecMode, true),
      MARL_AUDIO_SYNC_ROW(SetAudioSourceMode, true),
      MARL_AUDIO_SYNC_ROW(GetAudioSourceMode, true),
      MARL_AUDIO_SYNC_ROW(SetAudioApiMode, true),
      MARL_AUDIO_SYNC_ROW(GetAudioApiMode, true),
      MARL_AUDIO_SYNC_ROW(PostMicFraming, false),
      MARL_AUDIO_SYNC_ROW(StartAudioMicMergeFraming, false),
      MARL_AUDIO_SYNC_ROW(StopAudioMicMergeFraming, false),
      MARL_AUDIO_SYNC_ROW(EnableShareSpkPlay, false),
      MARL_AUDIO_SYNC_ROW(EnableNotifyAudioShareData, false),
      MARL_AUDIO_SYNC_ROW(EnableP2pMultiEncoding, false),
      MARL_AUDIO_SYNC_ROW(CreateEncoder, false),
      MARL_AUDIO_SYNC_ROW(GetCurrentShareEnergy, false),
  };
}

// Runs the check of each waiting function in turn, after making sure that none is missing from the
// list.
TEST(AudioSyncFunctions, EachWaitingFunctionHandsTheModulesValueThroughUnderItsMonitor) {
  const auto rows = WaitingFunctions();
  // 65 functions wait without a limit and 10 with one. The sum is written in two parts so that a
  // change shows which group it belongs to; moving a function between the groups leaves the total
  // at 75 and is not noticed by this line.
  ASSERT_EQ(rows.size(), 65u + 10u);
  for (const auto& row : rows) row.check();
}

using client_api::test::Forwarded;
using client_api::test::ForwardRow;

// These functions take a callback and return without waiting. They are the methods marked
// kCallback in the table of posted methods, except the three of the ultrasound track, which are
// not in this list: 40 less 3 gives 37.
TEST(AudioSyncFunctions, ForwardersHandTheCallbackOnAndAnswerOnTheCallbackExecutor) {
  // The name is given as text next to the function pointer, and nothing ties the two together at
  // compile time. When a row is copied, both have to be changed.
  const std::vector<ForwardRow> rows{
      Forwarded("IsMicAvailable", &marl::audio::IsMicAvailable),
      Forwarded("IsSpkAvailable", &marl::audio::IsSpkAvailable),
      Forwarded("SetMicVolume", &marl::audio::SetMicVolume),
      Forwarded("SetMicDeviceVolume", &marl::audio::SetMicDeviceVolume),
      Forwarded("SetSpkVolume", &marl::audio::SetSpkVolume),
      Forwarded("GetMicVolume", &marl::audio::GetMicVolume),
      Forwarded("GetMicDeviceVolume", &marl::audio::GetMicDeviceVolume),
      Forwarded("GetSpkVolume", &marl::audio::GetSpkVolume),
      Forwarded("PlayTone", &marl::audio::PlayTone),
      Forwarded("SetRingToneFilePath", &marl::audio::SetRingToneFilePath),
      Forwarded("StopRingTone", &marl::audio::StopRingTone),
      Forwarded("SetAudioMode", &marl::audio::SetAudioMode),
      Forwarded("EnableVtuner", &marl::audio::EnableVtuner),
      Forwarded("EnableAns", &marl::audio::EnableAns),
      Forwarded("EnableAec", &marl::audio::EnableAec),
      Forwarded("EnableAgc", &marl::audio::EnableAgc),
      Forwarded("RestartCaptureAndPlayout2", &marl::audio::RestartCaptureAndPlayout2),
      Forwarded("RestartAudioCapture2", &marl::audio::RestartAudioCapture2),
      Forwarded("RestartAudioPlayout2", &marl::audio::RestartAudioPlayout2),
      Forwarded("EnableCni", &marl::audio::EnableCni),
      Forwarded("EnableAudioDns", &marl::audio::EnableAudioDns),
      Forwarded("SetAudioBypass", &marl::audio::SetAudioBypass),
      Forwarded("SetAudioRecvChannel", &marl::audio::SetAudioRecvChannel),
      Forwarded("SetAudioSendChannel", &marl::audio::SetAudioSendChannel),
      Forwarded("SetAudioStreamVolume", &marl::audio::SetAudioStreamVolume),
      Forwarded("UpdateSubRtpStreamList", &marl::audio::UpdateSubRtpStreamList),
      Forwarded("StartAllRtpStreamMix", &marl::audio::StartAllRtpStreamMix),
      Forwarded("StopAllRtpStreamMix", &marl::audio::StopAllRtpStreamMix),
      Forwarded("EnableRtpStreamMixMic", &marl::audio::EnableRtpStreamMixMic),
      Forwarded("SetRtspLocalMicMute", &marl::audio::SetRtspLocalMicMute),
      Forwarded("DisconnectAudioPlayOut", &marl::audio::DisconnectAudioPlayOut),
      Forwarded("ReconnectAudioPlayOut", &marl::audio::ReconnectAudioPlayOut),
      Forwarded("DisconnectAudioRecord", &marl::audio::DisconnectAudioRecord),
      Forwarded("ReconnectAudioRecord", &marl::audio::ReconnectAudioRecord),
      Forwarded("StartSystemAudioDetection", &marl::audio::StartSystemAudioDetection),
      Forwarded("StopSystemAudioDetection", &marl::audio::StopSystemAudioDetection),
      Forwarded("SetAudioRecordSource", &marl::audio::SetAudioRecordSource),
  };
  // Guards against a dropped row, as the counts of the other tables do.
  ASSERT_EQ(rows.size(), 37u);
  // The module tag and the class name passed here are shared by the rows, which therefore carry
  // only their own name and function.
  client_api::test::ExpectForwarded<FakeAudio, Audio>(rows, "marl.audio", "AudioApi", SetFault);
}

// The setting for tests that call the exported functions one at a time. The test framework creates
// a new object for each test, so scripts and recorded calls do not carry over from one test to the
// next.
class AudioSyncTest : public ::testing::Test {
 protected:
  // Runs before the members are destroyed, so tasks that are still queued find the fake and its
  // registration in place.
  void TearDown() override {
    // The limit is not stored in the fixture, so the 50 ms set by the timeout test would otherwise
    // still apply to the tests that follow it.
    detail::SetSyncCallLimit(std::chrono::nanoseconds(0));
    // The logic executor comes first because its tasks can post answers to the callback executor.
    // In the opposite order such an answer could still be queued after both calls.
    Drain(Fiber::GetLogicExecutor());
    Drain(Fiber::GetCallbackExecutor());
  }

  // Has to be declared before the registration, which is initialised from it. Destruction runs the
  // other way round, so the registration ends before the fixture gives up its reference to the
  // fake.
  std::shared_ptr<FakeAudio> m_fake = std::make_shared<FakeAudio>();
  RegisteredModule<Audio> m_registered{m_fake};
};

// Lets one bounded call run into its limit while the module is still busy, then checks that the
// late result does not turn up as the answer of the next call.
TEST_F(AudioSyncTest, BoundedWaitTimesOutAndTheNextCallIsFresh) {
  // Short enough to keep the test quick. The module is held back by a promise and not by a sleep,
  // so the timeout does not depend on how fast the machine is.
  detail::SetSyncCallLimit(50ms);
  std::promise<void> release;
  // A script has to be copyable, and a std::future is not. The shared future can be captured by
  // value.
  auto released = release.get_future().share();
  // Blocks the thread that runs the operation until the test releases it. The return type is
  // spelled out because the lambda returns an AudioAecMode, which has to be wrapped in std::any.
  m_fake->SetScript([released](const FakeAudio::Call&) -> std::any {
    released.wait();
    return AudioAecMode(2);
  });
  const auto late = GetAudioAecMode();
  EXPECT_EQ(late.code, base::result::kSyncCallTimeout);
  EXPECT_EQ(late.message, "Sync call timeout");
  // The caller gets the default and not the 2 that the module is going to return, since the module
  // has not answered at this point.
  EXPECT_EQ(late.value, AudioAecMode{});
  // Must come before the wait below: the operation cannot finish while it is held, and
  // WaitFinished would run into its own limit.
  release.set_value();
  ASSERT_TRUE(m_fake->WaitFinished(1));
  // The fake having finished does not mean that the task around it has. Draining the executor lets
  // the abandoned call complete entirely before the next one starts.
  Drain(Fiber::GetLogicExecutor());
  // Chosen to differ from the late 2 and from the default: if the next call received the old
  // result, the value check would show it.
  m_fake->Answer(AudioAecMode(1));
  const auto next = GetAudioAecMode();
  EXPECT_EQ(next.code, base::result::kSuccess);
  EXPECT_EQ(next.value, AudioAecMode(1));
}

// Two ways for a waiting function to fail: the module throws, or the caller is on a thread where
// waiting is not allowed. In both cases the function returns a code and a text, and no exception
// reaches the caller.
TEST_F(AudioSyncTest, FailuresAndExecutorThreadsAnswerCodeTextAndDefault) {
  m_fake->Throw(902006, "function not support");
  const auto incentive = GetIncentiveId(4);
  EXPECT_EQ(incentive.code, 902006);
  EXPECT_EQ(incentive.message, "function not support");
  EXPECT_EQ(incentive.value, 0);
  // The failure set above still applies, so a second function with a different result type shows
  // that its default is an empty list.
  const auto speakers = GetSpeakerIds(4);
  EXPECT_EQ(speakers.code, 902006);
  EXPECT_TRUE(speakers.value.empty());

  // Taken after the two failing calls, so the comparison below concerns the refused call alone.
  const auto before = m_fake->Calls().size();
  LogCapture log;
  // Runs MuteSpk on the logic executor itself. Waiting there would hold up the executor that has
  // to carry out the operation, so the function refuses at once instead of waiting.
  const auto refused = Fiber::Sync([] { return MuteSpk(true); }, Fiber::GetLogicExecutor(), "test.sync");
  EXPECT_EQ(refused.code, base::result::kBadRequest);
  EXPECT_EQ(refused.message, "Sync call on framework executor thread");
  // The refusal comes before anything is posted: the module has not seen the call, and the speaker
  // state stays as it was.
  EXPECT_EQ(m_fake->Calls().size(), before);
  EXPECT_TRUE(log.Contains("MuteSpk refused: called on a framework executor thread"));
}

// Goes through five functions as an application would call them: four that wait for a value or a
// code, and EnableVtuner, which hands its answer to a callback.
TEST_F(AudioSyncTest, TheApplicationsFiveFunctions) {
  m_fake->Answer(true);
  EXPECT_TRUE(IsVtunerEnabled().value);
  EXPECT_TRUE(GetEnableAutoDump().value);
  EXPECT_EQ(SetEnableAutoDump(true).code, base::result::kSuccess);
  // The previous answer would stay in force, and GetIncentiveId returns an int where the calls
  // before it worked with the answer true.
  m_fake->Answer(17);
  EXPECT_EQ(GetIncentiveId(3).value, 17);
  // Four calls have been recorded by now, so the wait below is for the fifth. Waiting for one
  // finished call would return at once, with LastCall still showing GetIncentiveId.
  const auto before = m_fake->Calls().size();
  // Returns without waiting for the operation, unlike the four calls before it, which is why the
  // test has to wait for the fake itself.
  EnableVtuner(true, {});
  ASSERT_TRUE(m_fake->WaitFinished(before + 1));
  EXPECT_EQ(m_fake->LastCall().name, "EnableVtuner");
  // The arguments are stored as a tuple even when there is only one, so the cast must name
  // tuple<bool> and not bool.
  EXPECT_EQ(std::any_cast<std::tuple<bool>>(m_fake->LastCall().arguments), std::tuple<bool>(true));
}

// The exported counterparts of the direct methods: the thread recorded by the fake has to be the
// thread of the test, which shows that no executor was involved.
TEST_F(AudioSyncTest, DirectFunctionsReturnTheModulesResultWithoutATask) {
  m_fake->Answer(true);
  const auto share = SetShareAudioDevice("dev");
  EXPECT_TRUE(share.value);
  EXPECT_EQ(m_fake->LastCall().thread, std::this_thread::get_id());
  EXPECT_EQ(SendData(1, {1, 2}).code, base::result::kSuccess);
  // Confirms that the thread checked next belongs to SendData and not to the earlier
  // SetShareAudioDevice.
  EXPECT_EQ(m_fake->LastCall().name, "SendData");
  EXPECT_EQ(m_fake->LastCall().thread, std::this_thread::get_id());
}

// StopPlayFile and RestartAudioCapture are both listed without a time limit. If an executor stops
// and drops their task, no timeout would end the wait, so the dropped task itself has to do it.
// Without that, a caller would hang at shutdown.
TEST(AudioSyncStopping, ADroppedTaskEndsTheUnboundedWait) {
  auto fake = std::make_shared<FakeAudio>();
  RegisteredModule<Audio> registered(fake);
  // The functions are wrapped in lambdas so that the helper decides when and on which thread each
  // wait begins.
  client_api::test::ExpectStoppingEndsWaits(
      *fake, [] { return StopPlayFile(); }, [] { return RestartAudioCapture(); });
}

// The device module's client API.
#define MARL_DEVICE_ROW(Name, Slot, Where)                                                                     \
  client_api::test::MethodRow<FakeDevice, audio_device::Device, &audio_device::Device::Name, DeviceFields>(    \
      {#Name, "audio_device" #Name, "marl.audio_device", "DeviceApi::" #Name, Slot, Where}, &audio_device::DeviceApi::Name, \
      SetFault)

// The same row check as for the audio table, applied to the device module with its own fake and
// its own member lists, DeviceFields.
TEST(DeviceApiTable, EveryMethodRunsItsOperationOnceAndAnswersOnItsExecutor) {
  // Four rows answer on the callback executor: SetSystemStreamVolume (32) and the three permission
  // updates (36 to 38). The others answer on the logic executor, including the remaining stream
  // volume methods next to them.
  const std::vector<TableRow> rows = {
      MARL_DEVICE_ROW(GetMicrophones, 7, kLogic),
      MARL_DEVICE_ROW(GetSpeakers, 8, kLogic),
      MARL_DEVICE_ROW(SetMicrophones, 9, kLogic),
      MARL_DEVICE_ROW(SetSpeakers, 10, kLogic),
      MARL_DEVICE_ROW(GetCurrentUsedMicrophone, 11, kLogic),
      MARL_DEVICE_ROW(GetCurrentUsedSpeaker, 12, kLogic),
      MARL_DEVICE_ROW(GetSystemUsedMic, 13, kLogic),
      MARL_DEVICE_ROW(GetSystemUsedSpk, 14, kLogic),
      MARL_DEVICE_ROW(SetCurrentUsedMicrophone, 15, kLogic),
      MARL_DEVICE_ROW(SetCurrentUsedMicrophoneDevice, 16, kLogic),
      MARL_DEVICE_ROW(SetCurrentUsedSpeaker, 17, kLogic),
      MARL_DEVICE_ROW(GetMatchedMicrophone, 18, kLogic),
      MARL_DEVICE_ROW(GetMatchedSpeaker, 19, kLogic),
      MARL_DEVICE_ROW(IsBuiltInAecAvailable, 20, kLogic),
      MARL_DEVICE_ROW(IsBuiltInAgcAvailable, 21, kLogic),
      MARL_DEVICE_ROW(IsBuiltInAnsAvailable, 22, kLogic),
      MARL_DEVICE_ROW(EnableBuiltInAec, 23, kLogic),
      MARL_DEVICE_ROW(EnableBuiltInAgc, 24, kLogic),
      MARL_DEVICE_ROW(EnableBuiltInAns, 25, kLogic),
      MARL_DEVICE_ROW(GetEnableAec, 26, kLogic),
      MARL_DEVICE_ROW(GetEnableBypass, 27, kLogic),
      MARL_DEVICE_ROW(GetCurrentActualUsedMicrophone, 28, kLogic),
      MARL_DEVICE_ROW(GetCurrentActualUsedSpeaker, 29, kLogic),
      MARL_DEVICE_ROW(IsActualSpeakerDefault, 30, kLogic),
      MARL_DEVICE_ROW(IsAecAvailable, 31, kLogic),
      MARL_DEVICE_ROW(SetSystemStreamVolume, 32, kCallback),
      MARL_DEVICE_ROW(GetSystemStreamVolume, 33, kLogic),
      MARL_DEVICE_ROW(GetSystemStreamMaxVolume, 34, kLogic),
      MARL_DEVICE_ROW(GetSystemStreamMinVolume, 35, kLogic),
      MARL_DEVICE_ROW(UpdateBluetoothPermissionStatus, 36, kCallback),
      MARL_DEVICE_ROW(UpdateMicrophonePermissionStatus, 37, kCallback),
      MARL_DEVICE_ROW(UpdateSystemCallPermissionStatus, 38, kCallback),
      MARL_DEVICE_ROW(GetOutputDeviceConnectStatus, 39, kLogic),
      MARL_DEVICE_ROW(RefreshAudioDevice, 40, kLogic),
      MARL_DEVICE_ROW(HandleAudioDeviceEvent, 41, kLogic),
      MARL_DEVICE_ROW(HandleAudioFocusChanged, 42, kLogic),
      MARL_DEVICE_ROW(PickOutputDeviceByPriority, 43, kLogic),
      MARL_DEVICE_ROW(SetOutputDeviceByTalkType, 44, kLogic),
      MARL_DEVICE_ROW(ResetAudioOutputDevice, 45, kLogic),
      MARL_DEVICE_ROW(CheckPermissionStatus, 46, kLogic),
      MARL_DEVICE_ROW(SetRing, 47, kLogic),
      MARL_DEVICE_ROW(SetOutGoingCall, 48, kLogic),
      MARL_DEVICE_ROW(UpdateContact, 49, kLogic),
      MARL_DEVICE_ROW(SetEnterDial, 50, kLogic),
      MARL_DEVICE_ROW(SetRingBack, 51, kLogic),
      MARL_DEVICE_ROW(SetTalking, 52, kLogic),
      MARL_DEVICE_ROW(SetMuteLight, 53, kLogic),
      MARL_DEVICE_ROW(SetHold, 54, kLogic),
      MARL_DEVICE_ROW(IsMute, 55, kLogic),
      MARL_DEVICE_ROW(ExportHidLog, 56, kLogic),
      MARL_DEVICE_ROW(GetAllCorvaneUsb, 57, kLogic),
      MARL_DEVICE_ROW(CleanHidLog, 58, kLogic),
      MARL_DEVICE_ROW(CleanDevicesOnTalkFinished, 59, kLogic),
      MARL_DEVICE_ROW(IsSupportMultiCall, 60, kLogic),
      MARL_DEVICE_ROW(GetCurrentMicSampleRate, 61, kLogic),
      MARL_DEVICE_ROW(GetMicSampleRate, 62, kLogic),
  };
  // Slots 7 to 62 without a gap are 56 rows, so here the count follows directly from the first and
  // the last slot.
  ASSERT_EQ(rows.size(), 56u);
  for (const auto& row : rows) row.check();
}

// The device API must report a missing module in the same way as the audio API, with the same code
// and a default value in place of the identifier.
TEST(DeviceApiTable, WithoutModuleAMethodAnswersModuleNotInit) {
  // Carries the code and the identifier. The message is ignored in the callback, so this test does
  // not fix its wording.
  std::promise<std::pair<int, std::string>> answered;
  audio_device::DeviceApi::GetCurrentUsedMicrophone(
      [&](int code, const std::string&, std::string id) { answered.set_value({code, id}); });
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  const auto [code, id] = future.get();
  EXPECT_EQ(code, base::result::kModuleNotInit);
  EXPECT_EQ(id, "");
}

}  // namespace
}  // namespace marl::audio::test
