/*
 * Encodes one picture into several spatial layers with a single openh264 encoder in simulcast
 * mode, and returns one unit per coded layer. The plan lists the layers from small to large, and a
 * bit mask picks the active ones. Configure restarts the encoder for the current mask and content
 * type, so the setters call it only when something effective changes. Encode scales the input if
 * needed, passes on key frame requests, and sorts the encoder's output back to plan layers.
 */
#include "svc_encoder.h"

#include <libyuv/scale.h>
#include <wels/codec_api.h>

#include <cstring>

namespace zrtc {

std::unique_ptr<SvcEncoder> SvcEncoder::Create(const SvcLayerPlan& plan, bool screenContent) {
  if (plan.layers.empty() || plan.layers.size() > static_cast<size_t>(kMaxSpatialLayers) ||
      plan.temporalLayers < 1 || plan.temporalLayers > 3) {
    return nullptr;
  }
  for (size_t i = 0; i < plan.layers.size(); ++i) {
    const auto& l = plan.layers[i];
    if (l.width <= 0 || l.height <= 0 || (l.width & 1) || (l.height & 1) || l.bitrate <= 0 || l.fps <= 0) {
      return nullptr;
    }
    // Sizes must not shrink from one layer to the next, because Configure and Encode take the last
    // active layer as the input size.
    if (i > 0 && (l.width < plan.layers[i - 1].width || l.height < plan.layers[i - 1].height)) return nullptr;
  }
  std::unique_ptr<SvcEncoder> self(new SvcEncoder(plan, screenContent));
  if (WelsCreateSVCEncoder(&self->m_encoder) != 0 || self->m_encoder == nullptr) return nullptr;
  int trace = WELS_LOG_ERROR;
  self->m_encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
  // One bit per plan layer, all set at first: three layers give (1 << 3) - 1 = 7.
  self->m_active = (1u << plan.layers.size()) - 1;
  self->m_state.resize(plan.layers.size());
  self->m_keyRequested.assign(plan.layers.size(), false);
  if (!self->Configure()) return nullptr;
  return self;
}

SvcEncoder::~SvcEncoder() {
  if (m_encoder != nullptr) {
    m_encoder->Uninitialize();
    WelsDestroySVCEncoder(m_encoder);
  }
}

// openh264 takes a changed layer count only by starting over, so a changed
// set is a fresh initialisation: every active layer restarts with an IDR.
bool SvcEncoder::Configure() {
  m_encoder->Uninitialize();
  m_encoderToPlan.clear();
  for (size_t i = 0; i < m_plan.layers.size(); ++i) {
    // Maps the encoder's dense layer index to the plan index. With mask 5 the map is {0, 2}, so
    // encoder layer 1 is plan layer 2.
    if (m_active & (1u << i)) m_encoderToPlan.push_back(static_cast<int32_t>(i));
  }
  for (auto& s : m_state) s = LayerState{};
  // With no active layer the encoder stays uninitialised; Encode sees the empty map and returns
  // true without output.
  if (m_encoderToPlan.empty()) return true;
  const SvcLayer& top = m_plan.layers[m_encoderToPlan.back()];
  SEncParamExt p;
  std::memset(&p, 0, sizeof p);
  m_encoder->GetDefaultParams(&p);
  p.iUsageType = ScreenCoding() ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = top.width;
  p.iPicHeight = top.height;
  p.iRCMode = RC_BITRATE_MODE;
  p.iMinQp = 10;
  p.iMaxQp = 51;
  p.fMaxFrameRate = top.fps;
  p.iMultipleThreadIdc = 1;
  p.uiIntraPeriod = 0;
  p.bEnableFrameSkip = false;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  // Makes each spatial layer an AVC stream that decodes on its own, without prediction from the
  // smaller ones.
  p.bSimulcastAVC = true;
  p.bPrefixNalAddingCtrl = false;
  p.iTemporalLayerNum = m_plan.temporalLayers;
  p.iSpatialLayerNum = static_cast<int>(m_encoderToPlan.size());
  int total = 0;
  for (size_t e = 0; e < m_encoderToPlan.size(); ++e) {
    const SvcLayer& l = m_plan.layers[m_encoderToPlan[e]];
    SSpatialLayerConfig& s = p.sSpatialLayers[e];
    s.iVideoWidth = l.width;
    s.iVideoHeight = l.height;
    s.fFrameRate = l.fps;
    s.iSpatialBitrate = l.bitrate;
    s.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
    s.uiProfileIdc = PRO_BASELINE;
    s.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    total += l.bitrate;
  }
  // The overall target is the sum over the active layers, so it changes with the mask.
  p.iTargetBitrate = total;
  p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  if (m_encoder->InitializeExt(&p) != 0) return false;
  int format = videoFormatI420;
  m_encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  // A fresh encoder starts with an IDR anyway, so requests still waiting are already met.
  std::fill(m_keyRequested.begin(), m_keyRequested.end(), false);
  return true;
}

bool SvcEncoder::SetActiveLayers(uint32_t mask) {
  // Bits beyond the plan are cut off before comparing, so they cannot cause a restart.
  mask &= (1u << m_plan.layers.size()) - 1;
  if (mask == m_active) return true;
  m_active = mask;
  return Configure();
}

bool SvcEncoder::SetScreenContent(bool screen) {
  const bool before = ScreenCoding();
  m_screen = screen;
  // Compares the resulting coding mode and not the flag, so a switch that leaves the mode alone
  // avoids a restart and its IDRs.
  return ScreenCoding() == before || Configure();
}

// Takes a plan index; a negative one asks for every layer, and one past the plan is ignored. The
// request waits until the next Encode that has an active layer.
void SvcEncoder::RequestKeyFrame(int32_t spatialId) {
  if (spatialId < 0) {
    std::fill(m_keyRequested.begin(), m_keyRequested.end(), true);
  } else if (static_cast<size_t>(spatialId) < m_keyRequested.size()) {
    m_keyRequested[spatialId] = true;
  }
}

bool SvcEncoder::Encode(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v,
                        int strideV, int width, int height, int64_t timestampMs, std::vector<SvcLayerUnit>& out) {
  out.clear();
  if (m_encoderToPlan.empty()) return true;
  if (width <= 0 || height <= 0) return false;
  const SvcLayer& top = m_plan.layers[m_encoderToPlan.back()];
  if (width != top.width || height != top.height) {
    const int w = top.width, h = top.height;
    // Holds three planes in a row: 1280x720 needs 921600 bytes of Y plus 230400 each for U and V,
    // 1382400 in total. As a member it stays valid through EncodeFrame and is reused between
    // calls.
    m_scaled.resize(static_cast<size_t>(w) * h * 3 / 2);
    uint8_t* sy = m_scaled.data();
    uint8_t* su = sy + static_cast<size_t>(w) * h;
    uint8_t* sv = su + static_cast<size_t>(w / 2) * (h / 2);
    if (libyuv::I420Scale(y, strideY, u, strideU, v, strideV, width, height, sy, w, su, w / 2, sv, w / 2, w, h,
                          libyuv::kFilterBox) != 0) {
      return false;
    }
    y = sy, u = su, v = sv;
    strideY = w, strideU = strideV = w / 2;
  }
  bool all = true;
  for (int32_t planId : m_encoderToPlan) all = all && m_keyRequested[planId];
  if (all) {
    m_encoder->ForceIntraFrame(true);
  } else {
    for (size_t e = 0; e < m_encoderToPlan.size(); ++e) {
      // ForceIntraFrame wants the encoder's index `e`, while requests are stored by plan index.
      if (m_keyRequested[m_encoderToPlan[e]]) m_encoder->ForceIntraFrame(true, static_cast<int>(e));
    }
  }
  std::fill(m_keyRequested.begin(), m_keyRequested.end(), false);

  SSourcePicture pic;
  std::memset(&pic, 0, sizeof pic);
  pic.iColorFormat = videoFormatI420;
  pic.iPicWidth = top.width;
  pic.iPicHeight = top.height;
  pic.iStride[0] = strideY;
  pic.iStride[1] = strideU;
  pic.iStride[2] = strideV;
  pic.pData[0] = const_cast<uint8_t*>(y);
  pic.pData[1] = const_cast<uint8_t*>(u);
  pic.pData[2] = const_cast<uint8_t*>(v);
  pic.uiTimeStamp = timestampMs;
  SFrameBSInfo info;
  std::memset(&info, 0, sizeof info);
  if (m_encoder->EncodeFrame(&pic, &info) != cmResultSuccess) return false;

  // Parameter sets come as layers of their own ahead of their picture.
  std::vector<std::vector<uint8_t>> pending(m_encoderToPlan.size());
  // Points into `out`, so the reserve below is needed: at most one unit is added per encoder
  // layer, and push_back therefore never moves the units.
  std::vector<SvcLayerUnit*> units(m_encoderToPlan.size(), nullptr);
  out.reserve(m_encoderToPlan.size());
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    if (layer.uiSpatialId >= m_encoderToPlan.size()) continue;
    size_t size = 0;
    for (int n = 0; n < layer.iNalCount; ++n) size += static_cast<size_t>(layer.pNalLengthInByte[n]);
    if (size == 0) continue;
    // Parameter sets gather here until a coded layer with the same spatial id arrives, and then go
    // in front of its bytes.
    auto& bytes = pending[layer.uiSpatialId];
    bytes.insert(bytes.end(), layer.pBsBuf, layer.pBsBuf + size);
    if (layer.uiLayerType != VIDEO_CODING_LAYER) continue;
    if (layer.eFrameType == videoFrameTypeSkip || layer.eFrameType == videoFrameTypeInvalid) {
      bytes.clear();
      continue;
    }
    const int32_t planId = m_encoderToPlan[layer.uiSpatialId];
    const SvcLayer& sl = m_plan.layers[planId];
    LayerState& state = m_state[planId];
    SvcLayerUnit* unit = units[layer.uiSpatialId];
    // Later coded layers of the same spatial id append to the existing unit, so the counters below
    // advance once per picture.
    if (unit == nullptr) {
      out.push_back({});
      unit = units[layer.uiSpatialId] = &out.back();
      unit->spatialId = planId;
      unit->width = sl.width;
      unit->height = sl.height;
      unit->temporalId = layer.uiTemporalId;
      unit->idr = layer.eFrameType == videoFrameTypeIDR;
      if (unit->temporalId == 0) {
        // The first base picture keeps the starting index and each later one adds 1; higher
        // temporal layers carry the index of the latest base picture.
        if (state.haveBase) ++state.tl0PicIdx;
        state.haveBase = true;
      }
      unit->tl0PicIdx = state.tl0PicIdx;
      unit->discardable = m_plan.temporalLayers > 1 && unit->temporalId == m_plan.temporalLayers - 1;
      // With three temporal layers and ids 0, 2, 1, 2, baseSync is false, true, true, false, and
      // discardable is true for both 2s. lastTemporalId must be updated after this test, since the
      // test needs the previous picture's id.
      unit->baseSync = unit->temporalId > 0 && (unit->temporalId == 1 || state.lastTemporalId == 0);
      state.lastTemporalId = unit->temporalId;
    }
    unit->annexB.insert(unit->annexB.end(), bytes.begin(), bytes.end());
    bytes.clear();
  }
  return true;
}

}  // namespace zrtc
