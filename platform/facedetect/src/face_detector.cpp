/*
 * Finds faces by running OpenCV's cascade over a reduced, contrast-equalised copy of the luma
 * plane, then maps the hits back to picture pixels. Each pass compares its faces with those kept
 * from the pass before to carry ids over, then replaces that list, so results depend on the order
 * of calls.
 */
#include "beamora/facedetect/face_detector.h"

#include <algorithm>
#include <filesystem>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

namespace beamora::facedetect {

namespace {

// Two 10 x 10 boxes shifted by 5 share 50 of 150 pixels, giving 0.33. Boxes that merely touch give
// 0.
double IntersectionOverUnion(const FaceRect& a, const FaceRect& b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return 0.0;
  const double overlap = static_cast<double>(right - left) * (bottom - top);
  const double total = static_cast<double>(a.width) * a.height + static_cast<double>(b.width) * b.height - overlap;
  return total > 0 ? overlap / total : 0.0;
}

}  // namespace

FaceDetector::FaceDetector() : m_classifier(std::make_unique<cv::CascadeClassifier>()) {}
FaceDetector::~FaceDetector() = default;

std::unique_ptr<FaceDetector> FaceDetector::Create(const std::string& cascadePath, std::string* error) {
  auto fail = [error](std::string why) -> std::unique_ptr<FaceDetector> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(cascadePath, ec)) return fail("no cascade file " + cascadePath);
  // The constructor is private, which rules out make_unique here.
  std::unique_ptr<FaceDetector> detector(new FaceDetector());
  try {
    if (!detector->m_classifier->load(cascadePath) || detector->m_classifier->empty()) {
      return fail("cascade " + cascadePath + " cannot be read");
    }
  } catch (const cv::Exception& e) {
    return fail("cascade " + cascadePath + " cannot be read: " + e.what());
  }
  return detector;
}

std::vector<FaceRect> FaceDetector::Detect(const uint8_t* plane, int width, int height, int stride) {
  std::vector<FaceRect> faces;
  if (plane == nullptr || width <= 0 || height <= 0 || stride < width) return faces;
  // The classifier only reads the plane; the header needs a mutable pointer.
  const cv::Mat luma(height, width, CV_8UC1, const_cast<uint8_t*>(plane), static_cast<size_t>(stride));
  cv::Mat small;
  double scale = 1.0;
  if (width > kMaxDetectWidth) {
    // A 1280 x 720 picture gives scale 2 and is searched at 640 x 360. Narrower pictures keep
    // scale 1 and share the caller's pixels.
    scale = static_cast<double>(width) / kMaxDetectWidth;
    const int smallHeight = std::max(1, static_cast<int>(height / scale + 0.5));
    cv::resize(luma, small, cv::Size(kMaxDetectWidth, smallHeight), 0, 0, cv::INTER_AREA);
  } else {
    small = luma;
  }
  cv::Mat equalized;
  cv::equalizeHist(small, equalized);
  std::vector<cv::Rect> found;
  // At 360 rows the smallest face searched for is 22 pixels a side, or 44 in a 720-row picture.
  const int minSide = std::max(1, equalized.rows / 16);
  try {
    m_classifier->detectMultiScale(equalized, found, 1.1, 5, 0, cv::Size(minSide, minSide));
  } catch (const cv::Exception&) {
    // A failed pass counts as one without faces, so the remembered faces are dropped too.
    found.clear();
  }
  // Sorting comes before the cut, so the smallest are dropped, and before matching, so larger
  // faces choose their ids first.
  std::sort(found.begin(), found.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
  if (found.size() > static_cast<size_t>(kMaxFaces)) found.resize(kMaxFaces);

  std::vector<bool> taken(m_previous.size(), false);
  for (const auto& r : found) {
    FaceRect face;
    face.x = std::clamp(static_cast<int>(r.x * scale + 0.5), 0, width);
    face.y = std::clamp(static_cast<int>(r.y * scale + 0.5), 0, height);
    // Clipped against what remains right of x: at x 1200 in a 1280-wide picture, a width of 100
    // becomes 80.
    face.width = std::min(static_cast<int>(r.width * scale + 0.5), width - face.x);
    face.height = std::min(static_cast<int>(r.height * scale + 0.5), height - face.y);
    if (face.width <= 0 || face.height <= 0) continue;
    int best = -1;
    // Starting at the threshold makes one comparison serve both as minimum and as best so far;
    // `taken` keeps two faces from sharing an id.
    double bestOverlap = 0.3;
    for (size_t i = 0; i < m_previous.size(); ++i) {
      const double overlap = IntersectionOverUnion(face, m_previous[i]);
      if (!taken[i] && overlap >= bestOverlap) {
        bestOverlap = overlap;
        best = static_cast<int>(i);
      }
    }
    if (best >= 0) {
      taken[static_cast<size_t>(best)] = true;
      face.id = m_previous[static_cast<size_t>(best)].id;
    } else {
      face.id = m_nextId;
      // Wraps to 1 instead of overflowing, which keeps ids positive.
      m_nextId = m_nextId == INT32_MAX ? 1 : m_nextId + 1;
    }
    faces.push_back(face);
  }
  m_previous = faces;
  return faces;
}

}  // namespace beamora::facedetect
