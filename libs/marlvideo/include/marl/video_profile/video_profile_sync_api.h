/*
 * Gives blocking access to the video profile module, for callers that want the result in hand
 * instead of in a callback. A call passes through the asynchronous client to the logic executor,
 * where the module's operation runs, while the calling thread waits for the answer. The outcome
 * comes back as a Response: getters carry the value in it, setters carry EmptyData, so only the
 * code tells whether a setter worked. The functions are noexcept and keep no state of their own
 * here; what they read and write belongs to the module.
 */
#pragma once

// The exported video profile functions: each runs the VideoProfileApi method
// of its name on a thread outside the framework's executors and answers the
// module's value (900200) or its failure with a value-initialised value,
// under monitor "<Function>" on "marl.video_profile" (10 ms); after 5 s
// without an answer, 902007 "Sync call timeout". The frame refuses executor
// threads (900400). AddObserver and RemoveObserver are VideoProfileApi's.

#include <memory>

#include "marl/response.h"
#include "marl/video_profile/video_profile_api.h"
#include "marl/video_profile/video_profile_observer.h"

// Default visibility keeps a function exported even when the library is built with hidden symbols.
// The macro is not undefined at the end, so it stays defined in every file that includes this
// header.
#define MARL_VIDEO_PROFILE_SYNC_EXPORT __attribute__((visibility("default")))

namespace marl::video_profile {

// Returns no Response, so the caller cannot see from the call whether a connection was made.
MARL_VIDEO_PROFILE_SYNC_EXPORT void AddObserver(const std::weak_ptr<VideoProfileObserver>& observer) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT void RemoveObserver(const std::weak_ptr<VideoProfileObserver>& observer) noexcept;

// Check the code before the value: a failure carries 0, which reads as kVeryLow, while the
// module's own answer for no matching level is kInvalid (-1).
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<DevicePerformanceLevel> GetDevicePerformanceLevel() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetHardwareEnable(bool enable) noexcept;
// Though the module answers from memory, this call still waits for the logic executor, so it does
// not suit frame paths.
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<bool> GetHardwareEnable() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetYuv444Enable(bool enable) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<bool> GetYuv444Enable() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetYuv444StandardEnable(bool enable) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<bool> GetYuv444StandardEnable() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetShareModeConfig(ShareMode mode) noexcept;
// May differ from what was set: after SetShareModeConfig with 5 the observers receive 5, but this
// answers 0, kDocument.
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<ShareMode> GetShareModeConfig() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<DumpConfig> GetDumpConfig() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetHardwareType(HardwareType type) noexcept;
// kNone with 900200 means never set or set to 0; with another code it is only the failure's
// default.
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<HardwareType> GetHardwareType() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetH265EncodeEnable(bool enable) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<bool> GetH265EncodeEnable() noexcept;
// Has no matching getter, so the stored switch cannot be read back through these functions.
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetUseHardwareCodec(bool enable) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> Set4kShareEnable(bool enable) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<bool> Get4kShareEnable() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> Set4kMainStreamEnable(bool enable) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<bool> Get4kMainStreamEnable() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetFrameLevelRateCtrlEnable(bool enable) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<bool> GetFrameLevelRateCtrlEnable() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetHighPerformanceSubscribeMaxScore(int score) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<int> GetHighPerformanceSubscribeMaxScore() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetLowPerformanceSubscribeMaxScore(int score) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<int> GetLowPerformanceSubscribeMaxScore() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetSvcVisualControlEnable(bool enable) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<bool> GetSvcVisualControlEnable() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> Set1080P60FpsEnable(bool enable) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<bool> Get1080P60FpsEnable() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<int> GetVideoStreamFps() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<int> GetShareStreamFps() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetVideoStreamFps(int fps) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetShareStreamFps(int fps) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<bool> GetNamePlateEnable() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetNamePlateEnable(bool enable) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetFrameLogEnable(bool enable) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<bool> GetFrameLogEnable() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetMaxFps(int fps) noexcept;
// A 0 counts as the stored limit only together with 900200, since a timeout also carries 0.
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<int> GetMaxFps() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetSmoothDataEnc720p1080pCoexist(bool enable) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<bool> GetSmoothDataEnc720p1080pCoexist() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetDocumentSoftwareEncoder(bool enable) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<bool> GetDocumentSoftwareEncoder() noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<EmptyData> SetMediaCodecEnable(bool enable) noexcept;
MARL_VIDEO_PROFILE_SYNC_EXPORT Response<bool> GetMediaCodecEnable() noexcept;
}  // namespace marl::video_profile
