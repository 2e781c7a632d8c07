#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "beamora/testing/drain.h"
#include "beamora/testing/face_pictures.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_profile.h"
#include "fake_camera_device.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/camera_device/device.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/video_frame_memory_pool.h"
#include "marl/video/stream/face_detect_filter_stream.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/video/stream/face_search.h"
#include "marl/video/stream/face_searcher.h"
#include "marl/video_profile/video_profile_impl.h"
#include "recording_node.h"
#include "video_ai_test_support.h"
#include "videoefx/video_frame_base.h"

namespace marl::business::talk::media::video {
namespace {

using beamora::testing::LogCapture;
using marl::video::ScreenRect;
using marl::video::VideoFrame;

using marlvideo_test::FakeCameraDevice;

class FaceDetectNode : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* modules = marl::base::module::ModuleManager::GetInstance();
    modules->Add(typeid(marl::camera_device::Device), m_camera);
    modules->Add(typeid(marl::video_profile::VideoProfile), m_profile);
    m_profile->SetNamePlateEnable(true);
  }
  void TearDown() override { marl::base::module::ModuleManager::GetInstance()->Clear(); }

  struct Chain {
    std::shared_ptr<FaceDetectFilterStream> node;
    std::shared_ptr<RecordingNode> out;
    std::shared_ptr<ScriptedDetect> detect;
  };
  Chain Make(bool scripted = true) {
    Chain chain{std::make_shared<FaceDetectFilterStream>(1, m_frames, "cam"), std::make_shared<RecordingNode>(2, m_frames),
                nullptr};
    if (scripted) {
      chain.detect = std::make_shared<ScriptedDetect>();
      chain.node->SetEffects(chain.detect, nullptr);
    }
    chain.node->SetFaceDetectEnable(true);
    chain.node->AddNextStream(chain.out);
    chain.node->StartVideoStream();
    chain.out->StartVideoStream();
    return chain;
  }
  // A pooled frame with its ROI area; `picture` copied into its planes.
  std::shared_ptr<VideoFrame> Pooled(int width, int height, const beamora::testing::I420Picture* picture = nullptr) {
    auto frame = m_frames->AllocVideoFrame(width, height, marl::video::PixelFormat::I420);
    if (frame && picture) {
      std::memcpy(reinterpret_cast<void*>(frame->planes[0].data), picture->y.data(), picture->y.size());
      std::memcpy(reinterpret_cast<void*>(frame->planes[1].data), picture->u.data(), picture->u.size());
      std::memcpy(reinterpret_cast<void*>(frame->planes[2].data), picture->v.data(), picture->v.size());
    }
    return frame;
  }
  beamora::testing::Framework m_framework;
  std::shared_ptr<VideoFrameMemoryPool> m_pool =
      std::make_shared<VideoFrameMemoryPool>(std::vector<MemLevelConfig>{{1 << 23, 4, 4}});
  std::shared_ptr<FrameManager> m_frames = std::make_shared<FrameManager>(m_pool);
  std::shared_ptr<FakeCameraDevice> m_camera = std::make_shared<FakeCameraDevice>();
  beamora::testing::TempProfile m_temp;
  std::shared_ptr<video_profile::VideoProfileImpl> m_profile = std::make_shared<video_profile::VideoProfileImpl>();
};

TEST_F(FaceDetectNode, TheRealDetectorPutsThePortraitsFaceOnEveryFrame) {
  if (!std::filesystem::exists(beamora::testing::PackagedPicturePath("astronaut.png"))) {
    BEAMORA_FIXTURE_UNAVAILABLE("no packaged portrait (python3-skimage)");
  }
  const auto picture = beamora::testing::PastedPortrait(beamora::testing::LoadPackagedPicture("astronaut.png"));
  auto chain = Make(false);
  for (int i = 0; i < 6; ++i) {
    auto frame = Pooled(1280, 720, &picture);
    ASSERT_TRUE(frame);
    chain.node->VideoFrameProcess(0, *frame);
  }
  const auto frames = chain.out->Frames();
  ASSERT_EQ(frames.size(), 6u);
  for (const auto& frame : frames) {
    ASSERT_EQ(frame.faceInfos.size(), 1u);
    const ScreenRect face = frame.faceInfos[0].faceRoi;
    // The portrait's face sits in the pasted picture's upper middle.
    EXPECT_GT(face.left, 300 + 200);
    EXPECT_LT(face.right, 300 + 600);
    EXPECT_GT(face.top, 100 + 50);
    EXPECT_LT(face.bottom, 100 + 400);
    EXPECT_GT(frame.faceInfos[0].faceId, 0);
    EXPECT_EQ(frame.faceInfos[0].faceId, frames[0].faceInfos[0].faceId);
  }
}

TEST_F(FaceDetectNode, DetectionRunsOnEveryFourthRoiFrameAndTheOthersGetTheSavedFaces) {
  auto chain = Make();
  chain.detect->faces = {{10, 10, 100, 100, 1}, {300, 10, 100, 120, 2}, {600, 200, 90, 90, 3}};
  std::vector<int> passes;
  for (int i = 1; i <= 12; ++i) {
    const int before = chain.detect->calls;
    auto frame = Pooled(1280, 720);
    chain.node->VideoFrameProcess(0, *frame);
    if (chain.detect->calls != before) passes.push_back(i);
    // A frame without a ROI buffer between them advances nothing.
    VideoFrame bare;
    bare.width = 1280;
    bare.height = 720;
    chain.node->VideoFrameProcess(0, bare);
  }
  EXPECT_EQ(passes, (std::vector<int>{1, 5, 9}));
  const auto frames = chain.out->Frames();
  ASSERT_EQ(frames.size(), 24u);
  for (size_t i = 0; i < frames.size(); i += 2) {
    ASSERT_EQ(frames[i].faceInfos.size(), 3u) << i;
    EXPECT_EQ(frames[i].faceInfos[1].faceRoi, (ScreenRect{300, 10, 400, 130}));
    EXPECT_EQ(frames[i].faceInfos[2].faceId, 3);
    EXPECT_TRUE(frames[i + 1].faceInfos.empty());
  }
}

TEST_F(FaceDetectNode, CapacityAndFrameEdgesBoundEveryRectangle) {
  auto chain = Make();
  chain.detect->faces = {{1200, 600, 200, 200, 1}, {-50, -50, 100, 100, 2}, {2000, 10, 50, 50, 3},
                         {10, 10, 0, 50, 4},      {400, 300, 80, 80, 5},    {500, 300, 80, 80, 6}};
  auto first = Pooled(1280, 720);
  chain.node->VideoFrameProcess(0, *first);
  // The next frame offers room for two: the saved faces are cut to it.
  auto second = Pooled(1280, 720);
  Rois(*second)->capacity = 2;
  chain.node->VideoFrameProcess(0, *second);
  const auto frames = chain.out->Frames();
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_EQ(frames[0].faceInfos.size(), 4u);
  EXPECT_EQ(frames[0].faceInfos[0].faceRoi, (ScreenRect{1200, 600, 1280, 720}));
  EXPECT_EQ(frames[0].faceInfos[1].faceRoi, (ScreenRect{0, 0, 50, 50}));
  EXPECT_EQ(frames[0].faceInfos[2].faceId, 5);
  EXPECT_EQ(Rois(*second)->count, 2);
  EXPECT_EQ(frames[1].faceInfos.size(), 2u);
}

TEST_F(FaceDetectNode, CameraRectanglesModeAndEngineFrames) {
  m_camera->info.enableRoi = true;
  m_camera->info.mode = static_cast<marl::camera_device::CameraMode>(marl::camera_device::kCameraModeFramed);
  auto chain = Make();
  chain.detect->faces = {{10, 10, 100, 100, 1}};
  auto frame = Pooled(1280, 720);
  frame->faceInfos = {{42, {100, 100, 300, 340}, {}},
                      {43, {1200, 700, 1400, 800}, {}},
                      {44, {INT32_MIN, 0, INT32_MAX, 10}, {}}};
  chain.node->VideoFrameProcess(0, *frame);
  EXPECT_EQ(chain.detect->calls, 0);
  const VideoFrame got = chain.out->Last();
  EXPECT_EQ(got.flags & 1, 1);
  EXPECT_EQ(got.faceInfos, frame->faceInfos);
  ASSERT_EQ(Rois(*frame)->count, 2);
  EXPECT_EQ(Rois(*frame)->entries[0].faceId, 42);
  EXPECT_EQ(Rois(*frame)->entries[1].width, 80);

  VideoFrame engine;
  engine.frameType = marl::video::FrameType::HardwareBuffer;
  engine.width = 64;
  engine.height = 48;
  chain.node->VideoFrameProcess(0, engine);
  EXPECT_EQ(chain.out->Last(), engine);
}

TEST_F(FaceDetectNode, SearchNamesGoOnlyToTheFaceOfTheirTrace) {
  auto chain = Make();
  chain.detect->faces = {{10, 10, 100, 100, 7}, {300, 10, 100, 100, 9}, {600, 10, 100, 100, 11}};
  auto frame = Pooled(1280, 720);
  chain.node->VideoFrameProcess(0, *frame);
  // The cut of faces 7 and 9 (face 11 not among them).
  RoiInfo cut[2] = {{10, 10, 100, 100, 7}, {300, 10, 100, 100, 9}};
  RoiResult result{cut, 2, 2};
  LogCapture logs;
  chain.node->CutFaceImage(result, *frame);
  EXPECT_TRUE(logs.Contains("ePlateCutter is nullptr"));
  chain.node->StoreFaceSearchAnswer(
      R"({"ret":0,"data":[{"faceTrace":"9","subjectName":"Ada","subjectAccount":"ada@x","groupName":"R&D",)"
      R"("subjectIntroduction":"hi"},{"faceTrace":"11","subjectName":"Eve"},{"faceTrace":"x7","subjectName":"Bob"}]})");
  ASSERT_EQ(chain.node->GetSearchResults().size(), 3u);
  auto next = Pooled(1280, 720);
  chain.node->VideoFrameProcess(0, *next);
  const VideoFrame got = chain.out->Last();
  ASSERT_EQ(got.faceInfos.size(), 3u);
  EXPECT_EQ(got.faceInfos[0].nameplate.name, "");
  EXPECT_EQ(got.faceInfos[1].nameplate.name, "Ada");
  EXPECT_EQ(got.faceInfos[1].nameplate.groupName, "R&D");
  EXPECT_EQ(got.faceInfos[2].nameplate.name, "");
  EXPECT_TRUE(logs.Contains("face search past faceInfos to frame catch"));

  // An error answer keeps the stored names.
  chain.node->StoreFaceSearchAnswer(R"({"ret":-1,"bizCode":901000,"error":{"message":"denied"}})");
  EXPECT_EQ(chain.node->GetSearchResults().size(), 3u);
  EXPECT_TRUE(logs.Contains("FaceSearchResult catch exception denied"));

  // Without an account module nothing is asked.
  chain.node->RequestFaceInfo();
  EXPECT_TRUE(logs.Contains("account ptr is Null"));
}

// Names go with the frames only while nameplates are on: from the first frame
// after the switch went off (the clock standing still) the names found are
// forgotten, whoever wrote the switch, and switching on again brings none
// back before the next search answers.
TEST_F(FaceDetectNode, NamesGoOnlyWhileNameplatesAreOn) {
  marl::base::threading::FakeClock clock;
  auto chain = Make();
  chain.detect->faces = {{10, 10, 100, 100, 9}};
  auto frame = Pooled(1280, 720);
  chain.node->VideoFrameProcess(0, *frame);
  RoiInfo cut[1] = {{10, 10, 100, 100, 9}};
  chain.node->CutFaceImage(RoiResult{cut, 1, 1}, *frame);
  const std::string answer = R"({"ret":0,"data":[{"faceTrace":"9","subjectName":"Ada"}]})";
  const auto name = [&] {
    auto next = Pooled(1280, 720);
    chain.node->VideoFrameProcess(0, *next);
    const VideoFrame got = chain.out->Last();
    return got.faceInfos.empty() ? std::string("<no face>") : got.faceInfos[0].nameplate.name;
  };
  // A write of the switch, once its change notification has been handled.
  const auto written = [](const std::function<void()>& write) {
    write();
    beamora::testing::Drain(marl::base::threading::Fiber::GetLogicExecutor());
  };
  const auto plates = [&](bool on) { written([&] { m_profile->SetNamePlateEnable(on); }); };
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* name;
    size_t stored;
  };
  const Step steps[] = {
      {"names found while on", [&] { chain.node->StoreFaceSearchAnswer(answer); }, "Ada", 1},
      {"switched off", [&] { plates(false); }, "", 0},
      {"on again: nothing until the next answer", [&] { plates(true); }, "", 0},
      {"the next answer", [&] { chain.node->StoreFaceSearchAnswer(answer); }, "Ada", 1},
      {"an answer that came after the switch went off", [&] {
         plates(false);
         chain.node->StoreFaceSearchAnswer(answer);
       }, "", 0},
      {"on again and answered", [&] {
         plates(true);
         chain.node->StoreFaceSearchAnswer(answer);
       }, "Ada", 1},
      {"switched off in the profile, not through the module",
       [&] { written([] { marl::base::profile::ProfileSet("video.nameplate_enable", false); }); }, "", 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(name(), step.name);
    EXPECT_EQ(name(), step.name);
    EXPECT_EQ(chain.node->GetSearchResults().size(), step.stored);
  }
}

TEST(FaceSearchAnswer, EnvelopesAndTheirChecks) {
  struct Case {
    const char* name;
    std::string body;
    int code;  // 0: accepted
    size_t subjects;
  };
  const std::string big(kMaxAnswerBytes + 1, ' ');
  std::string many = R"({"ret":0,"data":[)";
  for (int i = 0; i < 30; ++i) many += std::string(i ? "," : "") + R"({"faceTrace":")" + std::to_string(i) + "\"}";
  many += "]}";
  const Case cases[] = {
      {"empty subjects", R"({"ret":0,"data":[]})", 0, 0},
      {"error with its code", R"({"ret":-1,"bizCode":901234,"data":{"why":1}})", 901234, 0},
      {"error without a code and data", R"({"ret":-1})", 902005, 0},
      {"no data", R"({"ret":0})", 902005, 0},
      {"data not an array", R"({"ret":0,"data":{"a":1}})", 902005, 0},
      {"not JSON", "{ret:", -1, 0},
      {"too large", big, 900400, 0},
      {"at most ten subjects", many, 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int code = 0;
    size_t subjects = 0;
    try {
      const auto result = ParseFaceSearchAnswer(c.body);
      CheckFaceSearchAnswer(result, true);
      subjects = result.data->size();
    } catch (const marl::base::exception::MarlException& e) {
      code = e.Code();
    } catch (const std::exception&) {
      code = -1;
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(subjects, c.subjects);
  }
  const std::string longName(1000, 'n');
  const auto result = ParseFaceSearchAnswer(R"({"ret":0,"data":[{"subjectName":")" + longName + R"(","subjectType":3}]})");
  EXPECT_EQ((*result.data)[0].subjectName.size(), kMaxTextBytes);
  EXPECT_EQ((*result.data)[0].subjectType, 3);
  try {
    CheckFaceSearchAnswer(ParseFaceSearchAnswer(R"({"ret":-1,"bizCode":901234,"data":{"why":1}})"), false);
    ADD_FAILURE();
  } catch (const marl::serialize::HttpException& e) {
    EXPECT_EQ(e.Data(), R"({"why":1})");
  }
}

TEST(FaceSearchRequest, BodyCarriesThePartyAndEveryImage) {
  marl::video::FaceSearchRequest request{"party-1", {{"", "AAEC", "7"}, {"", "", "9"}}};
  const auto body = nlohmann::json::parse(FaceSearchRequestToJson(request));
  EXPECT_EQ(body["faceDbPartyId"], "party-1");
  ASSERT_EQ(body["imageInfos"].size(), 2u);
  EXPECT_EQ(body["imageInfos"][0]["roiData"], "AAEC");
  EXPECT_EQ(body["imageInfos"][1]["faceTrace"], "9");
  EXPECT_EQ(body["imageInfos"][1]["imageUrl"], "");
}

TEST(FaceSearchRequest, NameplateTextListsItsFiveKeysSorted) {
  EXPECT_EQ(NameplateToJson(marl::video::Nameplate{"Ada \"A\"", "ada@x", "R&D", "hi", "s2"}),
            R"({"groupName":"R&D","subjectAccount":"ada@x","subjectId":"s2","subjectIntroduction":"hi",)"
            R"("subjectName":"Ada \"A\""})");
  EXPECT_EQ(NameplateToJson({}),
            R"({"groupName":"","subjectAccount":"","subjectId":"","subjectIntroduction":"","subjectName":""})");
}

}  // namespace
}  // namespace marl::business::talk::media::video
