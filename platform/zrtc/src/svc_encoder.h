#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "svc_layers.h"

class ISVCEncoder;

namespace zrtc {

// One picture of one spatial layer, with what its frame marking says.
struct SvcLayerUnit {
  int32_t spatialId = 0;  // index in the plan
  int32_t temporalId = 0;
  bool idr = false;
  bool discardable = false;  // of the top temporal layer
  bool baseSync = false;     // refers to the temporal base layer only
  uint8_t tl0PicIdx = 0;     // index of the layer's latest base-layer picture
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> annexB;  // parameter sets in front on an IDR
};

// Simulcast H.264 over one openh264 encoder: every active layer of the plan
// an independent Constrained Baseline stream with temporal layers. Not
// thread-safe: one encoder thread uses it.
class SvcEncoder {
 public:
  // Null for an empty plan, a plan of more than kMaxSpatialLayers layers or
  // odd sizes, or an encoder that refuses the parameters.
  static std::unique_ptr<SvcEncoder> Create(const SvcLayerPlan& plan, bool screenContent);
  ~SvcEncoder();
  SvcEncoder(const SvcEncoder&) = delete;
  SvcEncoder& operator=(const SvcEncoder&) = delete;

  const SvcLayerPlan& Plan() const { return m_plan; }
  // Bit i for spatial id i; all layers start active.
  uint32_t ActiveLayers() const { return m_active; }

  // Runs only the layers of `mask` (bits beyond the plan ignored; 0 sends
  // nothing). The encoder is set up again for the new set, so the next
  // picture of every active layer is an IDR. False when the encoder refuses.
  bool SetActiveLayers(uint32_t mask);
  // Screen content or motion video. openh264 codes screen content in one
  // spatial layer only, so with more active layers it is coded as motion
  // video. A change of coding sets the encoder up anew (an IDR on every
  // active layer). False when the encoder refuses.
  bool SetScreenContent(bool screen);
  // Whether the active layers are coded as screen content.
  bool ScreenCoding() const {
    uint32_t more = m_active & (m_active - 1);
    return m_screen && more == 0;
  }
  // An IDR on the next picture of `spatialId` only (-1: every layer).
  void RequestKeyFrame(int32_t spatialId);

  // Encodes one I420 picture, scaled to the largest active layer when its
  // size differs, into one unit per active layer that produced a picture
  // (`out` cleared first). False on an encoder error.
  bool Encode(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v, int strideV,
              int width, int height, int64_t timestampMs, std::vector<SvcLayerUnit>& out);

 private:
  SvcEncoder(const SvcLayerPlan& plan, bool screen) : m_plan(plan), m_screen(screen) {}
  bool Configure();

  struct LayerState {
    int32_t lastTemporalId = 0;
    uint8_t tl0PicIdx = 0;
    bool haveBase = false;
  };

  SvcLayerPlan m_plan;
  bool m_screen;
  uint32_t m_active = 0;
  std::vector<int32_t> m_encoderToPlan;  // openh264's spatial id → plan index
  std::vector<LayerState> m_state;
  std::vector<bool> m_keyRequested;
  std::vector<uint8_t> m_scaled;
  ISVCEncoder* m_encoder = nullptr;
};

}  // namespace zrtc
