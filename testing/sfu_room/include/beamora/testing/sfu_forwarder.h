#pragma once
// The forwarding unit's work for one receiver and one source: the layer
// forwarder of the RTP stack (layer choice, switching at the new layer's
// IDR, one continuous stream).

#include "rtp/layer_forwarder.h"

namespace beamora::testing {

using SfuForwarder = rtp::LayerForwarder;

}  // namespace beamora::testing
