/*
 * Checks the detector against a separate run of the same cascade through OpenCV's Python binding,
 * and checks its id tracking, its refusal of bad input and its failure to open bad cascades. The
 * fixture supplies a new detector to each test, so ids and remembered faces do not leak between
 * tests. Expected positions are computed when the test runs, not stored.
 */
#include "beamora/facedetect/face_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <unistd.h>

#include "beamora/testing/face_pictures.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"

namespace beamora::facedetect {
namespace {

using beamora::testing::I420Picture;
using beamora::testing::LoadPackagedPicture;
using beamora::testing::Mirrored;
using beamora::testing::PastedPortrait;

// The same cascade and parameters run by OpenCV's Python binding on the
// picture file itself; one "x y w h" line per case, the largest face.
std::vector<FaceRect> ExpectedFromPython() {
  // Repeats the steps of Detect: the 640-pixel limit, the rounding, the equalising, the smallest
  // side and the classifier's arguments. A change to any of them there has to be made here too, or
  // the comparison drifts.
  const std::string script = R"PY(
import cv2, numpy as np
c = cv2.CascadeClassifier('/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml')
p = cv2.imread('/usr/lib/python3/dist-packages/skimage/data/astronaut.png', cv2.IMREAD_GRAYSCALE)
big = np.zeros((720, 1280), np.uint8)
s = cv2.resize(p, (768, 768), interpolation=cv2.INTER_LINEAR)
big[100:720, 300:1068] = s[:620, :]
def detect(g):
    h, w = g.shape
    k = 1.0
    if w > 640:
        k = w / 640.0
        g = cv2.resize(g, (640, int(h / k + 0.5)), interpolation=cv2.INTER_AREA)
    g = cv2.equalizeHist(g)
    m = max(1, g.shape[0] // 16)
    f = sorted(c.detectMultiScale(g, 1.1, 5, 0, (m, m)), key=lambda r: -r[2] * r[3])
    if len(f) == 0:
        print('none'); return
    x, y, fw, fh = f[0]
    print(int(x * k + 0.5), int(y * k + 0.5), int(fw * k + 0.5), int(fh * k + 0.5))
detect(p); detect(big); detect(cv2.flip(big, 1))
)PY";
  int status = 0;
  // The quoted EOF keeps the shell from expanding anything inside the script. Error output is
  // merged in so that a Python traceback shows up in the failure message.
  const std::string out = beamora::testing::ShellOutput("/usr/bin/python3 -c \"$(cat <<'EOF'\n" + script +
                                                            "\nEOF\n)\" 2>&1",
                                                        &status);
  std::vector<FaceRect> rects;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    FaceRect r;
    // Lines that do not begin with four numbers are skipped, so a "none" leaves fewer than three
    // rectangles and is reported below.
    if (fields >> r.x >> r.y >> r.width >> r.height) rects.push_back(r);
  }
  if (status != 0 || rects.size() != 3) ADD_FAILURE() << "python gave: " << out;
  return rects;
}

class FaceDetectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(FaceDetector::kDefaultCascade)) {
      BEAMORA_FIXTURE_UNAVAILABLE("no frontal-face cascade (opencv-data)");
    }
    if (!std::filesystem::exists(beamora::testing::PackagedPicturePath("astronaut.png")) ||
        !std::filesystem::exists("/usr/bin/python3")) {
      BEAMORA_FIXTURE_UNAVAILABLE("no skimage pictures or python3 (python3-skimage, python3-opencv)");
    }
    detector = FaceDetector::Create(FaceDetector::kDefaultCascade);
    // A fatal failure here keeps the test body from running with a null detector.
    ASSERT_NE(detector, nullptr);
  }
  // The luma rows are passed as tightly packed, so the stride equals the width.
  std::vector<FaceRect> Detect(const I420Picture& picture) {
    return detector->Detect(picture.y.data(), picture.width, picture.height, picture.width);
  }
  std::unique_ptr<FaceDetector> detector;
};

TEST_F(FaceDetectorTest, FindsThePortraitsFaceWhereAnIndependentRunDoes) {
  const auto expected = ExpectedFromPython();
  ASSERT_EQ(expected.size(), 3u);
  const I420Picture portrait = LoadPackagedPicture("astronaut.png");
  ASSERT_EQ(portrait.width, 512);
  const I420Picture pasted = PastedPortrait(portrait);
  const I420Picture* pictures[] = {&portrait, &pasted, nullptr};
  const I420Picture mirrored = Mirrored(pasted);
  pictures[2] = &mirrored;
  // The order of the pictures must match the script's output: portrait, pasted, mirrored.
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // A new detector for each picture, so no face of the previous one takes part in the id
    // matching.
    auto fresh = FaceDetector::Create(FaceDetector::kDefaultCascade);
    const auto faces = fresh->Detect(pictures[i]->y.data(), pictures[i]->width, pictures[i]->height,
                                     pictures[i]->width);
    ASSERT_FALSE(faces.empty());
    const FaceRect& got = faces.front();
    const FaceRect& want = expected[i];
    // The two runs may differ by 6 percent of the face's width, for instance 6 pixels for a face
    // 100 wide. Exact equality would also demand identical decoding and grey conversion of the
    // picture.
    const double tolerance = 0.06 * want.width;
    EXPECT_LE(std::abs(got.x - want.x), tolerance);
    EXPECT_LE(std::abs(got.y - want.y), tolerance);
    EXPECT_LE(std::abs(got.width - want.width), tolerance);
    EXPECT_LE(std::abs(got.height - want.height), tolerance);
    EXPECT_GT(got.id, 0);
    // Mapping back rounds up at times, so this checks that the result is still clipped to the
    // picture.
    EXPECT_LE(got.x + got.width, pictures[i]->width);
    EXPECT_LE(got.y + got.height, pictures[i]->height);
  }
}

// Covers three kinds of picture without a face (texture, a flat area, noise) and then two calls
// that Detect turns down before it reaches the classifier: a null plane, and a stride of 320 for
// rows of 640.
TEST_F(FaceDetectorTest, PicturesWithoutFacesGiveNone) {
  const I420Picture brick = LoadPackagedPicture("brick.png");
  ASSERT_GT(brick.width, 0);
  EXPECT_TRUE(Detect(brick).empty());
  I420Picture grey(1280, 720);
  std::fill(grey.y.begin(), grey.y.end(), 128);
  EXPECT_TRUE(Detect(grey).empty());
  I420Picture noise(640, 480);
  // The fixed seed makes the noise the same on every run.
  std::mt19937 random(7);
  for (auto& p : noise.y) p = static_cast<uint8_t>(random());
  EXPECT_TRUE(Detect(noise).empty());
  EXPECT_TRUE(detector->Detect(nullptr, 640, 480, 640).empty());
  EXPECT_TRUE(detector->Detect(noise.y.data(), 640, 480, 320).empty());
}

TEST_F(FaceDetectorTest, AFaceKeepsItsIdWhileItStaysAndANewPlaceTakesTheNext) {
  const I420Picture pasted = PastedPortrait(LoadPackagedPicture("astronaut.png"));
  const auto first = Detect(pasted);
  ASSERT_FALSE(first.empty());
  // The same picture again gives the same rectangle, an overlap of 1, so the id must carry over.
  const auto again = Detect(pasted);
  ASSERT_FALSE(again.empty());
  EXPECT_EQ(again.front().id, first.front().id);
  // The plain portrait shows the face at another place and size than the pasted one, so the
  // overlap should stay under 0.3 and a new, higher id be handed out.
  const auto moved = Detect(LoadPackagedPicture("astronaut.png"));
  ASSERT_FALSE(moved.empty());
  EXPECT_GT(moved.front().id, first.front().id);
}

// Needs neither the installed cascade nor Python, so it does without the fixture.
TEST(FaceDetectorCreate, AMissingOrBrokenCascadeGivesNoDetector) {
  std::string error;
  EXPECT_EQ(FaceDetector::Create("/nonexistent/cascade.xml", &error), nullptr);
  EXPECT_NE(error.find("/nonexistent/cascade.xml"), std::string::npos);
  // The process id in the name keeps parallel runs from sharing the file. The temporary stream
  // writing it closes at the end of its statement, so the content is on disk before Create reads
  // it.
  const auto broken = std::filesystem::temp_directory_path() / ("broken_cascade_" + std::to_string(getpid()) + ".xml");
  { std::ofstream(broken) << "<opencv_storage>not a cascade"; }
  // Cleared so that a message found afterwards can only come from the second call. That one passes
  // the check for a regular file and fails while loading.
  error.clear();
  EXPECT_EQ(FaceDetector::Create(broken.string(), &error), nullptr);
  EXPECT_FALSE(error.empty());
  std::filesystem::remove(broken);
}

}  // namespace
}  // namespace beamora::facedetect
