// The face nodes against their anchors: the built-in detector's pass on a
// 1280x720 portrait against OpenCV's detectMultiScale alone on the same
// downscaled, equalised picture; the face-detect node's cost per frame
// between detection passes against the bare hand-over to the next node, and
// the same node putting found names on every frame against the node without
// names; the focus rectangle's computation per frame against copying the
// face list.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "beamora/facedetect/face_detector.h"
#include "beamora/testing/bench_ratio.h"
#include "beamora/testing/face_pictures.h"
#include "beamora/testing/temp_profile.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/module/module_manager.h"
#include "marl/video/efx/efx_public_frame.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/video_frame_memory_pool.h"
#include "marl/video/stream/face_detect_filter_stream.h"
#include "marl/video/stream/roi_crop_api.h"
#include "marl/video_profile/video_profile_impl.h"
#include "recording_node.h"
#include "videoefx/video_frame_base.h"

namespace {

namespace video = marl::business::talk::media::video;
using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;

// Members depend on each other in declaration order: `frames` is built from `pool`, and `frame`,
// allocated from `frames` in the constructor, comes last and is destroyed first. Moving `pool`
// below `frames` would hand the manager an empty pointer.
struct Scene {
  std::shared_ptr<video::VideoFrameMemoryPool> pool =
      std::make_shared<video::VideoFrameMemoryPool>(std::vector<video::MemLevelConfig>{{1 << 23, 4, 4}});
  std::shared_ptr<video::FrameManager> frames = std::make_shared<video::FrameManager>(pool);
  beamora::testing::I420Picture picture =
      beamora::testing::PastedPortrait(beamora::testing::LoadPackagedPicture("astronaut.png"));
  std::shared_ptr<marl::video::VideoFrame> frame;

  Scene() {
    frame = frames->AllocVideoFrame(1280, 720, marl::video::PixelFormat::I420);
    if (frame && !picture.Empty()) {
      // Each plane is copied as one block, which only lines up while the frame's rows are as long
      // as the picture's; a padded stride would need a copy row by row.
      std::memcpy(reinterpret_cast<void*>(frame->planes[0].data), picture.y.data(), picture.y.size());
      std::memcpy(reinterpret_cast<void*>(frame->planes[1].data), picture.u.data(), picture.u.size());
      std::memcpy(reinterpret_cast<void*>(frame->planes[2].data), picture.v.data(), picture.v.size());
    }
  }
  // Built on the first call and kept until exit, so the portrait is loaded once. Callers fetch it
  // before their timed loop and must leave the frame unchanged, as later benchmarks read the same
  // one.
  static Scene& Get() {
    static Scene scene;
    return scene;
  }
};

// The adapter and the result buffer are set up once, so the loop times Process alone, including
// whatever scaling and equalising it does itself.
void BM_Face_DetectionPass(benchmark::State& state) {
  auto& scene = Scene::Get();
  auto detect = video::CreateFaceDetect();
  if (!detect || scene.picture.Empty()) {
    state.SkipWithError("no cascade or portrait");
    return;
  }
  const video::EfxPublicFrame adapter(*scene.frame);
  video::RoiEntry entries[video::kRoiCapacity];
  // `result` points into the local array and starts with a count of 0, so `entries` has to outlive
  // each Process call.
  video::RoiResult result{entries, video::kRoiCapacity, 0};
  for (auto _ : state) {
    detect->Process(adapter, result);
    benchmark::DoNotOptimize(result.count);
  }
  detect->Release();
  detect->Destroy();
}
// UseRealTime appends "/real_time" to the reported name, and main looks the time up under that
// longer name.
BENCHMARK(BM_Face_DetectionPass)->Unit(benchmark::kMillisecond)->UseRealTime();

// Scaling and equalising run once before the loop, so this side pays only for the cascade search;
// the preparation in the detector's pass counts as its overhead in the ratio.
void BM_Face_CascadeAlone(benchmark::State& state) {
  auto& scene = Scene::Get();
  cv::CascadeClassifier classifier;
  if (scene.picture.Empty() || !classifier.load(beamora::facedetect::FaceDetector::kDefaultCascade)) {
    state.SkipWithError("no cascade or portrait");
    return;
  }
  // The matrix wraps the picture's luma without copying it. With no step given, it expects 1280 *
  // 720 = 921600 bytes without row padding.
  const cv::Mat luma(720, 1280, CV_8UC1, scene.picture.y.data());
  cv::Mat small;
  cv::Mat equalized;
  // Exactly half of 1280x720, where area interpolation makes each output pixel the mean of a 2x2
  // block.
  cv::resize(luma, small, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
  cv::equalizeHist(small, equalized);
  std::vector<cv::Rect> faces;
  for (auto _ : state) {
    // The smallest window, 22x22 on the halved picture, corresponds to a 44x44 face in the full
    // frame.
    classifier.detectMultiScale(equalized, faces, 1.1, 5, 0, cv::Size(22, 22));
    benchmark::DoNotOptimize(faces.data());
  }
}
BENCHMARK(BM_Face_CascadeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// Four frames through `node` per iteration; the recorder behind it is
// renewed untimed.
void RunFourFrames(benchmark::State& state, video::VideoStream& node, Scene& scene) {
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) node.VideoFrameProcess(0, *scene.frame);
    state.PauseTiming();
    auto out = std::make_shared<video::RecordingNode>(2, scene.frames);
    // front() needs a stream to be there, so callers must attach a recorder before calling
    // RunFourFrames. The node then holds the new recorder after the local pointer goes.
    node.RemoveNextStream(node.GetNextStreams().front());
    node.AddNextStream(out);
    out->StartVideoStream();
    state.ResumeTiming();
  }
  // The reported time is per iteration, thus per four frames. Ratios still hold per frame because
  // both sides run this same loop.
  state.SetItemsProcessed(state.iterations() * 4);
}

// A detector that answers one face at once, so the node's own work shows.
class OneFace final : public video::IFaceDetect {
 public:
  int Process(const videoefx::IVideoFrameBase&, video::RoiResult& result) override {
    // Needs room for at least one entry. The last value, 1, is the id that BM_Face_NodeWithNames
    // refers to in its cut and its search answer.
    result.entries[0] = {560, 200, 200, 250, 1};
    result.count = 1;
    return 0;
  }
  void Release() override {}
  void Destroy() override {}
};

// A started face-detect node over OneFace with a recorder behind it, past
// its first frame.
struct DetectingNode {
  std::shared_ptr<video::FaceDetectFilterStream> node;
  // Keeps the first recorder reachable for Last(), even after RunFourFrames has taken it off the
  // node.
  std::shared_ptr<video::RecordingNode> out;
};
DetectingNode StartDetectingNode(Scene& scene) {
  DetectingNode made{std::make_shared<video::FaceDetectFilterStream>(1, scene.frames, "bench"),
                     std::make_shared<video::RecordingNode>(2, scene.frames)};
  made.node->SetEffects(std::make_shared<OneFace>(), nullptr);
  made.node->SetFaceDetectEnable(true);
  made.node->AddNextStream(made.out);
  made.node->StartVideoStream();
  made.out->StartVideoStream();
  // Runs ahead of the timed loops, so what the node does once on its first frame stays out of the
  // figures.
  made.node->VideoFrameProcess(0, *scene.frame);
  return made;
}

// Its time is used twice in main: measured against BM_Face_BareDelivery, and as the anchor for
// BM_Face_NodeWithNames.
void BM_Face_NodeBetweenPasses(benchmark::State& state) {
  auto& scene = Scene::Get();
  auto [node, out] = StartDetectingNode(scene);
  // Three frames between passes and the cheap pass itself.
  RunFourFrames(state, *node, scene);
}
BENCHMARK(BM_Face_NodeBetweenPasses)->UseRealTime();

// The node with a name found for its face and nameplates on: each frame
// carries the name, the kept switch read on every frame.
void BM_Face_NodeWithNames(benchmark::State& state) {
  auto& scene = Scene::Get();
  // Declared ahead of the module so that it is destroyed after the local pointer to it.
  beamora::testing::TempProfile profile;
  auto* modules = marl::base::module::ModuleManager::GetInstance();
  auto videoProfile = std::make_shared<marl::business::talk::media::video_profile::VideoProfileImpl>();
  // Filed under the interface type, not VideoProfileImpl, so the key here is the one for
  // VideoProfile.
  modules->Add(typeid(marl::video_profile::VideoProfile), videoProfile);
  videoProfile->SetNamePlateEnable(true);
  {
    // The inner scope ends the node and its recorder before Clear() empties the module manager.
    auto [node, out] = StartDetectingNode(scene);
    // Same rectangle and id as OneFace reports. The answer below names faceTrace "1", which ties
    // "Ada" to this face.
    video::RoiEntry cut[1] = {{560, 200, 200, 250, 1}};
    node->CutFaceImage(video::RoiResult{cut, 1, 1}, *scene.frame);
    node->StoreFaceSearchAnswer(R"({"ret":0,"data":[{"faceTrace":"1","subjectName":"Ada"}]})");
    // One untimed frame shows whether the name arrives. Without the check, a lost name would leave
    // the loop timing a node without names and yield a flattering ratio.
    node->VideoFrameProcess(0, *scene.frame);
    const auto last = out->Last();
    if (last.faceInfos.empty() || last.faceInfos[0].nameplate.name != "Ada") {
      state.SkipWithError("no name carried");
    } else {
      RunFourFrames(state, *node, scene);
    }
  }
  // Reached on the error path too. The library may call this function several times to settle the
  // iteration count, and each call files its own module.
  modules->Clear();
}
BENCHMARK(BM_Face_NodeWithNames)->UseRealTime();

// The anchor: a node that only hands the frame on.
class PassOn final : public video::VideoStream {
 public:
  PassOn(std::shared_ptr<video::FrameManager> frames)
      : VideoStream(1, std::move(frames), video::VideoStreamType::RotateFilter) {}
  void VideoFrameProcess(int, const marl::video::VideoFrame& frame) override { DeliveryVideoFrame(frame); }
};

// Uses the same loop and recorder type as the detecting node, so the recorder's cost and the timer
// pauses weigh on both sides of the ratio.
void BM_Face_BareDelivery(benchmark::State& state) {
  auto& scene = Scene::Get();
  auto node = std::make_shared<PassOn>(scene.frames);
  auto out = std::make_shared<video::RecordingNode>(2, scene.frames);
  node->AddNextStream(out);
  node->StartVideoStream();
  out->StartVideoStream();
  RunFourFrames(state, *node, scene);
}
BENCHMARK(BM_Face_BareDelivery)->UseRealTime();

// Three separate faces inside 1280x720, with ids 1 to 3; the rightmost ends at 900 + 180 = 1080.
std::vector<video::FocusRoi> Faces() {
  return {{560, 200, 200, 250, 1, 0, 0}, {100, 300, 150, 190, 2, 0, 0}, {900, 250, 180, 200, 3, 0, 0}};
}

// Only the frame's width and height are set; no pixel planes are attached. The list copy is timed
// here as well, just as in BM_Face_CopyFaceList.
void BM_Face_CalcuFocusRoi(benchmark::State& state) {
  video::RoiCropApi api(1);
  marl::video::VideoFrame frame;
  frame.width = 1280;
  frame.height = 720;
  const auto faces = Faces();
  int i = 0;
  for (auto _ : state) {
    auto moved = faces;
    // Shifts the first face through x = 560 to 623 and back to 560 at i = 64, so consecutive calls
    // get different input.
    moved[0].x = 560 + (i++ % 64);
    video::FocusRoi selected;
    video::FocusRoi display;
    api.CalcuFocusRoi(frame, 640, 360, moved, selected, display, false);
    benchmark::DoNotOptimize(display);
  }
}
BENCHMARK(BM_Face_CalcuFocusRoi);

// Repeats the copy and the shift of BM_Face_CalcuFocusRoi without the computation; keep the two
// loop bodies in step.
void BM_Face_CopyFaceList(benchmark::State& state) {
  const auto faces = Faces();
  int i = 0;
  for (auto _ : state) {
    auto moved = faces;
    moved[0].x = 560 + (i++ % 64);
    benchmark::DoNotOptimize(moved.data());
  }
}
BENCHMARK(BM_Face_CopyFaceList);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Both sides of each ratio run without the info lines a console would slow.
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kWarn);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These strings must equal the registered names plus "/real_time"; renaming a benchmark or
  // dropping UseRealTime has to be followed here.
  PrintRatio("detection pass on 1280x720", "BM_Face_DetectionPass/real_time", "BM_Face_CascadeAlone/real_time", 1.2);
  PrintRatio("face-detect node per frame", "BM_Face_NodeBetweenPasses/real_time", "BM_Face_BareDelivery/real_time",
             1.2);
  PrintRatio("face-detect node putting names", "BM_Face_NodeWithNames/real_time",
             "BM_Face_NodeBetweenPasses/real_time", 1.8);
  auto& t = RatioReporter::Times();
  // A benchmark filter may leave either one out. Testing with count() first avoids operator[]
  // inserting a zero time that would then be printed. These two names carry no suffix, as neither
  // uses UseRealTime.
  if (t.count("BM_Face_CalcuFocusRoi") && t.count("BM_Face_CopyFaceList")) {
    std::printf("focus rectangle per frame: %.0f ns (copying the face list: %.0f ns)\n", t["BM_Face_CalcuFocusRoi"],
                t["BM_Face_CopyFaceList"]);
  }
  benchmark::Shutdown();
  return 0;
}
