#include "marl/video/video_sync_api.h"

#include <chrono>

#include "api_call.h"
#include "marl/client_api/limit_hook.h"
#include "marl/video/video_api.h"

namespace marl::video::detail {
namespace {
constinit client_api::LimitHook g_syncCallLimit(client_api::kDefaultSyncCallLimit);
}  // namespace

std::chrono::nanoseconds SyncCallLimit() noexcept { return g_syncCallLimit.Get(); }

void SetSyncCallLimit(std::chrono::nanoseconds limit) noexcept { g_syncCallLimit.Set(limit); }
}  // namespace marl::video::detail

// One row per function: the wait (Unlimited or Limited), the name, its
// parameters and the names passed on.
#define MARL_VIDEO_UNPACK(...) __VA_ARGS__
#define MARL_VIDEO_SYNC(WaitKind, Name, Params, ...)                                                             \
  marl::Response<marl::client_api::ValueOf<&marl::video::Video::Name>> marl::video::Name(MARL_VIDEO_UNPACK Params) \
      noexcept {                                                                                                 \
    return client_api::CallSync<&Video::Name>(detail::kApiTag, #Name, client_api::Wait::k##WaitKind,           \
                                              detail::SyncCallLimit(),                                           \
                                              &VideoApi::Name __VA_OPT__(, ) __VA_ARGS__);                       \
  }
#define MARL_VIDEO_OBSERVER(Name, Observer)                                                     \
  void marl::video::Name(const std::weak_ptr<Observer>& observer) noexcept { VideoApi::Name(observer); }

MARL_VIDEO_OBSERVER(AddObserver, VideoObserver)
MARL_VIDEO_OBSERVER(RemoveObserver, VideoObserver)
MARL_VIDEO_OBSERVER(AddRenderObserver, RenderObserver)
MARL_VIDEO_OBSERVER(RemoveRenderObserver, RenderObserver)
MARL_VIDEO_OBSERVER(AddDataObserver, DataObserver)
MARL_VIDEO_OBSERVER(RemoveDataObserver, DataObserver)

MARL_VIDEO_SYNC(Unlimited, StartShareCapture, (int talkId, const ShareWindow& window), talkId, window)
MARL_VIDEO_SYNC(Unlimited, SetIncludeWindows, (int talkId, const std::vector<long long>& includeWindows), talkId,
                includeWindows)
MARL_VIDEO_SYNC(Unlimited, StopShareCapture, (int talkId), talkId)
MARL_VIDEO_SYNC(Limited, IsShareCaptureStart, (int talkId), talkId)
MARL_VIDEO_SYNC(Limited, SetNotNecessaryWindows, (int talkId, const std::vector<long long>& notNecessaryWindows),
                talkId, notNecessaryWindows)
MARL_VIDEO_SYNC(Limited, SetStreamIdEnable, (bool enable), enable)
MARL_VIDEO_SYNC(Limited, GetStreamIdEnable, ())
