/*
 * Picks one spatial layer of a sender for one receiver and makes it look like a single RTP stream.
 * SetSourceLayers and Subscribe both lead to Retarget, which chooses a target layer and a temporal
 * limit; Forward keeps sending the current layer until a key frame of the target arrives, then
 * switches. Layers have to come in rising order of size, as the last that fits wins.
 */
#include "beamora/testing/sfu_forwarder.h"

#include "rtp/frame_marking.h"
#include "rtp/rtp_packet.h"

namespace beamora::testing {

SfuForwarder::SfuForwarder(uint32_t outSsrc, int temporalLayers, std::function<void(uint32_t)> keyFrameNeeded)
    : m_outSsrc(outSsrc), m_temporalLayers(temporalLayers < 1 ? 1 : temporalLayers),
      m_keyFrameNeeded(std::move(keyFrameNeeded)) {}

void SfuForwarder::SetSourceLayers(std::vector<Layer> layers) {
  m_layers = std::move(layers);
  Retarget();
}

void SfuForwarder::Subscribe(int width, int height, int fps) {
  m_width = width;
  m_height = height;
  m_fps = fps;
  Retarget();
}

void SfuForwarder::Retarget() {
  const int before = m_target;
  m_target = -1;
  if (m_width > 0 && m_height > 0 && !m_layers.empty()) {
    m_target = 0;  // the smallest when none fits
    for (size_t i = 0; i < m_layers.size(); ++i) {
      if (m_layers[i].width <= m_width && m_layers[i].height <= m_height) m_target = static_cast<int>(i);
    }
    // Each temporal layer below the top halves the rate.
    const int full = m_layers[m_target].fps;
    // With 30 fps, 3 temporal layers and 15 wanted, 30 >> 0 is too fast and 30 >> 1 = 15 fits, so
    // m_maxTid becomes 1.
    m_maxTid = m_temporalLayers - 1;
    while (m_maxTid > 0 && m_fps > 0 && (full >> (m_temporalLayers - 1 - m_maxTid)) > m_fps) --m_maxTid;
  }
  if (m_target < 0) m_current = -1;
  // Asks only when the target has moved to a layer not being sent. Before the first packet the
  // sender is unknown, so Forward asks then.
  if (m_target >= 0 && m_target != m_current && m_target != before && m_haveSource && m_keyFrameNeeded) {
    m_keyFrameNeeded(m_sourceUser * 16u + static_cast<uint32_t>(m_target));
  }
}

std::optional<std::vector<uint8_t>> SfuForwarder::Forward(const uint8_t* data, size_t size) {
  auto packet = rtp::ParseRtp(data, size);
  if (!packet) return std::nullopt;
  auto marking = rtp::FindFrameMarking(*packet);
  if (!marking) return std::nullopt;
  const uint32_t ssrc = packet->header.ssrc;
  const int layer = static_cast<int>(ssrc % 16);
  if (!m_haveSource) {
    m_haveSource = true;
    m_sourceUser = ssrc / 16;
    if (m_target >= 0 && m_keyFrameNeeded) m_keyFrameNeeded(m_sourceUser * 16u + static_cast<uint32_t>(m_target));
  }
  if (ssrc / 16 != m_sourceUser || m_target < 0) return std::nullopt;
  if (layer == m_target && layer != m_current) {
    // The switch waits for the first packet of an independent picture and for the old layer's
    // picture to be complete, so the two never mix within one picture.
    if (!(marking->independent && marking->start && m_currentEnded)) return std::nullopt;
    m_current = layer;  // the new layer's IDR opens the next picture
  }
  if (layer != m_current || marking->temporalId > m_maxTid) return std::nullopt;
  m_currentEnded = marking->end;
  std::vector<uint8_t> out(data, data + size);
  // Own sequence numbers hide the dropped packets and the change of layer; bytes 8 to 11 take the
  // outgoing SSRC, both big-endian.
  out[2] = static_cast<uint8_t>(m_sequence >> 8);
  out[3] = static_cast<uint8_t>(m_sequence);
  ++m_sequence;
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(m_outSsrc >> (24 - 8 * i));
  return out;
}

}  // namespace beamora::testing
