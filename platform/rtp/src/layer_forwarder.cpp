/*
 * LayerForwarder turns a sender's simulcast layers into one continuous stream for one receiver,
 * and LayerTracker measures which layers a sender has. Known returns the list in the form
 * SetSourceLayers takes. A source SSRC is user * 16 + layer, and Forward locks onto the first user
 * it sees. Retarget picks the wanted layer, but Forward makes the switch, when a picture that can
 * be decoded on its own begins.
 */
#include "rtp/layer_forwarder.h"

#include <algorithm>

namespace rtp {

LayerForwarder::LayerForwarder(uint32_t outSsrc, int temporalLayers, std::function<void(uint32_t)> keyFrameNeeded)
    : m_outSsrc(outSsrc), m_temporalLayers(temporalLayers < 1 ? 1 : temporalLayers),
      m_keyFrameNeeded(std::move(keyFrameNeeded)) {}

void LayerForwarder::SetSourceLayers(std::vector<Layer> layers) {
  m_layers = std::move(layers);
  Retarget();
}

void LayerForwarder::Subscribe(int width, int height, int fps) {
  m_width = width;
  m_height = height;
  m_fps = fps;
  Retarget();
}

// Takes the last layer that fits, so the list has to run from small to large. Without a
// subscription or layers the target is -1 and nothing is forwarded.
void LayerForwarder::Retarget() {
  const int before = m_target;
  m_target = -1;
  if (m_width > 0 && m_height > 0 && !m_layers.empty()) {
    m_target = 0;  // the smallest when none fits
    for (size_t i = 0; i < m_layers.size(); ++i) {
      if (m_layers[i].width <= m_width && m_layers[i].height <= m_height) m_target = static_cast<int>(i);
    }
    // Each temporal layer below the top halves the rate.
    const int full = m_layers[m_target].fps;
    // With 3 temporal layers at 30 fps, a wish for 15 lowers this from 2 to 1. A wish of 0 sets no
    // limit.
    m_maxTid = m_temporalLayers - 1;
    while (m_maxTid > 0 && m_fps > 0 && (full >> (m_temporalLayers - 1 - m_maxTid)) > m_fps) --m_maxTid;
  }
  // Forgetting the current layer makes a later subscription wait for a fresh key frame.
  if (m_target < 0) m_current = -1;
  // Comparing with before avoids asking again on each call while the same switch is still pending.
  if (m_target >= 0 && m_target != m_current && m_target != before && m_haveSource && m_keyFrameNeeded) {
    m_keyFrameNeeded(m_sourceUser * 16u + static_cast<uint32_t>(m_target));
  }
}

std::optional<std::vector<uint8_t>> LayerForwarder::Forward(const uint8_t* data, size_t size) {
  auto packet = ParseRtp(data, size);
  if (!packet) return std::nullopt;
  auto marking = FindFrameMarking(*packet);
  if (!marking) return std::nullopt;
  const uint32_t ssrc = packet->header.ssrc;
  const int layer = static_cast<int>(ssrc % 16);
  if (!m_haveSource) {
    m_haveSource = true;
    m_sourceUser = ssrc / 16;
    // A target chosen before the sender was known could not be requested in Retarget, so it is
    // done here.
    if (m_target >= 0 && m_keyFrameNeeded) m_keyFrameNeeded(m_sourceUser * 16u + static_cast<uint32_t>(m_target));
  }
  if (ssrc / 16 != m_sourceUser || m_target < 0) return std::nullopt;
  if (layer == m_target && layer != m_current) {
    // Until this holds, packets of the old layer keep flowing. Waiting for m_currentEnded keeps
    // the switch from cutting a picture in half.
    if (!(marking->independent && marking->start && m_currentEnded)) return std::nullopt;
    m_current = layer;  // the new layer's IDR opens the next picture
  }
  if (layer != m_current || marking->temporalId > m_maxTid) return std::nullopt;
  m_currentEnded = marking->end;
  std::vector<uint8_t> out(data, data + size);
  out[2] = static_cast<uint8_t>(m_sequence >> 8);
  out[3] = static_cast<uint8_t>(m_sequence);
  // Advances on forwarded packets alone, so dropped layers leave no gaps that would look like
  // loss.
  ++m_sequence;
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(m_outSsrc >> (24 - 8 * i));
  return out;
}

namespace {
constexpr size_t kRateWindow = 15;  // picture intervals a layer's frame rate is read from
constexpr uint32_t kVideoClock = 90000;
}  // namespace

// Returns whether the list from Known or the number of temporal layers changed, so both are noted
// before the update.
bool LayerTracker::Observe(const ParsedRtp& packet, const FrameMarking& marking, uint32_t spatialId) {
  if (spatialId >= kMaxLayers) return false;
  const auto known = Known();
  const int temporal = m_temporalLayers;
  auto& layer = m_layers[spatialId];
  m_temporalLayers = std::max(m_temporalLayers, marking.temporalId + 1);
  if (auto sps = FindSpsSize(packet.payload, packet.payloadSize)) layer.size = *sps;
  if (marking.start) {
    if (layer.lastStart) {
      // Unsigned subtraction gives the right interval across a timestamp wrap.
      layer.intervals.push_back(packet.header.timestamp - *layer.lastStart);
      if (layer.intervals.size() > kRateWindow) layer.intervals.pop_front();
    }
    layer.lastStart = packet.header.timestamp;
    // The median keeps one long gap from distorting the rate. A median of 3003 gives (90000 +
    // 1501) / 3003 = 30.
    if (layer.intervals.size() >= 3) {
      std::vector<uint32_t> sorted(layer.intervals.begin(), layer.intervals.end());
      std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
      const uint32_t median = sorted[sorted.size() / 2];
      if (median > 0) layer.fps = static_cast<int>((kVideoClock + median / 2) / median);
    }
  }
  const auto now = Known();
  // Sizes are compared first, as std::equal reads as many entries from known as now has.
  return now.size() != known.size() || m_temporalLayers != temporal ||
         !std::equal(now.begin(), now.end(), known.begin(), [](const auto& a, const auto& b) {
           return a.width == b.width && a.height == b.height && a.fps == b.fps;
         });
}

std::vector<LayerForwarder::Layer> LayerTracker::Known() const {
  std::vector<LayerForwarder::Layer> out;
  for (const auto& l : m_layers) {
    // Stopping at the first unmeasured layer keeps each index equal to its spatial id.
    if (l.size.width == 0 || l.fps == 0) break;
    out.push_back({l.size.width, l.size.height, l.fps});
  }
  return out;
}

}  // namespace rtp
