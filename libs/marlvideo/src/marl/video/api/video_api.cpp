#include "marl/video/video_api.h"

#include <exception>
#include <memory>

#include "api_call.h"
#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/module/module_manager.h"
#include "marl/detail/observer_registration.h"

// One row per operation: the executor its task runs on, the name (which
// gives the member pointer, the monitor and task name "video<Name>" and the
// failure context "VideoApi::<Name>"), the parameters before the callback and
// the names passed on.
#define MARL_VIDEO_LEADING(...) __VA_ARGS__ __VA_OPT__(, )
#define MARL_VIDEO_ASYNC(On, Name, Params, ...)                                                         \
  void VideoApi::Name(MARL_VIDEO_LEADING Params const client_api::CallbackOf<&Video::Name>& callback) noexcept { \
    client_api::CallAsync<&Video::Name>({detail::kApiTag, "video" #Name, "VideoApi::" #Name,                    \
                                         client_api::AnswerOn::k##On##Executor, false},                   \
                                        callback __VA_OPT__(, ) __VA_ARGS__);                                   \
  }
#define MARL_VIDEO_FAST(Name, Params, ...)                                                                   \
  Response<client_api::ValueOf<&Video::Name>> VideoApi::Name(MARL_VIDEO_UNPACK Params) noexcept {            \
    return client_api::CallFast<&Video::Name>(detail::kApiTag, "video." #Name, "VideoApi::" #Name __VA_OPT__(, ) \
                                                  __VA_ARGS__);                                              \
  }
#define MARL_VIDEO_UNPACK(...) __VA_ARGS__

namespace marl::video {

MARL_VIDEO_ASYNC(Logic, StartShareCapture, (int talkId, const ShareWindow& window), talkId, window)
MARL_VIDEO_ASYNC(Logic, SetIncludeWindows, (int talkId, const std::vector<long long>& includeWindows), talkId,
                 includeWindows)
MARL_VIDEO_ASYNC(Logic, StopShareCapture, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, IsShareCaptureStart, (int talkId), talkId)
MARL_VIDEO_ASYNC(Logic, SetNotNecessaryWindows, (int talkId, const std::vector<long long>& notNecessaryWindows),
                 talkId, notNecessaryWindows)
MARL_VIDEO_ASYNC(Logic, SetStreamIdEnable, (bool enable), enable)
MARL_VIDEO_ASYNC(Logic, GetStreamIdEnable, ())

MARL_VIDEO_FAST(PostVideoFrame,
                (int talkId, int userId, const VideoFrameProperties& properties, const VideoFrame& frame), talkId,
                userId, properties, frame)
MARL_VIDEO_FAST(GetFrameId, ())

namespace {

// Fetches the signal block from the module and registers the observer with
// it; a failure (no module) is reported under `context` and connects nothing.
template <typename Observer, typename Signals>
void Add(const std::weak_ptr<Observer>& observer, Signals& (Video::*block)(),
         void (*registerWith)(Signals&, const std::weak_ptr<Observer>&), const char* context) noexcept {
  try {
    auto module = base::module::ModuleManager::GetInstance()->Get<Video>(false);
    registerWith(((*module).*block)(), observer);
  } catch (...) {
    try {
      base::exception::detail::HandleExceptionInfo(std::current_exception(), context, detail::kApiTag);
    } catch (...) {
    }
  }
}

}  // namespace

void VideoApi::AddObserver(const std::weak_ptr<VideoObserver>& observer) noexcept {
  Add(observer, &Video::GetSignals, &VideoSignalsRegister_AddObserver, "VideoApi::AddObserver");
}
void VideoApi::RemoveObserver(const std::weak_ptr<VideoObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, detail::kApiTag, "VideoApi::RemoveObserver");
}
void VideoApi::AddRenderObserver(const std::weak_ptr<RenderObserver>& observer) noexcept {
  Add(observer, &Video::GetRenderSignals, &RenderSignalsRegister_AddObserver, "VideoApi::AddRenderObserver");
}
void VideoApi::RemoveRenderObserver(const std::weak_ptr<RenderObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, detail::kApiTag, "VideoApi::RemoveRenderObserver");
}
void VideoApi::AddDataObserver(const std::weak_ptr<DataObserver>& observer) noexcept {
  Add(observer, &Video::GetDataSignals, &DataSignalsRegister_AddObserver, "VideoApi::AddDataObserver");
}
void VideoApi::RemoveDataObserver(const std::weak_ptr<DataObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, detail::kApiTag, "VideoApi::RemoveDataObserver");
}

}  // namespace marl::video
