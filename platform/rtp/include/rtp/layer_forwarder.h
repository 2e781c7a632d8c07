#pragma once
// Forwarding of SVC layer streams to one receiver, as a forwarding unit or
// a local switch does it: of one source's layer streams (SSRC user·16 +
// spatial id, each packet with its frame-marking element) it passes the
// largest spatial layer within the subscribed size and the temporal layers
// within the subscribed frame rate, as one continuous RTP stream: one SSRC
// of its own, its own sequence numbers, the source's timestamps (one clock
// for every layer). A layer change waits for an IDR of the new layer at a
// picture boundary and asks the source for one. Not thread-safe: one
// caller drives it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "rtp/frame_marking.h"
#include "rtp/h264_sps.h"
#include "rtp/rtp_packet.h"

namespace rtp {

class LayerForwarder {
 public:
  struct Layer {
    int width = 0;
    int height = 0;
    int fps = 0;  // with every temporal layer
  };

  // `keyFrameNeeded(ssrc)`: the forwarder wants an IDR on that layer stream
  // (a PLI to the source).
  LayerForwarder(uint32_t outSsrc, int temporalLayers, std::function<void(uint32_t)> keyFrameNeeded);

  // The source's layers, spatial id order.
  void SetSourceLayers(std::vector<Layer> layers);
  // A subscription of `width` x `height` at `fps`; 0 x 0 ends it.
  void Subscribe(int width, int height, int fps);

  // A packet of the source: the packet to send the receiver, or none.
  std::optional<std::vector<uint8_t>> Forward(const uint8_t* data, size_t size);

  int CurrentLayer() const { return m_current; }
  int TargetLayer() const { return m_target; }
  int MaxTemporalId() const { return m_maxTid; }

 private:
  void Retarget();

  const uint32_t m_outSsrc;
  const int m_temporalLayers;
  std::function<void(uint32_t)> m_keyFrameNeeded;
  std::vector<Layer> m_layers;
  int m_width = 0, m_height = 0, m_fps = 0;
  int m_target = -1;   // -1: nothing wanted
  int m_current = -1;  // -1: nothing forwarded yet
  int m_maxTid = 0;
  bool m_currentEnded = true;  // the last forwarded packet closed its picture
  uint32_t m_sourceUser = 0;
  bool m_haveSource = false;
  uint16_t m_sequence = 0;
};

// What a forwarder learns of one source's layers from the stream itself:
// each layer's size from its sequence parameter sets, its frame rate from
// the median of its recent picture intervals, the temporal layer count from
// the highest temporal id seen.
class LayerTracker {
 public:
  // Spatial ids come from the stream; higher ones are ignored rather than indexed past the table.
  static constexpr size_t kMaxLayers = 4;

  // One packet of the source's layer `spatialId`; true when what Known() or
  // TemporalLayers() answer changed.
  bool Observe(const ParsedRtp& packet, const FrameMarking& marking, uint32_t spatialId);

  // The layers known so far from spatial id 0 on, each with size and rate.
  std::vector<LayerForwarder::Layer> Known() const;
  int TemporalLayers() const { return m_temporalLayers; }

 private:
  struct State {
    PictureSize size;
    std::optional<uint32_t> lastStart;  // RTP timestamp of the last picture start
    std::deque<uint32_t> intervals;
    int fps = 0;
  };
  State m_layers[kMaxLayers];
  int m_temporalLayers = 1;
};

}  // namespace rtp
