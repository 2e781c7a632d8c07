/*
 * Encodes I420 pictures into H.264 with one openh264 encoder that has a single spatial and a
 * single temporal layer. Create checks the configuration and sets the encoder up; Encode then
 * feeds it one picture at a time and gathers the output into one buffer. The two setters change
 * the running encoder and keep m_config in step with it.
 */
#include "h264_encoder.h"

#include <wels/codec_api.h>

#include <cstring>

namespace zrtc {

std::unique_ptr<H264Encoder> H264Encoder::Create(const H264EncoderConfig& config) {
  // Odd sizes are refused because I420 chroma planes have half the width and height.
  if (config.width <= 0 || config.height <= 0 || (config.width & 1) || (config.height & 1) || config.bitrate <= 0 ||
      config.fps <= 0) {
    return nullptr;
  }
  std::unique_ptr<H264Encoder> self(new H264Encoder(config));
  // On a failure from here on, returning drops self, whose destructor releases the encoder if
  // there is one.
  if (WelsCreateSVCEncoder(&self->m_encoder) != 0 || self->m_encoder == nullptr) return nullptr;
  SEncParamExt p;
  std::memset(&p, 0, sizeof p);
  self->m_encoder->GetDefaultParams(&p);
  p.iUsageType = config.screenContent ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = config.width;
  p.iPicHeight = config.height;
  p.iTargetBitrate = config.bitrate;
  p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  p.iRCMode = RC_BITRATE_MODE;
  p.iMinQp = 10;  // the screen-content default floor leaves easy pictures far below the rate
  p.iMaxQp = 51;
  p.fMaxFrameRate = config.fps;
  p.iMultipleThreadIdc = 1;
  p.uiIntraPeriod = config.intraPeriod;
  p.bEnableFrameSkip = config.frameSkip;
  // Keeps the parameter set ids the same from one IDR to the next.
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.iSpatialLayerNum = 1;
  p.iTemporalLayerNum = 1;
  p.sSpatialLayers[0].iVideoWidth = config.width;
  p.sSpatialLayers[0].iVideoHeight = config.height;
  p.sSpatialLayers[0].fFrameRate = config.fps;
  // The single layer carries the whole target rate, so this must equal iTargetBitrate.
  p.sSpatialLayers[0].iSpatialBitrate = config.bitrate;
  p.sSpatialLayers[0].iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  p.sSpatialLayers[0].uiProfileIdc = PRO_BASELINE;
  p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  int trace = WELS_LOG_ERROR;
  self->m_encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
  if (self->m_encoder->InitializeExt(&p) != 0) return nullptr;
  int format = videoFormatI420;
  self->m_encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  return self;
}

H264Encoder::~H264Encoder() {
  if (m_encoder != nullptr) {
    m_encoder->Uninitialize();
    WelsDestroySVCEncoder(m_encoder);
  }
}

bool H264Encoder::Encode(const uint8_t* y, int strideY, const uint8_t* u, int strideU, const uint8_t* v,
                         int strideV, int64_t timestampMs, bool keyFrame, std::vector<uint8_t>& out, bool* isIdr) {
  out.clear();
  if (isIdr) *isIdr = false;
  if (keyFrame) m_encoder->ForceIntraFrame(true);
  SSourcePicture pic;
  std::memset(&pic, 0, sizeof pic);
  pic.iColorFormat = videoFormatI420;
  // The size comes from the configuration and not from the caller, so the planes must hold at
  // least that many rows and columns.
  pic.iPicWidth = m_config.width;
  pic.iPicHeight = m_config.height;
  pic.iStride[0] = strideY;
  pic.iStride[1] = strideU;
  pic.iStride[2] = strideV;
  // The struct takes non-const pointers. Nothing is copied here, so the planes must stay valid
  // until EncodeFrame returns.
  pic.pData[0] = const_cast<uint8_t*>(y);
  pic.pData[1] = const_cast<uint8_t*>(u);
  pic.pData[2] = const_cast<uint8_t*>(v);
  pic.uiTimeStamp = timestampMs;
  SFrameBSInfo info;
  std::memset(&info, 0, sizeof info);
  if (m_encoder->EncodeFrame(&pic, &info) != cmResultSuccess) return false;
  // A skipped picture counts as success with `out` left empty, so callers must look at `out` and
  // not just at the result.
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) return true;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    size_t size = 0;
    // The NAL units of a layer lie back to back in pBsBuf, so their summed length covers them: 15,
    // 8 and 900 append 923 bytes.
    for (int n = 0; n < layer.iNalCount; ++n) size += static_cast<size_t>(layer.pNalLengthInByte[n]);
    out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + size);
  }
  if (isIdr) *isIdr = info.eFrameType == videoFrameTypeIDR;
  return true;
}

bool H264Encoder::SetBitrate(int32_t bitrate) {
  if (bitrate <= 0) return false;
  SBitrateInfo rate;
  rate.iLayer = SPATIAL_LAYER_ALL;
  rate.iBitrate = bitrate;
  if (m_encoder->SetOption(ENCODER_OPTION_BITRATE, &rate) != 0) return false;
  // Stored only after openh264 has taken it, so a refused rate leaves Config() unchanged.
  m_config.bitrate = bitrate;
  return true;
}

bool H264Encoder::SetFrameRate(float fps) {
  if (fps <= 0) return false;
  if (m_encoder->SetOption(ENCODER_OPTION_FRAME_RATE, &fps) != 0) return false;
  m_config.fps = fps;
  return true;
}

}  // namespace zrtc
