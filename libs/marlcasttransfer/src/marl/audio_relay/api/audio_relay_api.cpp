/*
 * Turns every operation of the relay and relay-proxy modules into two client functions: a class
 * member that answers through a callback, and a free noexcept function that waits and returns a
 * Response. Both forms are expanded from one macro row and reach the module method through its
 * member pointer, so the row's name has to match the module's method name. Observer functions take
 * another path: they fetch the module on the calling thread and connect the observer to its
 * signals directly. The helper macros are undefined at the end and stay local.
 */
#include "marl/audio_relay/audio_relay_api.h"

#include <exception>

#include "marl/audio_relay/audio_relay_sync_api.h"
#include "marl/audio_relay_proxy/audio_relay_proxy_sync_api.h"
#include "marl/base/exception/handle_exception_info.h"
#include "marl/base/module/module_manager.h"
#include "marl/client_api/client_api_call.h"
#include "marl/detail/observer_registration.h"

namespace marl::audio_relay {

namespace {

constexpr char kRelayTag[] = "marl.audio_relay";
constexpr char kProxyTag[] = "marl.audio_relay_proxy";

// Shared by the asynchronous functions of both APIs, so they all ask for their answer on the logic
// executor. Callers pass literals or static arrays, so the pointers stay valid however long the
// call is queued.
client_api::MethodFrame Frame(const char* tag, const char* name, const char* context) {
  return {tag, name, context, client_api::AnswerOn::kLogicExecutor, false};
}

}  // namespace

void AudioRelaySignalsRegister_AddObserver(AudioRelaySignals& signals,
                                           const std::weak_ptr<AudioRelayObserver>& observer) {
  marl::detail::ObserverRegistration<AudioRelayObserver> registration(observer, kRelayTag);
  // Neither signal is connected then, rather than one of the two.
  if (!registration) return;
  registration.Async(signals.onRequestStart, &AudioRelayObserver::onRequestStart,
                     "AudioRelayObserver.onRequestStart");
  registration.Async(signals.onRequestStop, &AudioRelayObserver::onRequestStop, "AudioRelayObserver.onRequestStop");
}

}  // namespace marl::audio_relay

// Strips the parentheses of a parameter list and adds a comma only when something was inside: (int
// proxyId) becomes "int proxyId," and () becomes nothing, so the callback parameter can follow in
// both cases.
#define MARL_RELAY_LEADING(...) __VA_ARGS__ __VA_OPT__(, )
#define MARL_RELAY_UNPACK(...) __VA_ARGS__
// For Stop of the relay this defines AudioRelayApi::Stop with the frame name "audio_relayStop" and
// the context "AudioRelayApi::Stop".
#define MARL_RELAY_ASYNC(Api, Module, Tag, Prefix, Name, Params, ...)                                          \
  void Api::Name(MARL_RELAY_LEADING Params const client_api::CallbackOf<&Module::Name>& callback) {            \
    client_api::CallAsync<&Module::Name>(Frame(Tag, Prefix #Name, #Api "::" #Name), callback __VA_OPT__(, )    \
                                             __VA_ARGS__);                                                     \
  }
// Being noexcept, the function has to report failures in the Response; an exception leaving it
// would end the process. It also passes the address of the asynchronous member, which must
// therefore exist under the same name.
#define MARL_RELAY_SYNC(Api, Module, Tag, Name, Params, ...)                                                   \
  Response<client_api::ValueOf<&Module::Name>> Name(MARL_RELAY_UNPACK Params) noexcept {                       \
    return client_api::CallSync<&Module::Name>(Tag, #Name, client_api::Wait::kUnlimited,                       \
                                               std::chrono::nanoseconds(0), &Api::Name __VA_OPT__(, ) __VA_ARGS__); \
  }

namespace marl::audio_relay {

#define MARL_AUDIO_RELAY(Name, Params, ...)                                                             \
  MARL_RELAY_ASYNC(AudioRelayApi, AudioRelay, kRelayTag, "audio_relay", Name, Params __VA_OPT__(, ) __VA_ARGS__) \
  MARL_RELAY_SYNC(AudioRelayApi, AudioRelay, kRelayTag, Name, Params __VA_OPT__(, ) __VA_ARGS__)

// The trailing arguments are what gets forwarded, so they repeat the parameter names in the module
// method's order.
MARL_AUDIO_RELAY(CreateUcpServer, (const marl::cast_transfer::NetInfo& netInfo), netInfo)
MARL_AUDIO_RELAY(ReleaseUcpServer, ())
MARL_AUDIO_RELAY(Start, (const AudioRelayInfo& info), info)
MARL_AUDIO_RELAY(Stop, (const std::string& uuid), uuid)
MARL_AUDIO_RELAY(GetServiceInfo, ())
MARL_AUDIO_RELAY(SetUcpClientHandle, (long long clientHandle), clientHandle)

#undef MARL_AUDIO_RELAY

void AudioRelayApi::AddAudioRelayObserver(const std::weak_ptr<AudioRelayObserver>& observer) {
  // There is no Response to carry a failure here, so a missing module or a failed registration is
  // handed to the exception handler and the caller notices nothing.
  try {
    auto module = base::module::ModuleManager::GetInstance()->Get<AudioRelay>(false);
    AudioRelaySignalsRegister_AddObserver(module->GetAudioRelaySignals(), observer);
  } catch (...) {
    // The handler itself may throw, for instance when memory runs out; the inner catch keeps that
    // from the caller too.
    try {
      base::exception::detail::HandleExceptionInfo(std::current_exception(), "AudioRelayApi::AddAudioRelayObserver",
                                                   kRelayTag);
    } catch (...) {
    }
  }
}

void AudioRelayApi::RemoveAudioRelayObserver(const std::weak_ptr<AudioRelayObserver>& observer) {
  marl::detail::RemoveObserver(observer, kRelayTag, "AudioRelayApi::RemoveAudioRelayObserver");
}

void AddAudioRelayObserver(const std::weak_ptr<AudioRelayObserver>& observer) {
  AudioRelayApi::AddAudioRelayObserver(observer);
}

void RemoveAudioRelayObserver(const std::weak_ptr<AudioRelayObserver>& observer) {
  AudioRelayApi::RemoveAudioRelayObserver(observer);
}

}  // namespace marl::audio_relay

namespace marl::audio_relay_proxy {

using marl::audio_relay::Frame;
using marl::audio_relay::kProxyTag;

#define MARL_RELAY_PROXY(Name, Params, ...)                                                                    \
  MARL_RELAY_ASYNC(AudioRelayProxyApi, AudioRelayProxy, kProxyTag, "audio_relay_proxy", Name, Params,          \
                   __VA_ARGS__)                                                                                \
  MARL_RELAY_SYNC(AudioRelayProxyApi, AudioRelayProxy, kProxyTag, Name, Params, __VA_ARGS__)

// Both ids are int, so the compiler would not notice if the forwarded arguments were swapped
// against the parameters.
MARL_RELAY_PROXY(CreateProxy, (int rx9ChannelId, int hostChannelId), rx9ChannelId, hostChannelId)
MARL_RELAY_PROXY(ReleaseProxy, (int proxyId), proxyId)

#undef MARL_RELAY_PROXY

}  // namespace marl::audio_relay_proxy

#undef MARL_RELAY_ASYNC
#undef MARL_RELAY_SYNC
#undef MARL_RELAY_UNPACK
#undef MARL_RELAY_LEADING
