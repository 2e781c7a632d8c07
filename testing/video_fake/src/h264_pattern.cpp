/*
 * Draws a numbered I420 picture, encodes it with openh264 and returns the bitstream of all layers
 * as one buffer. The emitter repeats this on its own thread against a steady clock and gives each
 * buffer that is not empty to the sink. Its mutex guards the size and the stop flag, while the key
 * frame request and the counters are atomics.
 */
#include "beamora/testing/h264_pattern.h"

#include <wels/codec_api.h>

#include <chrono>

namespace beamora::testing {

// I420 needs a full luma plane and two quarter planes: 1280 x 720 gives 921600 * 3 / 2 = 1382400
// bytes.
H264Pattern::H264Pattern(int width, int height, int fps, int bitrate)
    : m_width(width), m_height(height), m_fps(fps), m_yuv(static_cast<size_t>(width * height * 3 / 2)) {
  if (WelsCreateSVCEncoder(&m_encoder) != 0 || !m_encoder) {
    m_encoder = nullptr;
    return;
  }
  SEncParamBase param{};
  param.iUsageType = SCREEN_CONTENT_REAL_TIME;
  param.fMaxFrameRate = static_cast<float>(fps);
  param.iPicWidth = width;
  param.iPicHeight = height;
  param.iTargetBitrate = bitrate;
  if (m_encoder->Initialize(&param) != 0) {
    WelsDestroySVCEncoder(m_encoder);
    // A null encoder is the failure mark that Ok, Next and the destructor test.
    m_encoder = nullptr;
  }
}

H264Pattern::~H264Pattern() {
  if (!m_encoder) return;
  m_encoder->Uninitialize();
  WelsDestroySVCEncoder(m_encoder);
}

void H264Pattern::SourceLuma(int width, int height, int n, std::vector<uint8_t>& luma) {
  // Grows but never shrinks, so the larger I420 buffer from Next keeps its chroma planes.
  if (luma.size() < static_cast<size_t>(width * height)) luma.resize(static_cast<size_t>(width * height));
  // The mask wraps negative offsets too: for n = 1, x = 0 gives -8 & 255 = 248, outside the block,
  // which now starts at x = 8.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Diagonal bands that move, and a block that crosses the picture.
      const bool block = ((x - n * 8) & 255) < 64 && (y & 127) < 64;
      luma[static_cast<size_t>(y * width + x)] = block ? 235 : static_cast<uint8_t>(x + y + n * 4);
    }
  }
}

std::vector<uint8_t> H264Pattern::Next(bool keyFrame, bool* idr) {
  std::vector<uint8_t> out;
  if (idr) *idr = false;
  if (!m_encoder) return out;
  // The number advances even if encoding then fails or skips, so the count stays that of source
  // pictures.
  const int n = m_frame++;
  const size_t luma = static_cast<size_t>(m_width * m_height);
  SourceLuma(m_width, m_height, n, m_yuv);
  std::fill(m_yuv.begin() + static_cast<long>(luma), m_yuv.end(), static_cast<uint8_t>(128 + (n & 63)));
  if (keyFrame) m_encoder->ForceIntraFrame(true);
  SSourcePicture picture{};
  picture.iPicWidth = m_width;
  picture.iPicHeight = m_height;
  picture.iColorFormat = videoFormatI420;
  picture.iStride[0] = m_width;
  picture.iStride[1] = picture.iStride[2] = m_width / 2;
  picture.pData[0] = m_yuv.data();
  picture.pData[1] = m_yuv.data() + luma;
  picture.pData[2] = picture.pData[1] + luma / 4;
  // In milliseconds: picture 1 at 30 fps gets 33.
  picture.uiTimeStamp = static_cast<long long>(n) * 1000 / m_fps;
  SFrameBSInfo info{};
  if (m_encoder->EncodeFrame(&picture, &info) != cmResultSuccess || info.eFrameType == videoFrameTypeSkip) return out;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    size_t size = 0;
    // The NAL units of a layer lie back to back in pBsBuf, so their summed lengths give the
    // layer's size.
    for (int i = 0; i < layer.iNalCount; ++i) size += static_cast<size_t>(layer.pNalLengthInByte[i]);
    out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + size);
  }
  if (idr) *idr = info.eFrameType == videoFrameTypeIDR;
  return out;
}

H264PatternEmitter::H264PatternEmitter(int width, int height, int fps, Sink sink, int bitrate)
    : m_fps(fps), m_bitrate(bitrate), m_sink(std::move(sink)), m_width(width), m_height(height) {
  m_thread = std::thread([this] { Run(); });
}

H264PatternEmitter::~H264PatternEmitter() { Stop(); }

void H264PatternEmitter::Resize(int width, int height) {
  std::lock_guard lock(m_mutex);
  m_width = width;
  m_height = height;
  m_resized = true;
}

void H264PatternEmitter::Stop() {
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the thread's check
    // and its wait.
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  // A second Stop finds nothing to join. The sink must not call Stop, as the thread would join
  // itself.
  if (m_thread.joinable()) m_thread.join();
}

void H264PatternEmitter::Run() {
  std::unique_ptr<H264Pattern> pattern;
  const auto period = std::chrono::microseconds(1000000 / m_fps);
  auto next = std::chrono::steady_clock::now();
  std::unique_lock lock(m_mutex);
  while (!m_stop) {
    if (!pattern || m_resized) {
      pattern = std::make_unique<H264Pattern>(m_width, m_height, m_fps, m_bitrate);
      m_resized = false;
    }
    // Encoding and the sink run unlocked, so the sink may call Resize.
    lock.unlock();
    bool idr = false;
    const bool wanted = m_keyWanted.exchange(false);
    const auto frame = pattern->Next(wanted, &idr);
    if (!frame.empty()) {
      m_sink(frame, idr);
      ++m_frames;
      if (idr) ++m_idrs;
      if (idr && wanted) ++m_requestedIdrs;
    } else if (wanted) {
      m_keyWanted = true;  // the next picture then
    }
    // Steps from the planned time, not from now, so a slow picture causes no lasting drift.
    next += period;
    lock.lock();
    m_wake.wait_until(lock, next, [&] { return m_stop; });
  }
}

}  // namespace beamora::testing
