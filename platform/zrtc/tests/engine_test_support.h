#pragma once

// Pictures, a libsrtp2 reader and picture comparison for the engine tests.

#include <srtp2/srtp.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zrtc/video_frame.h"

namespace zrtc::test {

// A memory frame of any format over its own planes. Clone answers null
// unless `clonable`; a clonable frame counts its references.
class TestFrame final : public IVideoFrame {
 public:
  TestFrame(int32_t format, int32_t width, int32_t height, std::vector<std::vector<uint8_t>> planes,
            std::vector<int32_t> strides, bool clonable = false)
      : m_format(format), m_width(width), m_height(height), m_planes(std::move(planes)),
        m_strides(std::move(strides)), m_clonable(clonable) {}

  int32_t References() const { return m_references.load(); }

  int32_t GetBufferType() const override { return kBufferTypeMemory; }
  int32_t GetPixelFormat() const override { return m_format; }
  int32_t GetWidth() const override { return m_width; }
  int32_t GetHeight() const override { return m_height; }
  int32_t GetPlaneCount() const override { return static_cast<int32_t>(m_planes.size()); }
  int32_t GetPlaneLength(int32_t p) const override {
    return p < GetPlaneCount() ? static_cast<int32_t>(m_planes[p].size()) : 0;
  }
  int32_t GetPlaneStride(int32_t p) const override { return p < GetPlaneCount() ? m_strides[p] : 0; }
  uint8_t* GetPlaneData(int32_t p) const override {
    return p < GetPlaneCount() ? const_cast<uint8_t*>(m_planes[p].data()) : nullptr;
  }
  int32_t Reserved8() const override { return 0; }
  int32_t Reserved9() const override { return 0; }
  int32_t Reserved10() const override { return 0; }
  void* GetHardwareBuffer() const override { return nullptr; }
  int32_t Reserved12() const override { return 0; }
  void Reserved13() override {}
  void GetColorAspects(ColorAspects& out) const override { out = {}; }
  void GetLocalRois(LocalRoi** rois, int32_t* count, uint8_t* flag) const override {
    *rois = nullptr;
    *count = 0;
    *flag = 0;
  }
  void GetBackgroundMask(BackgroundMask& out) const override { out = {}; }
  int32_t GetResiduals(ResidualList&) const override { return -1; }
  void GetDeviceInfo(FrameDeviceInfo& out) const override { out = {}; }
  IVideoFrame* Clone() override {
    if (!m_clonable) return nullptr;
    ++m_references;
    return this;
  }
  void Release() override { --m_references; }  // owned by the test
  int32_t Reserved21() const override { return 0; }
  int32_t GetFlags() const override { return 0; }

 private:
  int32_t m_format, m_width, m_height;
  std::vector<std::vector<uint8_t>> m_planes;
  std::vector<int32_t> m_strides;
  bool m_clonable;
  std::atomic<int32_t> m_references{1};
};

// Picture `n` of a moving desktop-like pattern: lines of text-like marks
// scrolling up by 4 rows a picture over a light page, and a dark rectangle
// moving right by 8 columns a picture, its texture new in every picture. Y, U, V planes, tightly packed.
inline std::vector<std::vector<uint8_t>> Pattern(int n, int width, int height) {
  std::vector<uint8_t> y(static_cast<size_t>(width) * height), u(y.size() / 4, 128), v(y.size() / 4, 128);
  const int boxX = (n * 8) % (width - width / 4), boxY = height / 3;
  for (int r = 0; r < height; ++r) {
    const int line = (r + n * 4) % 24;  // 24-row text lines
    const int lineNo = (r + n * 4) / 24;
    for (int c = 0; c < width; ++c) {
      uint8_t value = 235;
      if (line >= 4 && line < 16) {
        const int glyph = (c / 9) * 7 + lineNo * 13;
        const bool mark = (glyph % 5 != 0) && ((c % 9) < 6) && (((c * 3 + line * 5 + glyph) % 7) < 4);
        if (mark) value = 30;
      }
      if (c >= boxX && c < boxX + width / 4 && r >= boxY && r < boxY + height / 3) {
        // A texture that changes from picture to picture (a video in a window).
        const double t = n * 0.35;
        value = static_cast<uint8_t>(110 + 45 * std::sin(c / 6.0 + t) * std::cos(r / 5.0 - t * 0.7) +
                                     25 * std::sin((c + r) / 11.0 + t * 1.3));
      }
      y[static_cast<size_t>(r) * width + c] = value;
    }
  }
  for (int r = boxY / 2; r < (boxY + height / 3) / 2; ++r) {
    for (int c = boxX / 2; c < (boxX + width / 4) / 2; ++c) {
      u[static_cast<size_t>(r) * (width / 2) + c] = 90;
      v[static_cast<size_t>(r) * (width / 2) + c] = 170;
    }
  }
  return {y, u, v};
}

inline TestFrame PatternFrame(int n, int width, int height, bool clonable = false) {
  return TestFrame(0, width, height, Pattern(n, width, height), {width, width / 2, width / 2}, clonable);
}

// Y-plane PSNR in dB (99 for identical planes).
inline double YPsnr(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int width, int height) {
  double sum = 0;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const double d = static_cast<double>(a[r * strideA + c]) - b[r * strideB + c];
      sum += d * d;
    }
  }
  if (sum == 0) return 99;
  const double mse = sum / (static_cast<double>(width) * height);
  return 10 * std::log10(255.0 * 255.0 / mse);
}

// libsrtp2 alone checks and strips the protection of packets one side sent.
class SrtpReader {
 public:
  explicit SrtpReader(std::vector<uint8_t> key, bool aes256 = false) : m_key(std::move(key)) {
    srtp_init();  // may be initialised already in this process
    srtp_policy_t policy{};
    if (aes256) {
      srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtp);
      srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtcp);
    } else {
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    }
    policy.ssrc.type = ssrc_any_inbound;
    policy.key = m_key.data();
    policy.window_size = 1024;
    m_ok = srtp_create(&m_session, &policy) == srtp_err_status_ok;
  }
  ~SrtpReader() {
    if (m_session != nullptr) srtp_dealloc(m_session);
  }
  SrtpReader(const SrtpReader&) = delete;
  SrtpReader& operator=(const SrtpReader&) = delete;
  bool Ok() const { return m_ok; }
  // Clear packet, or empty when libsrtp refuses it.
  std::vector<uint8_t> Rtp(std::vector<uint8_t> p) {
    int len = static_cast<int>(p.size());
    if (srtp_unprotect(m_session, p.data(), &len) != srtp_err_status_ok) return {};
    p.resize(static_cast<size_t>(len));
    return p;
  }
  std::vector<uint8_t> Rtcp(std::vector<uint8_t> p) {
    int len = static_cast<int>(p.size());
    if (srtp_unprotect_rtcp(m_session, p.data(), &len) != srtp_err_status_ok) return {};
    p.resize(static_cast<size_t>(len));
    return p;
  }

 private:
  std::vector<uint8_t> m_key;
  srtp_t m_session = nullptr;
  bool m_ok = false;
};

// Whether a clear RTP packet starts an IDR access unit: SPS, a STAP-A
// holding it, an IDR slice or the first fragment of one.
inline bool StartsKeyUnit(const std::vector<uint8_t>& p) {
  if (p.size() < 14) return false;
  const uint8_t type = p[12] & 0x1F;
  if (type == 7 || type == 5 || type == 24) return type != 24 || (p.size() > 15 && (p[15] & 0x1F) == 7);
  return type == 28 && (p[13] & 0x80) && ((p[13] & 0x1F) == 5 || (p[13] & 0x1F) == 7);
}

inline std::vector<uint8_t> Key(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> key(n);
  for (size_t i = 0; i < n; ++i) key[i] = static_cast<uint8_t>(i * 7 + seed);
  return key;
}

}  // namespace zrtc::test
