/*
 * Registers the video library's component modules as a side effect of initialising namespace-scope
 * constants, which happens when the program or library is loaded, without any explicit call. Each
 * registration ties an interface's type_index to a factory and a set of app types. The modules
 * themselves are built only when a factory is called, so loading constructs none of them here.
 * Within this source the registrations run from top to bottom.
 */
#include "marl/base/module/component_module.h"
#include "marl/camera_device/device_impl.h"
#include "marl/video/module/capture_placeholders.h"
#include "marl/video/module/module_app_types.h"
#include "marl/video/module/video_impl.h"
#include "marl/video_ai/video_ai_impl.h"
#include "marl/video_profile/video_profile_impl.h"
#include "marl/video_setting/video_setting_impl.h"
#include "marl/video_setting/video_setting_rpc.h"
#include "marl/video_tool/video_tool_impl.h"

using marl::business::talk::media::video_profile::VideoProfileAppTypes;
using marl::business::talk::media::video_profile::VideoProfileImpl;

namespace {

using marl::base::module::Module;
namespace video = marl::business::talk::media::video;

// The bool exists only so that its initialiser runs; nothing reads it, hence maybe_unused. The
// explicit return type turns the concrete pointer into shared_ptr<Module>, so each class built
// this way must derive from Module.
[[maybe_unused]] const bool kCaptureRegistered = marl::base::module::RegisterComponentModule(
    std::type_index(typeid(marl::capture::Capture)),
    []() -> std::shared_ptr<Module> { return std::make_shared<marl::business::talk::media::capture::CaptureMock>(); },
    video::CaptureAppTypes());

[[maybe_unused]] const bool kCaptureIpcRegistered = marl::base::module::RegisterComponentModule(
    std::type_index(typeid(marl::capture_ipc::CaptureIpc)),
    []() -> std::shared_ptr<Module> { return std::make_shared<marl::capture_ipc::CaptureIpcMock>(); },
    video::CaptureIpcAppTypes());

[[maybe_unused]] const bool kVideoRegistered = marl::base::module::RegisterComponentModule(
    std::type_index(typeid(marl::video::Video)),
    []() -> std::shared_ptr<Module> { return std::make_shared<video::VideoImpl>(); }, video::VideoAppTypes());

[[maybe_unused]] const bool kDeviceRegistered = marl::base::module::RegisterComponentModule(
    std::type_index(typeid(marl::camera_device::Device)),
    []() -> std::shared_ptr<Module> {
      return std::make_shared<marl::business::talk::media::camera_device::DeviceImpl>();
    },
    marl::business::talk::media::camera_device::DeviceAppTypes());

[[maybe_unused]] const bool kVideoProfileRegistered = marl::base::module::RegisterComponentModule(
    std::type_index(typeid(marl::video_profile::VideoProfile)),
    []() -> std::shared_ptr<Module> { return std::make_shared<VideoProfileImpl>(); }, VideoProfileAppTypes());

// Two classes share the name VideoAi: the key is the one in marl::video_ai, the object built is
// the one in the business namespace. Shortening either qualification could register the wrong
// type.
[[maybe_unused]] const bool kVideoAiRegistered = marl::base::module::RegisterComponentModule(
    std::type_index(typeid(marl::video_ai::VideoAi)),
    []() -> std::shared_ptr<Module> {
      return std::make_shared<marl::business::talk::media::video_ai::VideoAi>();
    },
    marl::business::talk::media::video_ai::VideoAiAppTypes());

[[maybe_unused]] const bool kVideoSettingRegistered = marl::base::module::RegisterComponentModule(
    std::type_index(typeid(marl::video_setting::VideoSetting)),
    []() -> std::shared_ptr<Module> {
      return std::make_shared<marl::business::talk::media::video_setting::VideoSettingImpl>();
    },
    video::VideoSettingAppTypes());

// Same interface key as the registration above, but another factory and another set of app types.
// The type_index alone therefore does not identify one implementation; keep the two app type lists
// in view when changing either.
[[maybe_unused]] const bool kVideoSettingRpcRegistered = marl::base::module::RegisterComponentModule(
    std::type_index(typeid(marl::video_setting::VideoSetting)),
    []() -> std::shared_ptr<Module> { return std::make_shared<media::video_setting::VideoSettingRpc>(); },
    video::VideoSettingRpcAppTypes());

[[maybe_unused]] const bool kVideoToolRegistered = marl::base::module::RegisterComponentModule(
    std::type_index(typeid(marl::video_tool::VideoTool)),
    []() -> std::shared_ptr<Module> { return std::make_shared<marl::video_tool::VideoToolImpl>(); },
    video::VideoToolAppTypes());

}  // namespace

// Stands outside the unnamed namespace, so whatever the macro declares is not given internal
// linkage by it.
MARL_EXPORT_COMPONENT_MODULES()
