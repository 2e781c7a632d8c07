// The library's module registrations, in one file so that their order is
// fixed: the data dump module, the ultrasonic module, the device wrapper
// (the audio device module needs it), the audio device module, the engine
// manager, the audio state, then the audio module (which looks the four
// before it up) or its stub.
#include "marl/base/module/component_module.h"
#include "marl/audio/audio_impl.h"
#include "marl/audio/audio_impl_rpc.h"
#include "marl/audio_device/device_impl.h"
#include "marl/business/talk/media/audio_engine/audio_engine_manager_impl.h"
#include "marl/business/talk/media/audio_state/src/audio_state_impl.h"
#include "marl/business/talk/media/datadump/src/data_dump_impl.h"
#include "marl/business/talk/media/ultrasonic_algorithm/ultrasonic_algorithm_impl.h"
#include "marl/webrtcdevice/webrtc_device.h"

using marl::business::talk::media::audio_device::DeviceImpl;
using marl::business::talk::media::audio_engine::AudioEngineManager;
using marl::business::talk::media::audio_engine::AudioEngineManagerImpl;
using marl::business::talk::media::audio_state::AudioState;
using marl::business::talk::media::audio_state::AudioStateImpl;
using marl::business::talk::media::data_dump::DataDumpImpl;
using marl::business::talk::media::data_dump::DataDumpWrapper;
using marl::business::talk::media::ultrasonic_algorithm::UltrasonicAlgorithmImpl;
using marl::business::webrtcdevice::WebRtcDevice;

[[maybe_unused]] static const bool kDataDumpRegistered = marl::base::module::RegisterModuleFactory(
    marl::base::module::GetModuleFactoryList(), std::type_index(typeid(DataDumpWrapper)),
    []() -> std::shared_ptr<marl::base::module::Module> { return std::make_shared<DataDumpImpl>(); },
    {"zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard", "castScreen", "osd", "hardware", ""});

[[maybe_unused]] static const bool kUltrasonicRegistered = marl::base::module::RegisterModuleFactory(
    marl::base::module::GetModuleFactoryList(), std::type_index(typeid(marl::ultrasonic_algorithm::UltrasonicAlgorithm)),
    []() -> std::shared_ptr<marl::base::module::Module> { return std::make_shared<UltrasonicAlgorithmImpl>(); },
    {"zm", "ovo", "zmt", "zmr", "castScreen", ""});

[[maybe_unused]] static const bool kWebRtcDeviceRegistered = marl::base::module::RegisterModuleFactory(
    marl::base::module::GetModuleFactoryList(), std::type_index(typeid(WebRtcDevice)),
    []() -> std::shared_ptr<marl::base::module::Module> { return std::make_shared<WebRtcDevice>(); },
    {"zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard", "castScreen", "osd", "hardware", "agent", "zmrSlave",
     "assist", ""});

[[maybe_unused]] static const bool kDeviceRegistered = marl::base::module::RegisterModuleFactory(
    marl::base::module::GetModuleFactoryList(), std::type_index(typeid(marl::audio_device::Device)),
    []() -> std::shared_ptr<marl::base::module::Module> { return std::make_shared<DeviceImpl>(); },
    {"zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard", "castScreen", "osd", "hardware", "agent", "assist", ""});

[[maybe_unused]] static const bool kAudioEngineManagerRegistered = marl::base::module::RegisterModuleFactory(
    marl::base::module::GetModuleFactoryList(), std::type_index(typeid(AudioEngineManager)),
    []() -> std::shared_ptr<marl::base::module::Module> { return std::make_shared<AudioEngineManagerImpl>(); },
    {"zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard", "castScreen", "osd", "hardware", "zmk", "zmrSlave",
     "assist", ""});

[[maybe_unused]] static const bool kAudioStateRegistered = marl::base::module::RegisterModuleFactory(
    marl::base::module::GetModuleFactoryList(), std::type_index(typeid(AudioState)),
    []() -> std::shared_ptr<marl::base::module::Module> { return std::make_shared<AudioStateImpl>(); },
    {"zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard", "castScreen", "osd", "hardware", "assist", ""});

[[maybe_unused]] static const bool kAudioRegistered = marl::base::module::RegisterModuleFactory(
    marl::base::module::GetModuleFactoryList(), std::type_index(typeid(marl::audio::Audio)),
    []() -> std::shared_ptr<marl::base::module::Module> {
      return std::make_shared<marl::business::talk::media::audio::AudioImpl>();
    },
    {"", "assist", "castScreen", "hardware", "osd", "ovo", "ovoPhone", "whiteBoard", "zm", "zmr", "zmt"});

[[maybe_unused]] static const bool kAudioRpcRegistered = marl::base::module::RegisterModuleFactory(
    marl::base::module::GetModuleFactoryList(), std::type_index(typeid(marl::audio::Audio)),
    []() -> std::shared_ptr<marl::base::module::Module> {
      return std::make_shared<marl::business::talk::media::audio::AudioImplRpc>();
    },
    {"zmk", "zmrSlave"});

extern "C" __attribute__((visibility("default"))) void GetComponentModules(
    marl::base::module::ComponentModules& out) {
  marl::base::module::MakeComponentDescriptor(marl::base::module::GetModuleFactoryList(), out);
}
