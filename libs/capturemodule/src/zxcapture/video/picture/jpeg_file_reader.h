#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <libyuv/mjpeg_decoder.h>

#include "rtckit/api/video/i420_buffer.h"

namespace zrtc::zxcapture {

// Decodes one JPEG file into an I420 buffer. Lives for one start.
class JpegFileReader {
 public:
  // Files and pictures above these bounds are refused before they are read
  // or decoded: the whole file is held, and a header may announce 65535x65535
  // (a 6 GiB picture whose allocation aborts the process).
  static constexpr int64_t kMaxFileBytes = 64 * 1024 * 1024;
  static constexpr int kMaxDimension = 8192;

  JpegFileReader();
  ~JpegFileReader();

  // 0, or -1 with the reason logged.
  int Load(const std::string& path);
  const rtc::scoped_refptr<webrtc::I420Buffer>& buffer() const { return buffer_; }

 private:
  std::unique_ptr<libyuv::MJpegDecoder> decoder_;
  std::string path_;
  rtc::scoped_refptr<webrtc::I420Buffer> buffer_;
};

}  // namespace zrtc::zxcapture
