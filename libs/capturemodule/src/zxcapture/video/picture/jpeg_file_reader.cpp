/*
 * Turns a JPEG file into an I420 buffer, going from cheap checks to the costly decode. The decoder
 * object is used only to parse the header for the picture size; a separate libyuv call then
 * decodes the same bytes. Each failure returns -1 and leaves buffer() as it was, because the
 * member is assigned in the last step.
 */
#include "zxcapture/video/picture/jpeg_file_reader.h"

#include <vector>

#include <libyuv/convert.h>

#include "rtckit/rtc_base/logging.h"
#include "rtckit/rtc_base/system/file_wrapper.h"

namespace zrtc::zxcapture {

JpegFileReader::JpegFileReader() : decoder_(std::make_unique<libyuv::MJpegDecoder>()) {}

JpegFileReader::~JpegFileReader() = default;

int JpegFileReader::Load(const std::string& path) {
  path_ = path;
  webrtc::FileWrapper file = webrtc::FileWrapper::OpenReadOnly(path);
  if (!file.is_open()) {
    RTC_LOG(LS_WARNING) << "Jpeg File Reader Could not open input file for reading: " << path;
    return -1;
  }
  const std::optional<size_t> size = file.FileSize();
  if (!size || *size == 0) {
    RTC_LOG(LS_WARNING) << "Jpeg File Reader Input File Failed, File Size <= 0, reading: " << path;
    return -1;
  }
  if (static_cast<int64_t>(*size) > kMaxFileBytes) {
    RTC_LOG(LS_WARNING) << "Jpeg File Reader Input File Failed, File Size " << *size << " > " << kMaxFileBytes
                        << ", reading: " << path;
    return -1;
  }
  std::vector<uint8_t> data(*size, 0);
  // The read may come up short, so both decode steps get the count actually read and not the size
  // of the vector.
  const size_t read = file.Read(data.data(), data.size());
  file.Close();
  if (read < 1) {
    RTC_LOG(LS_WARNING) << "Jpeg File Reader Input File Failed, Read File Len <= 0, reading: " << path;
    return -1;
  }
  if (!decoder_->LoadFrame(data.data(), read)) {
    RTC_LOG(LS_WARNING) << "Jpeg File Reader Decode Failed, not a JPEG: " << path;
    return -1;
  }
  const int width = decoder_->GetWidth();
  const int height = decoder_->GetHeight();
  // Checked before the buffer is allocated. The largest accepted picture, 8192x8192, needs 8192 *
  // 8192 * 1.5 bytes, or 96 MiB; 8193 on either side is refused.
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) {
    RTC_LOG(LS_WARNING) << "Jpeg File Reader Decode Failed, Size " << width << "x" << height << ": " << path;
    decoder_->UnloadFrame();
    return -1;
  }
  // Only the size was needed from this decoder, and it must not keep referring to the local data
  // vector.
  decoder_->UnloadFrame();
  rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(width, height);
  if (!buffer) {
    return -1;
  }
  const int result = libyuv::MJPGToI420(data.data(), read, buffer->MutableDataY(), buffer->StrideY(),
                                        buffer->MutableDataU(), buffer->StrideU(), buffer->MutableDataV(),
                                        buffer->StrideV(), width, height, width, height);
  if (result != 0) {
    RTC_LOG(LS_WARNING) << "Jpeg File Reader Decode Failed, Result=" << result << ": " << path;
    return -1;
  }
  buffer_ = std::move(buffer);
  return 0;
}

}  // namespace zrtc::zxcapture
