#include "capture_test_support.h"

#include "modules/video_capture/video_capture_factory.h"
#include "zxcapture/video/camera/camera_capturer_wrapper_manager.h"
#include "zxcapture/video/capture_thread_cache.h"
#include "zxcapture/video/device/video_camera_device_manager.h"

namespace zrtc::zxcapture::testing {

void ShutdownCameraThreads() {
  CameraCapturerWrapperManager::Instance().ShutdownForTesting();
  webrtc::videocapturemodule::VideoCaptureCache::Instance().Put(nullptr);
}

void ShutdownModuleThreads() {
  ShutdownCameraThreads();
  zxCaptureSourceThreadCache::Instance().ShutdownForTesting();
  CaptureProcessThreadCache::Instance().ShutdownForTesting();
  camera_device::VideoCameraDeviceManager::Instance().pool().ShutdownForTesting();
}

}  // namespace zrtc::zxcapture::testing

#include <cstdio>
#include <fstream>
#include <jpeglib.h>
#include <unistd.h>

namespace zrtc::zxcapture::testing {

std::vector<uint8_t> EncodeQuadrantJpeg(int width, int height) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&cinfo, &out, &outSize);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const bool top = cinfo.next_scanline < static_cast<JDIMENSION>(height / 2);
    for (int x = 0; x < width; ++x) {
      const bool left = x < width / 2;
      uint8_t r = 255, g = 255, b = 255;
      if (top && left) {
        g = b = 0;
      } else if (top) {
        r = b = 0;
      } else if (left) {
        r = g = 0;
      }
      row[x * 3] = r;
      row[x * 3 + 1] = g;
      row[x * 3 + 2] = b;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> data(out, out + outSize);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return data;
}

std::string WriteTempFile(const std::string& name, const std::vector<uint8_t>& data) {
  const char* dir = std::getenv("TMPDIR");
  const std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/capturemodule_" +
                           std::to_string(::getpid()) + "_" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return path;
}

}  // namespace zrtc::zxcapture::testing
