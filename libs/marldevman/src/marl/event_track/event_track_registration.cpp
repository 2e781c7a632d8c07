// The event-tracking module's registration with the library's modules.
#include "event_track_impl.h"
#include "marl/base/module/component_module.h"

namespace marl::common::event_track {
namespace {
MARL_REGISTER_COMPONENT_MODULE(marl::event_track::EventTrack, EventTrackImpl, "zm", "ovo", "zmt", "zmr", "ovoPhone",
                               "whiteBoard", "castScreen", "osd", "hardware", "", "zmk");
}  // namespace
}  // namespace marl::common::event_track
