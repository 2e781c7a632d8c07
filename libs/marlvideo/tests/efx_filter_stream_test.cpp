// The camera's effects node with the real effects framework and the test
// plug-ins: frames of the frame pool go through the "direct_out" group
// [invert, mask] and reach the next node processed. Its own program: the
// framework starts once per process.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/video/capture/video_input.h"
#include "marl/video/efx/efx_public_frame.h"
#include "marl/video/efx/video_efx_frame_handle.h"
#include "marl/video/efx/video_efx_manager.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/stream/filter_streams.h"
#include "videoefx/video_efx_api.h"

namespace marl::business::talk::media::video {
namespace {

namespace fs = std::filesystem;
using marl::video::VideoFrame;

// Pool frames are sent through the real effects framework and checked where they come out: on the
// manager's signal, on a camera input's signal, or in a recording stream node. Processed frames
// arrive on another thread, so receivers copy what they need under a mutex and the test waits for
// their count to grow. Each test ends by dropping its own frames and checking that the frame
// manager holds none. The framework is shared by the whole process, so the test that shuts it down
// has to come last.
struct Delivered {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> i420;
  bool maskValid = false;
  int maskWidth = 0;
  bool maskFilled = false;
};

// The next node: keeps what each frame carried.
class RecordingSink final : public VideoStream {
 public:
  explicit RecordingSink(std::shared_ptr<FrameManager> frames) : VideoStream(900, std::move(frames), VideoStreamType::Sink) {}
  void VideoFrameProcess(int, const VideoFrame& frame) override {
    Delivered seen;
    seen.width = frame.width;
    seen.height = frame.height;
    // Chroma sizes round up, so a 641x361 picture has chroma planes of 321x181.
    for (size_t p = 0; p < frame.planes.size() && p < 3; ++p) {
      const int w = p == 0 ? frame.width : (frame.width + 1) / 2;
      const int h = p == 0 ? frame.height : (frame.height + 1) / 2;
      const auto* data = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(frame.planes[p].data));
      for (int row = 0; row < h; ++row) {
        // Copies only the visible bytes of each row and leaves out the stride padding, so pictures
        // with different strides can be compared byte for byte.
        seen.i420.insert(seen.i420.end(), data + static_cast<size_t>(row) * frame.planes[p].stride,
                         data + static_cast<size_t>(row) * frame.planes[p].stride + w);
      }
    }
    seen.maskValid = frame.mask.hasValidInfo;
    seen.maskWidth = frame.mask.width;
    const auto* mask = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(frame.mask.data));
    // The null and length checks come first because the last index, dataLen - 1, is valid only for
    // a non-empty mask.
    seen.maskFilled = mask != nullptr && frame.mask.dataLen > 0 && mask[0] == 0xA5 && mask[frame.mask.dataLen - 1] == 0xA5;
    // Taken after the pixels are copied, so the test thread is not held up by a large picture.
    std::lock_guard lock(m_mutex);
    m_delivered.push_back(std::move(seen));
  }
  size_t Count() {
    std::lock_guard lock(m_mutex);
    return m_delivered.size();
  }
  // At least one frame must have arrived, since back() on an empty vector is undefined. Callers
  // wait on Count() first or have just delivered a frame themselves.
  Delivered Last() {
    std::lock_guard lock(m_mutex);
    return m_delivered.back();
  }

 private:
  std::mutex m_mutex;
  std::vector<Delivered> m_delivered;
};

// Both programs' tests start the framework with this one text: whichever runs
// first starts it for the process.
constexpr const char* kConfig = R"([
  {"name": "direct_out", "max_frame_rate": 30, "modules": [
    {"name": "invert", "lib_name": "efx_invert", "enable": true},
    {"name": "mask", "lib_name": "efx_mask", "enable": true}]},
  {"name": "direct_in", "max_frame_rate": -1, "modules": [
    {"name": "invert_in", "lib_name": "efx_invert", "enable": true}]}])";

std::shared_ptr<VideoFrame> PatternFrame(FrameManager& frames, int width, int height, int seed) {
  auto frame = frames.AllocVideoFrame(width, height, marl::video::PixelFormat::I420);
  if (!frame) return nullptr;
  for (size_t p = 0; p < frame->planes.size(); ++p) {
    auto* data = reinterpret_cast<uint8_t*>(static_cast<intptr_t>(frame->planes[p].data));
    // Fills the whole plane, padding included, and wraps at 256. With seed 5 the luma plane starts
    // 5, 12, 19 and the next plane starts at 55, so swapped planes would show up.
    for (int i = 0; i < frame->planes[p].len; ++i) data[i] = static_cast<uint8_t>((i * 7 + seed + static_cast<int>(p) * 50) & 0xFF);
  }
  return frame;
}

std::vector<uint8_t> PackedI420(const VideoFrame& frame) {
  // Reuses the sink's own row copying, so expected and received pictures are packed by the same
  // code. No frame manager is needed because nothing is allocated here.
  RecordingSink packer(nullptr);
  packer.VideoFrameProcess(0, frame);
  return packer.Last().i420;
}

// The module's effects manager started with kConfig over a frame pool of its
// own, installed as the framework's frame-buffer manager while alive.
struct ModuleEffects {
  ModuleEffects() {
    // The frame-buffer manager is installed before the configuration is started, so the framework
    // has it from the outset.
    efx::SetEfxFrameBufManager(efxFrames.get());
    manager = std::make_shared<VideoEfxManager>(pool, efxFrames);
    initResult = manager->InitEfxConfig(kConfig);
  }
  // The destructor body runs before the members are destroyed, so the framework lets go of its raw
  // pointer while efxFrames still exists.
  ~ModuleEffects() { efx::SetEfxFrameBufManager(nullptr); }
  // Drops the manager; true once its handles gave every frame back.
  bool AllFramesBack() {
    // Frames and inputs held by the caller must be released beforehand, because they would keep
    // the count above zero until the wait times out.
    manager.reset();
    return beamora::testing::WaitUntil([&] { return frames->FrameCount() == 0; }, std::chrono::seconds(10));
  }

  // Declaration order matters: each of the first three members is built from the one above it.
  std::shared_ptr<VideoFrameMemoryPool> pool = std::make_shared<VideoFrameMemoryPool>();
  std::shared_ptr<FrameManager> frames = std::make_shared<FrameManager>(pool);
  std::shared_ptr<EfxVideoFrameManager> efxFrames = std::make_shared<EfxVideoFrameManager>(frames);
  std::shared_ptr<VideoEfxManager> manager;
  int initResult = 0;
};

// Received video: a "direct_in" handle per talk and user; processed frames
// come back on the effect thread tagged with their own talk and user. Runs
// before the filter-stream test, which stops the framework for the process.
TEST(EfxReceivedVideo, HandlesPerTalkAndUserTagTheirFrames) {
  ModuleEffects effects;
  ASSERT_EQ(effects.initResult, 0);
  auto& frames = effects.frames;
  auto& manager = effects.manager;

  struct Seen {
    int talk;
    int user;
    int source;
    bool inverted;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  uint8_t firstY = 0;
  // The slot captures the locals by reference, so it has to be disconnected before they go out of
  // scope.
  auto connection = manager->efx_frame_signal.Connect(
      [&](int talk, int user, const marl::video::VideoFrameProperties& properties, const VideoFrame& frame) {
        const auto* y = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(frame.planes[0].data));
        std::lock_guard lock(mutex);
        seen.push_back({talk, user, properties.source, y[0] == 255 - firstY, std::this_thread::get_id()});
      });
  const marl::video::VideoFrameProperties received{marl::video::VideoType::Video, 1, false};
  for (int talk : {1, 2}) {
    manager->OnCreateTalk(talk);
    for (int user : {10, 20}) manager->CreateVideoEfxHandle(talk, user, received, "direct_in");
  }
  // A second create for the same talk and user must leave the first handle working; the loop below
  // still gets its frame back inverted.
  manager->CreateVideoEfxHandle(1, 10, received, "direct_in");  // exists: kept
  EXPECT_EQ(manager->IsEffectStart(2, 20, received, "invert_in"), 0);
  EXPECT_EQ(manager->IsEffectStart(7, 70, received, "invert_in"), -1) << "no handle";

  auto input = PatternFrame(*frames, 64, 32, 5);
  // Written without the lock, which works because no frame has been delivered yet and the slot has
  // not read it.
  firstY = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(input->planes[0].data))[0];
  for (int talk : {1, 2}) {
    for (int user : {10, 20}) {
      // The count is taken before the frame is sent, since the result may arrive at once. Waiting
      // for each result before sending the next makes seen.back() the answer for this talk and
      // user.
      const size_t before = [&] {
        std::lock_guard lock(mutex);
        return seen.size();
      }();
      manager->DeliverFrame(talk, user, received, *input);
      ASSERT_TRUE(beamora::testing::WaitUntil(
          [&] {
            std::lock_guard lock(mutex);
            return seen.size() > before;
          },
          std::chrono::seconds(10)));
      std::lock_guard lock(mutex);
      EXPECT_EQ(seen.back().talk, talk);
      EXPECT_EQ(seen.back().user, user);
      EXPECT_EQ(seen.back().source, 1);
      EXPECT_TRUE(seen.back().inverted);
      EXPECT_NE(seen.back().thread, std::this_thread::get_id()) << "emitted on the effect thread";
    }
  }
  // Without a handle the frame passes at once, unchanged, on the caller's thread.
  manager->DeliverFrame(9, 90, received, *input);
  {
    // No wait is needed here: a frame without a handle is emitted inside DeliverFrame, before the
    // call returns.
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.back().talk, 9);
    EXPECT_FALSE(seen.back().inverted);
    EXPECT_EQ(seen.back().thread, std::this_thread::get_id());
  }
  manager->RemoveVideoEfxHandle(1, 10);
  manager->DeliverFrame(1, 10, received, *input);
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(seen.back().inverted) << "removed: passes unprocessed";
  }

  // The local picture belongs to the newest bound talk; unbinding the owner
  // hands it to the newest one left, and the last owner keeps it when none is.
  struct BindCase {
    const char* name;
    std::vector<std::pair<bool, int>> steps;  // (bind, talk)
    int owner;
  };
  const BindCase bindCases[] = {
      {"bind 5, 7, unbind 7", {{true, 5}, {true, 7}, {false, 7}}, 5},
      {"bind 5, 7, 5, unbind 5", {{true, 5}, {true, 7}, {true, 5}, {false, 5}}, 7},
      {"unbind of a talk that does not own it", {{true, 5}, {true, 7}, {false, 5}}, 7},
      {"all unbound", {{true, 5}, {true, 7}, {false, 7}, {false, 5}}, 5},
  };
  // In the second case talk 5 is bound, then 7, then 5 again; binding 5 once more makes it the
  // newest, and its unbinding hands the picture to 7.
  for (const auto& c : bindCases) {
    for (const auto& [bind, talk] : c.steps) {
      if (bind) manager->BindLocalFrameInstance(talk);
      else manager->UnBindLocalFrameInstance(talk);
    }
    EXPECT_EQ(manager->LocalTalkId(), c.owner) << c.name;
    // Unbinds both talks so that the next case starts with none bound. The owner number itself
    // remains, and the next case's first bind replaces it.
    for (int talk : {5, 7}) manager->UnBindLocalFrameInstance(talk);
  }
  manager->BindLocalFrameInstance(1);
  manager->BindLocalFrameInstance(2);
  EXPECT_EQ(manager->LocalTalkId(), 2);
  manager->UnBindLocalFrameInstance(2);
  EXPECT_EQ(manager->LocalTalkId(), 1);
  manager->UnBindLocalFrameInstance(1);
  EXPECT_EQ(manager->LocalTalkId(), 1) << "the last owner keeps the picture while none is bound";
  const marl::video::VideoFrameProperties local{marl::video::VideoType::Video, 0, false};
  const size_t before = [&] {
    std::lock_guard lock(mutex);
    return seen.size();
  }();
  // Talk 1 still owns the local picture, so this frame from talk 3 matches no owner.
  manager->DeliverFrame(3, 0, local, *input);
  // A dropped frame gives no signal, so the test can only watch for a while that the count stays
  // the same.
  EXPECT_TRUE(beamora::testing::StaysFalse(
      [&] {
        std::lock_guard lock(mutex);
        return seen.size() != before;
      },
      std::chrono::milliseconds(200)))
      << "a local frame of a talk that does not own the picture is dropped";

  for (int talk : {1, 2}) manager->OnDestoryTalk(talk);
  connection.Disconnect();
  // The test's own reference counts as a live frame, so it goes before the check for returned
  // frames.
  input.reset();
  EXPECT_TRUE(effects.AllFramesBack()) << "every handle's frames went back";
}

// The first-generation camera input bound to the module's effects manager:
// camera frames go through the local "direct_out" handle and come back
// processed on the input's frame signal; unbound, or for the share type,
// they go on directly.
TEST(EfxVideoInput, BoundCameraFramesComeBackProcessed) {
  ModuleEffects effects;
  auto& frames = effects.frames;
  auto& manager = effects.manager;
  auto& pool = effects.pool;
  ASSERT_TRUE(manager->HasLocalEfxInstance());

  // The two inputs differ in talk and video type, so the owner number tells which of them did the
  // binding.
  auto input = std::make_shared<VideoInput>(5, marl::video::VideoType::Video, frames, pool, false, 3, false);
  auto share = std::make_shared<VideoInput>(6, marl::video::VideoType::Share, frames, pool, false, 3, false);
  input->SetEfxManager(manager);
  share->SetEfxManager(manager);
  share->BindEfxInstance();
  EXPECT_EQ(manager->LocalTalkId(), -1) << "a share input binds nothing";
  input->BindEfxInstance();
  // Binding twice must not call for two unbinds: the single UnbindEfxInstance below already sends
  // frames straight through.
  input->BindEfxInstance();
  EXPECT_EQ(manager->LocalTalkId(), 5);

  std::mutex mutex;
  std::vector<std::pair<int, std::vector<uint8_t>>> seen;  // talk, packed picture
  auto connection = input->onCaptureFrame.Connect(
      [&](int talk, int, marl::video::VideoType, const VideoFrame& frame) {
        // Packed while the frame is still valid inside the call, and before the lock so that the
        // copy does not hold up readers.
        auto packed = PackedI420(frame);
        std::lock_guard lock(mutex);
        seen.emplace_back(talk, std::move(packed));
      });
  auto count = [&] {
    std::lock_guard lock(mutex);
    return seen.size();
  };
  auto camera = PatternFrame(*frames, 64, 32, 9);
  const auto original = PackedI420(*camera);
  input->OnCaptureFrame(5, 3, marl::video::VideoType::Video, *camera);
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return count() == 1; }, std::chrono::seconds(10)));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen[0].first, 5);
    // The packed picture starts with luma and ends with the last chroma byte, so these two
    // comparisons show that only luma was changed.
    EXPECT_EQ(seen[0].second[0], 255 - original[0]) << "inverted by the local group";
    EXPECT_EQ(seen[0].second.back(), original.back()) << "chroma unchanged";
  }

  input->UnbindEfxInstance();
  EXPECT_EQ(manager->LocalTalkId(), 5) << "the last owner keeps the picture while none is bound";
  input->OnCaptureFrame(5, 3, marl::video::VideoType::Video, *camera);
  // Checked without waiting, because an unbound input emits the frame within OnCaptureFrame.
  ASSERT_EQ(count(), 2U) << "unbound: delivered at once";
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen[1].second, original);
  }
  connection.Disconnect();
  // Both inputs were given the manager and the frame manager, so they are released before the
  // fixture drops the manager and counts frames.
  input.reset();
  share.reset();
  camera.reset();
  EXPECT_TRUE(effects.AllFramesBack());
}

TEST(EfxFilterStream, DirectOutGroupInvertsAndMasksCameraFrames) {
  auto pool = std::make_shared<VideoFrameMemoryPool>();
  auto frames = std::make_shared<FrameManager>(pool);
  auto efxFrames = std::make_shared<EfxVideoFrameManager>(frames);
  efx::SetEfxFrameBufManager(efxFrames.get());
  efx::SetEfxLogCallback();
  ASSERT_EQ(efx::InitEfxModule(kConfig), 0);
  // A later call with other text still answers 0 and does not replace the running groups; the node
  // below goes on to use "direct_out".
  EXPECT_EQ(efx::InitEfxModule("[]"), 0) << "started once";

  auto node = std::make_shared<EfxFilterStream>(1, frames, efxFrames, "direct_out");
  auto sink = std::make_shared<RecordingSink>(frames);
  // The sink is attached and started ahead of the node, so it is ready before the first frame can
  // come through.
  node->AddNextStream(sink);
  sink->StartVideoStream();
  node->StartVideoStream();
  // A repeated start must be harmless; each frame sent below is still expected to arrive
  // processed.
  node->StartVideoStream();
  EXPECT_EQ(node->IsEffectStart("invert"), 0);

  beamora::testing::TempDir dir("efx_filter_stream");
  // One frame is sent per size and awaited, so Last() belongs to the current input and pacing has
  // no backlog to drop.
  for (const auto& [w, h] : {std::pair{640, 360}, std::pair{641, 361}, std::pair{1280, 720}, std::pair{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    auto input = PatternFrame(*frames, w, h, w);
    ASSERT_TRUE(input);
    const auto before = sink->Count();
    node->VideoFrameProcess(0, *input);
    ASSERT_TRUE(beamora::testing::WaitUntil([&] { return sink->Count() > before; }, std::chrono::seconds(10)));
    const Delivered out = sink->Last();
    const auto in = PackedI420(*input);
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.i420.size(), in.size());
    const size_t ySize = static_cast<size_t>(w) * h;
    // Stops at the first wrong byte and prints its index; carrying on could report about two
    // million failures for 1920x1080.
    for (size_t i = 0; i < ySize; ++i) ASSERT_EQ(out.i420[i], 255 - in[i]) << i;
    for (size_t i = ySize; i < in.size(); ++i) ASSERT_EQ(out.i420[i], in[i]) << "chroma unchanged at " << i;
    EXPECT_TRUE(out.maskValid);
    // The mask width rounds down where chroma rounds up: 641 gives 320 here but 321 for a chroma
    // row.
    EXPECT_EQ(out.maskWidth, w / 2);
    EXPECT_TRUE(out.maskFilled);
    // The odd size is kept for the comparison with ffmpeg, as it is the one where rounding of the
    // chroma planes matters.
    if (w == 641) {
      // The stream is a temporary that closes at the end of the statement, so the file is complete
      // before ffmpeg reads it.
      std::ofstream(dir.path / "in.yuv", std::ios::binary).write(reinterpret_cast<const char*>(in.data()),
                                                                  static_cast<std::streamsize>(in.size()));
      std::ofstream(dir.path / "ours.yuv", std::ios::binary)
          .write(reinterpret_cast<const char*>(out.i420.data()), static_cast<std::streamsize>(out.i420.size()));
    }
  }

  // Hardware-buffer frames pass by the effects untouched.
  auto hardware = PatternFrame(*frames, 64, 32, 3);
  // Only the type label changes; the planes remain ordinary memory, so the sink can still copy and
  // compare them.
  hardware->frameType = marl::video::FrameType::HardwareBuffer;
  const auto before = sink->Count();
  node->VideoFrameProcess(0, *hardware);
  // No wait: the frame is handed to the next node inside the call.
  ASSERT_EQ(sink->Count(), before + 1);
  EXPECT_EQ(sink->Last().i420, PackedI420(*hardware));

  // The order matters: the stream stops first, then the framework, and only then is the
  // frame-buffer manager taken away, so frames still held inside have somewhere to go back to.
  node->StopVideoStream();
  node->VideoFrameProcess(0, *hardware);  // stopped: dropped by the handle
  efx::UninitEfxModule();
  efx::SetEfxFrameBufManager(nullptr);
  efx::ResetEfxLogCallback();
  hardware.reset();
  // The node and the sink are still alive here, so zero also shows that neither of them keeps a
  // frame.
  EXPECT_EQ(frames->FrameCount(), 0U) << "no frame held after the framework stopped";
  EXPECT_EQ(pool->AllocCalls(), pool->FreeCalls());

  // Comes after all other checks, so those run even where ffmpeg is missing.
  if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) BEAMORA_FIXTURE_UNAVAILABLE("ffmpeg is not installed");
  // In the full-range yuvj420p format negval turns each luma value y into 255 - y, the same as the
  // plug-in. cmp prints nothing for equal files, so "same" appears only when both commands
  // succeed.
  const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt yuvj420p -s 641x361 -i '" +
                              (dir.path / "in.yuv").string() + "' -vf lutyuv=y=negval -f rawvideo -pix_fmt yuvj420p '" +
                              (dir.path / "ref.yuv").string() + "' && cmp '" + (dir.path / "ref.yuv").string() + "' '" +
                              (dir.path / "ours.yuv").string() + "' && echo same";
  int status = 0;
  EXPECT_EQ(beamora::testing::ShellOutput(command, &status), "same\n");
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace marl::business::talk::media::video
