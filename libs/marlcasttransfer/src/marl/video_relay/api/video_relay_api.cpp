/*
 * Connects the client-facing video relay calls to the VideoRelay module. Two macros generate the
 * channel calls in two forms: an asynchronous VideoRelayApi member that answers through a
 * callback, and a free function that hands that member to CallSync and returns a Response.
 * Observers take another path: the module is looked up directly and its signals are connected
 * through an ObserverRegistration.
 */
#include "marl/video_relay/video_relay_api.h"

#include <exception>

#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/module/module_manager.h"
#include "marl/client_api/client_api_call.h"
#include "marl/detail/observer_registration.h"

namespace marl::video_relay {

namespace {

constexpr char kApiTag[] = "marl.video_relay";

// The macro passes string literals for both arguments, so the pointers stay valid for the life of
// the program.
client_api::MethodFrame Frame(const char* name, const char* context) {
  return {kApiTag, name, context, client_api::AnswerOn::kLogicExecutor, false};
}

}  // namespace

// Connects with Sync, so an emitter waits until the observer has run and receives the exceptions
// it throws.
void VideoRelaySignalsRegister_AddObserver(VideoRelaySignals& signals,
                                           const std::weak_ptr<VideoRelayObserver>& observer) {
  marl::detail::ObserverRegistration<VideoRelayObserver> registration(observer, kApiTag);
  if (!registration) return;
  registration.Sync(signals.onFrame, &VideoRelayObserver::onFrame, "VideoRelayObserver.onFrame");
  registration.Sync(signals.onError, &VideoRelayObserver::onError, "VideoRelayObserver.onError");
}

// Needs neither the signals nor the module: the observer itself is the key for removal.
void VideoRelaySignalsRegister_RemoveObserver(const std::weak_ptr<VideoRelayObserver>& observer) noexcept {
  marl::detail::RemoveObserver(observer, kApiTag, "VideoRelaySignalsRegister_RemoveObserver");
}

}  // namespace marl::video_relay

// Adds a comma after a non-empty parameter list so that the callback can follow it: (int
// channelId) becomes "int channelId,", while () leaves nothing.
#define MARL_RELAY_LEADING(...) __VA_ARGS__ __VA_OPT__(, )
#define MARL_RELAY_UNPACK(...) __VA_ARGS__
// Name is also turned into text, so CreateChannel yields the frame name
// "video_relayCreateChannel". Renaming a method therefore changes these strings too.
#define MARL_RELAY_ASYNC(Name, Params, ...)                                                                      \
  void VideoRelayApi::Name(MARL_RELAY_LEADING Params const client_api::CallbackOf<&VideoRelay::Name>& callback) { \
    client_api::CallAsync<&VideoRelay::Name>(Frame("video_relay" #Name, "VideoRelayApi::" #Name),             \
                                             callback __VA_OPT__(, ) __VA_ARGS__);                             \
  }
// The wait has no time limit, so the asynchronous member must always answer its callback. Being
// noexcept, the function has to deliver failures in the Response, as an escaping exception would
// end the process.
#define MARL_RELAY_SYNC(Name, Params, ...)                                                                  \
  Response<client_api::ValueOf<&VideoRelay::Name>> Name(MARL_RELAY_UNPACK Params) noexcept {              \
    return client_api::CallSync<&VideoRelay::Name>(kApiTag, #Name, client_api::Wait::kUnlimited,           \
                                                   std::chrono::nanoseconds(0),                            \
                                                   &VideoRelayApi::Name __VA_OPT__(, ) __VA_ARGS__);       \
  }

namespace marl::video_relay {

// Parentheses keep the commas of a parameter list inside one macro argument. The trailing
// arguments must repeat the parameter names in the order the VideoRelay method takes them.
MARL_RELAY_ASYNC(CreateChannel, (const VideoRelayInfo& info), info)
MARL_RELAY_ASYNC(ReleaseChannel, (int channelId), channelId)
MARL_RELAY_ASYNC(RequestKeyFrame, (int channelId), channelId)
MARL_RELAY_ASYNC(ReleaseFrame, (int channelId, int frameId), channelId, frameId)
MARL_RELAY_ASYNC(UpdateBitrate, (int channelId, int bitrate), channelId, bitrate)

MARL_RELAY_SYNC(CreateChannel, (const VideoRelayInfo& info), info)
MARL_RELAY_SYNC(ReleaseChannel, (int channelId), channelId)
MARL_RELAY_SYNC(RequestKeyFrame, (int channelId), channelId)
MARL_RELAY_SYNC(ReleaseFrame, (int channelId, int frameId), channelId, frameId)
MARL_RELAY_SYNC(UpdateBitrate, (int channelId, int bitrate), channelId, bitrate)

#undef MARL_RELAY_ASYNC
#undef MARL_RELAY_SYNC
#undef MARL_RELAY_UNPACK
#undef MARL_RELAY_LEADING

void VideoRelayApi::AddVideoRelayObserver(const std::weak_ptr<VideoRelayObserver>& observer) {
  try {
    auto module = base::module::ModuleManager::GetInstance()->Get<VideoRelay>(false);
    VideoRelaySignalsRegister_AddObserver(module->GetVideoRelaySignals(), observer);
  } catch (...) {
    // Reporting the failure may itself throw, so a second handler swallows that and the caller
    // sees no exception, even when no module is registered.
    try {
      base::exception::detail::HandleExceptionInfo(std::current_exception(), "VideoRelayApi::AddVideoRelayObserver",
                                                   kApiTag);
    } catch (...) {
    }
  }
}

void VideoRelayApi::RemoveVideoRelayObserver(const std::weak_ptr<VideoRelayObserver>& observer) {
  VideoRelaySignalsRegister_RemoveObserver(observer);
}

void AddVideoRelayObserver(const std::weak_ptr<VideoRelayObserver>& observer) {
  VideoRelayApi::AddVideoRelayObserver(observer);
}

void RemoveVideoRelayObserver(const std::weak_ptr<VideoRelayObserver>& observer) {
  VideoRelayApi::RemoveVideoRelayObserver(observer);
}

}  // namespace marl::video_relay
