#pragma once

#include <string>

#include "marl/video/capture/video_capture.h"

namespace marl::business::talk::media::video {

// A picture file shown as a 2-frames-per-second capture.
class ImageCapture final : public VideoCapture {
 public:
  // Makes the picture source; throws MarlException 900599 when it cannot.
  ImageCapture(int talkId, marl::video::VideoType type, std::shared_ptr<FrameManager> frameManager);
  ~ImageCapture() override;

  int GetCaptureType() const override { return 1; }
  // Stops the source, then starts it on `path` (shorter than 2048
  // characters) scaled to width x height. An empty path or the path already
  // held answers true without starting.
  bool Open(const std::string& path, int width, int height);

 private:
  std::string m_path;
};

}  // namespace marl::business::talk::media::video
