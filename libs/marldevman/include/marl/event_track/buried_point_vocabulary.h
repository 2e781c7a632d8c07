#pragma once
// The words the management server expects in a behaviour event's scene, key
// id and attributes: marl::event_track::<group>::<name>, for instance
// BuriedPointScenes::homePage. Exported from libmarldevman (one object per
// process, whichever library includes this), built when the library is
// loaded, never modified.

#include <string>

// Each group is a namespace of its own; a row is one constant.
#define MARL_BURIED_POINT(group, name, value) \
  namespace group {                           \
  [[gnu::visibility("default")]] inline const std::string name{value};  \
  }

namespace marl::event_track {
#include "marl/event_track/buried_point_vocabulary.def"
}  // namespace marl::event_track

#undef MARL_BURIED_POINT
