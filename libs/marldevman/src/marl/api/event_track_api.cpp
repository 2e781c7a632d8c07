#include "marl/event_track/event_track_api.h"

#include "api_frame.h"

using marl::devman::detail::Hooks;
using marl::devman::detail::kEventTrackTag;

#define MARL_EVENT_TRACK_ASYNC(Name, Params, ...)                                                           \
  MARL_API_METHOD(Hooks(), EventTrackApi, event_track, kEventTrackTag, EventTrack, kLogicExecutor, Name, Params \
                      __VA_OPT__(, ) __VA_ARGS__)

namespace marl::event_track {

MARL_EVENT_TRACK_ASYNC(UploadBuriedPointEvent, (const BuriedPointEvent& event), event)
MARL_EVENT_TRACK_ASYNC(UploadMediaTrackEvent, (const MediaTrackInfo& info), info)
MARL_EVENT_TRACK_ASYNC(SetInTalk, (bool inTalk), inTalk)

}  // namespace marl::event_track
