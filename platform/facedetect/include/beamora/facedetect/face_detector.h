#pragma once

// Frontal faces in the luma plane of camera pictures, over OpenCV's cascade
// classifier. One detector serves one picture stream: its face ids follow the
// faces from one pass to the next. Not thread-safe; callers serialise passes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cv {
class CascadeClassifier;
}

namespace beamora::facedetect {

// A face in pixels of the picture passed to Detect. `id` is positive.
struct FaceRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int id = 0;
  bool operator==(const FaceRect&) const = default;
};

class FaceDetector {
 public:
  // As many faces as the filter has cut-out slots.
  static constexpr int kMaxFaces = 10;
  // Wider pictures are scaled down first: the cascade's cost grows with the
  // area, and a face in a camera picture stays large enough at this width.
  static constexpr int kMaxDetectWidth = 640;
  static constexpr const char* kDefaultCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

  // Null when the cascade file is missing or cannot be read; `error` then
  // says why.
  static std::unique_ptr<FaceDetector> Create(const std::string& cascadePath, std::string* error = nullptr);
  ~FaceDetector();
  FaceDetector(const FaceDetector&) = delete;
  FaceDetector& operator=(const FaceDetector&) = delete;

  // One pass over a `width` x `height` plane whose rows are `stride` bytes
  // apart; the plane is read in place. The picture is scaled down to at most
  // 640 pixels wide for the classifier and the faces mapped back, clipped to
  // the picture. At most 10 faces, largest first. A face overlapping one of
  // the previous pass by an intersection over union of 0.3 or more keeps its
  // id; any other takes the next id. An empty or invalid plane yields none.
  std::vector<FaceRect> Detect(const uint8_t* plane, int width, int height, int stride);

 private:
  FaceDetector();

  std::unique_ptr<cv::CascadeClassifier> m_classifier;
  std::vector<FaceRect> m_previous;
  int m_nextId = 1;
};

}  // namespace beamora::facedetect
