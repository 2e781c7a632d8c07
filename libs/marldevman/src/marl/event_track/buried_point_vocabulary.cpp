// Defines the vocabulary's objects in the library, so the library exports
// them and builds them when it is loaded.
#include "marl/event_track/buried_point_vocabulary.h"
