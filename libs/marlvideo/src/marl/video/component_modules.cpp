#include "marl/base/module/component_module.h"
#include "marl/video_profile/video_profile_impl.h"

using marl::business::talk::media::video_profile::VideoProfileAppTypes;
using marl::business::talk::media::video_profile::VideoProfileImpl;

[[maybe_unused]] static const bool kVideoProfileRegistered = marl::base::module::RegisterComponentModule(
    std::type_index(typeid(marl::video_profile::VideoProfile)),
    []() -> std::shared_ptr<marl::base::module::Module> { return std::make_shared<VideoProfileImpl>(); },
    VideoProfileAppTypes());

MARL_EXPORT_COMPONENT_MODULES()
