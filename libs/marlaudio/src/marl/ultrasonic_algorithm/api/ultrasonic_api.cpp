#include "marl/audio/api/api_frame.h"
#include "marl/detail/observer_registration.h"
#include "marl/ultrasonic_algorithm/ultrasonic_algorithm.h"
#include "marl/ultrasonic_algorithm/ultrasonic_algorithm_api.h"
#include "marl/ultrasonic_algorithm/ultrasonic_algorithm_observer.h"
#include "marl/ultrasonic_algorithm/ultrasonic_algorithm_sync_api.h"

namespace marl::ultrasonic_algorithm {

namespace {
using audio::detail::kUltrasonicTag;
}  // namespace

void UltrasonicAlgorithmSignalsRegister_AddObserver(UltrasonicAlgorithmSignals& signals,
                                                    const std::weak_ptr<UltrasonicAlgorithmObserver>& observer) {
  marl::detail::ObserverRegistration<UltrasonicAlgorithmObserver> registration(observer, kUltrasonicTag);
  if (!registration) return;
  registration.Async(signals.onFrequencyData, &UltrasonicAlgorithmObserver::onFrequencyData,
                     "UltrasonicAlgorithmObserver.onFrequencyData");
}

void UltrasonicAlgorithmSignalsRegister_RemoveObserver(const std::weak_ptr<UltrasonicAlgorithmObserver>& observer) {
  marl::detail::RemoveObserver(observer, kUltrasonicTag, "UltrasonicAlgorithmApi::RemoveObserver");
}

void UltrasonicAlgorithmApi::AddObserver(const std::weak_ptr<UltrasonicAlgorithmObserver>& observer) noexcept {
  client_api::WithModule<UltrasonicAlgorithm>(kUltrasonicTag, "UltrasonicAlgorithmApi::AddObserver",
                                              [&](UltrasonicAlgorithm& module) {
                                                auto signals = module.GetSignals();
                                                if (signals) UltrasonicAlgorithmSignalsRegister_AddObserver(*signals, observer);
                                              });
}

void UltrasonicAlgorithmApi::RemoveObserver(const std::weak_ptr<UltrasonicAlgorithmObserver>& observer) noexcept {
  UltrasonicAlgorithmSignalsRegister_RemoveObserver(observer);
}

// `Answered` is the operation's result, or void where the method passes no
// value on.
#define MARL_ULTRASONIC_ASYNC_AS(Answered, Name, Params, ...)                                                    \
  void UltrasonicAlgorithmApi::Name(                                                                            \
      MARL_API_LEADING Params const client_api::ResultShape<Answered>::Callback& callback) noexcept {          \
    client_api::CallAsync<&UltrasonicAlgorithm::Name, client_api::FrameThrow::kReport, Answered>(               \
        audio::detail::Hooks().Frame(kUltrasonicTag, "ultrasonic_algorithm" #Name, "UltrasonicAlgorithmApi::" #Name, \
                                     client_api::AnswerOn::kLogicExecutor),                                     \
        callback __VA_OPT__(, ) __VA_ARGS__);                                                                   \
  }
#define MARL_ULTRASONIC_ASYNC(Name, Params, ...)                                                              \
  MARL_ULTRASONIC_ASYNC_AS(client_api::OperationTraits<&UltrasonicAlgorithm::Name>::Result, Name, Params \
                               __VA_OPT__(, ) __VA_ARGS__)

MARL_ULTRASONIC_ASYNC(Encoder, (const std::vector<float>& frequency), frequency)
MARL_ULTRASONIC_ASYNC(DualFreEncoder, (const std::vector<DualFreInfo>& frequency), frequency)
MARL_ULTRASONIC_ASYNC(Decoder, (const std::vector<short>& data), data)
MARL_ULTRASONIC_ASYNC_AS(void, SetEncoderConfig, (const UltrasonicConfig& config), config)
MARL_ULTRASONIC_ASYNC(GetEncoderConfig, ())
MARL_ULTRASONIC_ASYNC_AS(void, SetDecoderConfig, (const UltrasonicConfig& config), config)
MARL_ULTRASONIC_ASYNC(GetDecoderConfig, ())
MARL_ULTRASONIC_ASYNC(GetEncoderAudioLength, (int signalSize), signalSize)

#undef MARL_ULTRASONIC_ASYNC
#undef MARL_ULTRASONIC_ASYNC_AS

void AddObserver(const std::weak_ptr<UltrasonicAlgorithmObserver>& observer) noexcept {
  UltrasonicAlgorithmApi::AddObserver(observer);
}
void RemoveObserver(const std::weak_ptr<UltrasonicAlgorithmObserver>& observer) noexcept {
  UltrasonicAlgorithmApi::RemoveObserver(observer);
}

#define MARL_ULTRASONIC_WAIT_AS(Answered, Name, Params, ...)                                                 \
  Response<client_api::ResultShape<Answered>::Value> Name(MARL_API_UNPACK Params) noexcept {                \
    return client_api::CallSync<&UltrasonicAlgorithm::Name, Answered>(                                      \
        kUltrasonicTag, #Name, client_api::Wait::kLimited, audio::detail::Hooks().SyncCallLimit(),          \
        &UltrasonicAlgorithmApi::Name __VA_OPT__(, ) __VA_ARGS__);                                          \
  }
#define MARL_ULTRASONIC_WAIT(Name, Params, ...)                                                              \
  MARL_ULTRASONIC_WAIT_AS(client_api::OperationTraits<&UltrasonicAlgorithm::Name>::Result, Name, Params \
                              __VA_OPT__(, ) __VA_ARGS__)

MARL_ULTRASONIC_WAIT(Encoder, (const std::vector<float>& frequency), frequency)
MARL_ULTRASONIC_WAIT(DualFreEncoder, (const std::vector<DualFreInfo>& frequency), frequency)
MARL_ULTRASONIC_WAIT(Decoder, (const std::vector<short>& data), data)
MARL_ULTRASONIC_WAIT_AS(void, SetEncoderConfig, (const UltrasonicConfig& config), config)
MARL_ULTRASONIC_WAIT(GetEncoderConfig, ())
MARL_ULTRASONIC_WAIT_AS(void, SetDecoderConfig, (const UltrasonicConfig& config), config)
MARL_ULTRASONIC_WAIT(GetDecoderConfig, ())
MARL_ULTRASONIC_WAIT(GetEncoderAudioLength, (int signalSize), signalSize)

#undef MARL_ULTRASONIC_WAIT
#undef MARL_ULTRASONIC_WAIT_AS

}  // namespace marl::ultrasonic_algorithm
