// The AI effects: the factories of the loaded plug-ins, the pictures handed
// to their objects, the per-frame user data and the video AI module, with
// the real effects framework and the test plug-in efx_ai (a threshold
// mask-to-gray written in C against the host's picture views). Its own
// program: the framework starts once per process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "marl/video/efx/ai_effect_adapters.h"
#include "marl/video/efx/ai_effect_functions.h"
#include "marl/video/efx/efx_public_frame.h"
#include "marl/video/efx/video_efx_frame_handle.h"
#include "marl/video/frame/frame_block.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video_ai/video_ai_impl.h"
#include "videoefx/video_efx_api.h"

namespace marl::business::talk::media::video {
namespace {

using marl::video::MaskInfo;
using marl::video::VideoFrame;
using AiModule = marl::business::talk::media::video_ai::VideoAi;

constexpr const char* kConfig = R"([
  {"name": "ai_group", "max_frame_rate": -1, "modules": [{"name": "ai", "lib_name": "efx_ai", "enable": true}]}])";

// The record only borrows the vector's storage, as an integer address. The vector must outlive the
// record and must not be resized meanwhile.
MaskInfo MaskOver(std::vector<uint8_t>& bytes, int width, int height, int stride) {
  MaskInfo mask;
  mask.hasValidInfo = true;
  mask.data = static_cast<long long>(reinterpret_cast<intptr_t>(bytes.data()));
  mask.dataLen = static_cast<int>(bytes.size());
  mask.width = width;
  mask.height = height;
  mask.stride = stride;
  return mask;
}

// The function is looked up by name on each call, so with no plug-in to provide it the log simply
// reads as empty.
std::string PluginCalls() {
  auto calls = reinterpret_cast<const char* (*)()>(videoefx::VideoEfxGetFunc("EfxTestCallLog"));
  return calls ? calls() : std::string();
}

// The plug-in's call log is bounded: a test clears it before the calls it counts.
void ClearPluginCalls() {
  if (auto clear = reinterpret_cast<void (*)()>(videoefx::VideoEfxGetFunc("EfxTestClearCallLog"))) clear();
}

// Matches don't overlap, since the search resumes behind each hit: "aaaa" holds "aa" twice. The
// part must not be empty, or the search would never advance.
int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(AiEffectAdapters, PicturesAnswerTheirRecords) {
  std::vector<uint8_t> bytes(40 * 10);
  const ImageFrame mask(MaskOver(bytes, 30, 10, 40));
  EXPECT_EQ(mask.GetStride(), 30) << "a mask's rows are its width apart";
  EXPECT_EQ(mask.GetData(), bytes.data());
  EXPECT_EQ(mask.GetDataSize(), 400);
  // Address and dimensions stay set here; the zero length alone must make the picture answer as
  // empty.
  MaskInfo empty = MaskOver(bytes, 30, 10, 40);
  empty.dataLen = 0;
  const ImageFrame none(empty);
  EXPECT_EQ(none.GetWidth(), 0);
  EXPECT_EQ(none.GetStride(), 0);
  EXPECT_EQ(none.GetData(), nullptr);

  VideoFrame frame;
  frame.width = 8;
  frame.height = 4;
  // The address is only compared with null, never read. The size fits the picture: 4 rows of 8
  // bytes make 32. With no second or third plane, the chroma getters must answer null and zero.
  frame.planes.push_back({0x1000, 32, 8});
  const IVideoFrame onePlane(frame);
  EXPECT_EQ(onePlane.GetStrideY(), 8);
  EXPECT_EQ(onePlane.GetStrideUV(), 0);
  EXPECT_NE(onePlane.GetDataY(), nullptr);
  EXPECT_EQ(onePlane.GetDataU(), nullptr);
  EXPECT_EQ(onePlane.GetDataV(), nullptr);
  EXPECT_EQ(onePlane.GetDataSize(), 32);
  EXPECT_EQ(IVideoFrame(VideoFrame{}).GetDataSize(), 0);

  Image image;
  EXPECT_EQ(image.GetData(), nullptr);
  image.SetBufferSize(64);
  // Used and reserved bytes are separate numbers: setting 12 used must leave the 64 reserved as
  // they were.
  image.SetDataSize(12);
  EXPECT_EQ(image.GetDataSize(), 12);
  EXPECT_EQ(image.GetBufferSize(), 64);
}

TEST(AiEffectAdapters, UserDataOfPooledFrames) {
  auto pool = std::make_shared<VideoFrameMemoryPool>();
  auto frames = std::make_shared<FrameManager>(pool);
  auto frame = frames->AllocVideoFrame(32, 16, marl::video::PixelFormat::I420);
  ASSERT_TRUE(frame);
  auto* data = reinterpret_cast<EfxUserData*>(static_cast<intptr_t>(frame->userDatas.userDatas));
  ASSERT_NE(data, nullptr);
  // Reads go through the public base class, so the keys are checked over the interface: 1 gives
  // the ROI result, 2 the mask data, 3 nothing.
  auto* asPublic = static_cast<videoefxpublic::UserData*>(data);
  auto* holder = reinterpret_cast<RoiHolder*>(static_cast<intptr_t>(frame->userDatas.roiDatas));
  EXPECT_EQ(asPublic->Get(1), holder->result);
  EXPECT_EQ(asPublic->Get(2), reinterpret_cast<void*>(static_cast<intptr_t>(frame->userDatas.maskData)));
  EXPECT_EQ(asPublic->Get(3), nullptr);
  EfxUserData detached;
  EXPECT_EQ(detached.Get(1), nullptr) << "no ROI holder";

  AiModule ai;
  EXPECT_EQ(ai.GetEfxUserDataSize(), static_cast<int>(EfxUserData::Size()));
  ai.SetFrameManager(frames);
  frames->BindFrameData(frame->frameId, data);
  // A marker value: if it reads 0 afterwards, the object really was built anew at the same
  // address. The new object has also lost its link to the ROI result until SetUserDataFrame ties
  // it to the frame again.
  data->width = 999;
  const auto address = static_cast<long long>(reinterpret_cast<intptr_t>(data));
  ai.ReAllocUserData(address);
  EXPECT_EQ(data->width, 0) << "a fresh object in place";
  EXPECT_EQ(data->Get(1), nullptr);
  ai.SetUserDataFrame(*frame);
  EXPECT_EQ(data->width, 32);
  EXPECT_EQ(data->Get(1), holder->result);

  beamora::testing::LogCapture log;
  data->width = 7;
  // A frame id, an address 8 bytes into the object and zero. None is the start of a frame's user
  // data, so the marker 7 must survive all three.
  for (long long other : {frame->frameId, address + 8, 0LL}) {
    ai.ReAllocUserData(other);
    EXPECT_EQ(data->width, 7) << other;
  }
  EXPECT_EQ(log.Count("is no frame's user data, refused"), 3) << "addresses of no frame's user data";
  // The frame has to go before the pool's counts are compared, as it still holds pool memory. From
  // here on data and holder dangle.
  frame.reset();
  EXPECT_EQ(pool->AllocCalls(), pool->FreeCalls());
}

TEST(VideoAiSessions, PerTalkAndWithout) {
  beamora::testing::LogCapture log;
  AiModule ai;
  ai.CreateSession(7);
  // The repeated create must find the first session: one "not found" line comes from the first
  // call, and no second "create" line may follow.
  ai.CreateSession(7);
  EXPECT_TRUE(log.WaitFor("nameplate_session create. talkId=[7]"));
  EXPECT_EQ(log.Count("nameplate_session create. talkId=[7]"), 1);
  EXPECT_EQ(log.Count("nameplate_session [7] is not found"), 1);

  auto pool = std::make_shared<VideoFrameMemoryPool>();
  auto frames = std::make_shared<FrameManager>(pool);
  auto frame = frames->AllocVideoFrame(64, 64, marl::video::PixelFormat::I420);
  ASSERT_TRUE(frame);
  frame->faceInfos.push_back({3, {1, 2, 11, 22}, {}});
  EXPECT_EQ(ai.SetFaceInfo(9, *frame, false), *frame) << "no session: the frame unchanged";
  EXPECT_TRUE(log.WaitFor("Session for talkId 9 is nullptr"));

  auto* result = reinterpret_cast<RoiHolder*>(static_cast<intptr_t>(frame->userDatas.roiDatas))->result;
  // The entry is left, top, width, height and id, while a face carries edges: 4 + 10 gives right
  // 14 and 5 + 20 gives bottom 25.
  result->entries[0] = {4, 5, 10, 20, 42};
  result->count = 99;  // more than the record holds: read up to its capacity
  const auto faced = ai.SetFaceInfo(7, *frame, false);
  ASSERT_EQ(faced.faceInfos.size(), static_cast<size_t>(result->capacity));
  EXPECT_EQ(faced.faceInfos[0].faceId, 42);
  EXPECT_EQ(faced.faceInfos[0].faceRoi, (marl::video::ScreenRect{4, 5, 14, 25}));
  // With the flag true the frame's own face 3 stays and the ROI result is ignored, although it
  // still claims 99 entries.
  EXPECT_EQ(ai.SetFaceInfo(7, *frame, true).faceInfos, frame->faceInfos) << "kept faces";
  ai.FaceDetect(7, *frame, true, false);  // the frame's own faces, no detector needed

  ai.DestroySession(7);
  ai.DestroySession(8);
  EXPECT_TRUE(log.WaitFor("nameplate_session destroyed. talkId=7"));
  EXPECT_TRUE(log.WaitFor("nameplate_session not found for destruction. talkId=8"));
}

// Before the framework runs no factory resolves; once efx_ai is loaded the
// shared converter works for every sink until the last lets it go, and its
// output is what ffmpeg's lut makes of the same mask.
TEST(VideoAiMaskToGray, SharedConverterOverThePlugIn) {
  std::vector<uint8_t> maskBytes(64 * 48);
  std::mt19937 random(7);
  for (auto& byte : maskBytes) byte = static_cast<uint8_t>(random());
  // The fill is neither 0 nor 255, the two values a conversion writes, so a byte left untouched
  // would show up in the comparisons.
  std::vector<uint8_t> grayBytes(64 * 48, 0x11);
  const MaskInfo mask = MaskOver(maskBytes, 64, 48, 64);
  const MaskInfo gray = MaskOver(grayBytes, 64, 48, 64);

  AiModule ai;
  AiEffectFunctions::Instance().Init();
  ai.InitEfxPublic();
  // The factories were initialised before the framework ran, so nothing resolved and the
  // conversion must report failure instead of calling a null object.
  EXPECT_EQ(ai.MaskToGray(mask, gray), -1) << "no plug-in loaded";
  EXPECT_EQ(videoefx::VideoEfxCreateMaskToGray(), nullptr);
  // Pairs with the InitEfxPublic above, though no converter was made, so the sinks further down
  // start counting from none.
  ai.ReleaseMaskToGray();

  auto pool = std::make_shared<VideoFrameMemoryPool>();
  auto frames = std::make_shared<FrameManager>(pool);
  auto efxFrames = std::make_shared<EfxVideoFrameManager>(frames);
  // The framework gets a raw pointer, so efxFrames must live until the module is uninitialised and
  // the pointer is cleared near the end.
  efx::SetEfxFrameBufManager(efxFrames.get());
  beamora::testing::LogCapture log;
  ASSERT_EQ(efx::InitEfxModule(kConfig), 0);
  // The earlier Init found nothing, so this one must ask again; the one after it must keep what
  // was found.
  AiEffectFunctions::Instance().Init();
  AiEffectFunctions::Instance().Init();
  EXPECT_TRUE(log.WaitFor("CreateMaskToGray, init success "));
  EXPECT_EQ(log.Count("CreateMaskToGray, init success "), 1) << "a resolved factory is not asked again";
  EXPECT_EQ(log.Count("CreateFaceDetect, init success "), 0);
  EXPECT_EQ(AiEffectFunctions::Instance().CreateFaceDetect(), nullptr);

  // The graph's processor over its own object.
  auto processor = videoefx::VideoEfxCreateMaskToGray();
  ASSERT_NE(processor, nullptr);
  std::vector<uint8_t> viaGraph(64 * 48);
  videoefx::EfxImage in{maskBytes.data(), 64, 48, 64, static_cast<int>(maskBytes.size())};
  videoefx::EfxImage out{viaGraph.data(), 64, 48, 64, static_cast<int>(viaGraph.size())};
  EXPECT_EQ(processor->Process(in, out), 0);
  // Cleared here so that the log holds the teardown alone and can be compared as a whole string,
  // order included.
  ClearPluginCalls();
  processor->Release();
  processor->Destroy();
  processor.reset();
  EXPECT_EQ(PluginCalls(), "MaskToGray.Uninit,MaskToGray.Release");

  ai.InitEfxPublic();  // first sink
  ai.InitEfxPublic();  // second sink
  // The log still holds the processor's teardown from above, but no creation, so the single match
  // belongs to the two sinks.
  EXPECT_EQ(Occurrences(PluginCalls(), "CreateMaskToGray"), 1) << "one object shared by the sinks";
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int> converted{0};
  std::thread second([&] {
    while (!stop) {
      // The thread writes to its own buffer; grayBytes is left to the main thread's conversion and
      // needs no lock.
      std::vector<uint8_t> scratch(64 * 48);
      if (ai.MaskToGray(mask, MaskOver(scratch, 64, 48, 64)) != 0) failures++;
      converted++;
    }
  });
  // Waiting for more than 20 conversions proves the thread is busy, so the release below really
  // happens beside running conversions.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return converted > 20; }, std::chrono::seconds(10)));
  ai.ReleaseMaskToGray();  // the first sink goes while the second converts
  // Taken after the release: only conversions counted beyond this number show that the converter
  // outlived the first sink.
  const int before = converted;
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return converted > before + 20; }, std::chrono::seconds(10)));
  stop = true;
  // The join comes before the last release, so no conversion is running when the shared object
  // goes and the failure count is final.
  second.join();
  EXPECT_EQ(failures, 0) << "the second sink kept converting";
  // One sink is still registered, so this succeeds and fills grayBytes, which both comparisons
  // below rely on.
  EXPECT_EQ(ai.MaskToGray(mask, gray), 0);
  ClearPluginCalls();
  ai.ReleaseMaskToGray();
  EXPECT_EQ(ai.MaskToGray(mask, gray), -1) << "gone with the last user";
  EXPECT_EQ(PluginCalls(), "MaskToGray.Uninit,MaskToGray.Release");

  // The module goes down first, while the frame manager is still set; only then is the pointer
  // cleared.
  efx::UninitEfxModule();
  efx::SetEfxFrameBufManager(nullptr);
  EXPECT_EQ(viaGraph, grayBytes) << "both paths convert alike";

  // Placed last, so a machine without ffmpeg has still run all the checks above.
  if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is not installed");
  beamora::testing::TempDir dir("efx_ai_mask");
  std::ofstream(dir.path / "mask.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(maskBytes.data()), static_cast<std::streamsize>(maskBytes.size()));
  std::ofstream(dir.path / "ours.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(grayBytes.data()), static_cast<std::streamsize>(grayBytes.size()));
  // The filter is the same threshold: 127 becomes 0 and 128 becomes 255. Raw gray has one byte per
  // pixel, 64 x 48 = 3072 bytes and no header, so cmp can compare the files directly. "same" is
  // printed only if both ffmpeg and cmp succeed.
  const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt gray -s 64x48 -i '" +
                              (dir.path / "mask.raw").string() +
                              "' -vf \"lut=c0='if(gte(val\\,128)\\,255\\,0)'\" -f rawvideo -pix_fmt gray '" +
                              (dir.path / "ref.raw").string() + "' && cmp '" + (dir.path / "ref.raw").string() +
                              "' '" + (dir.path / "ours.raw").string() + "' && echo same";
  int status = 0;
  EXPECT_EQ(beamora::testing::ShellOutput(command, &status), "same\n");
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace marl::business::talk::media::video
