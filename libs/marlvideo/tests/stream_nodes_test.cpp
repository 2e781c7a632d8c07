/*
 * Builds small graphs of video stream nodes and checks what comes out of them. A frame enters
 * through a node's VideoFrameProcess, runs along the links made by AddNextStream and ends in a
 * sink, whose signal hands it to a recording callback. Nodes have to be started before they pass
 * video on, and delivery is finished when the call returns, so results are read straight after it.
 * Reference and allocation counts from a deliberately tiny shared pool show who still holds frame
 * memory. Later tests cover stream ids, cursor data, mask conversion and per-talk filter state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_profile.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/video_frame_memory_pool.h"
#include "marl/video/stream/filter_streams.h"
#include "marl/video/stream/sink_stream.h"
#include "marl/video/stream/stream_ids.h"
#include "marl/video/stream/talk_stream_manager.h"
#include "marl/video/stream/video_stream.h"
#include "videoefx/video_efx_api.h"

namespace {

namespace video = marl::business::talk::media::video;
using beamora::testing::LogCapture;
using marl::video::FrameType;
using marl::video::PixelFormat;
using marl::video::VideoFrame;
using marl::video::VideoType;
using video::FrameManager;
using video::RotateFilterStream;
using video::SinkStream;
using video::VideoFrameMemoryPool;
using video::VideoStreamType;

// With both sizes even, the I420 chroma planes halve exactly; without row padding a frame is 64 *
// 48 * 3 / 2 = 4608 bytes.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// Frames carry addresses as long long. The step through intptr_t makes any narrowing to pointer
// width explicit before the cast.
uint8_t* Bytes(long long address) { return reinterpret_cast<uint8_t*>(static_cast<intptr_t>(address)); }

// Writes a pattern that differs between planes and between neighbouring bytes, so a swapped plane
// or a shifted copy changes Content. With seed 7, plane 0 starts at 7 and plane 1 at 7 + 31 = 38;
// sums wrap at 256.
void Fill(const VideoFrame& frame, uint8_t seed) {
  for (std::size_t p = 0; p < frame.planes.size(); ++p) {
    auto* data = Bytes(frame.planes[p].data);
    for (int i = 0; i < frame.planes[p].len; ++i) data[i] = static_cast<uint8_t>(seed + p * 31 + i);
  }
}

// The plane bytes, then the mask and gray bytes of those flagged valid.
std::vector<uint8_t> Content(const VideoFrame& frame) {
  std::vector<uint8_t> bytes;
  for (const auto& plane : frame.planes) {
    const auto* data = Bytes(plane.data);
    bytes.insert(bytes.end(), data, data + plane.len);
  }
  // The order is fixed, mask before gray, and a side that is not flagged adds nothing. A copy that
  // loses its flag therefore yields a shorter vector and fails the comparison.
  for (const auto* side : {&frame.mask, &frame.gray}) {
    if (!side->hasValidInfo || side->data == 0) continue;
    const auto* data = Bytes(side->data);
    bytes.insert(bytes.end(), data, data + side->dataLen);
  }
  return bytes;
}

// What a sink received: the frame id and the bytes at the time of the call.
struct Received {
  long long frameId = 0;
  // An owned copy, because the pool block behind a frame can be reused once delivery is over.
  std::vector<uint8_t> content;
};

// The callback captures this, so an instance must stay at one address: tests keep it as a local or
// behind a unique_ptr. The connection is declared last and so destroyed first, before the vector
// its callback writes to.
struct RecordingSink {
  std::shared_ptr<SinkStream> sink;
  std::vector<Received> frames;
  marl::base::threading::ScopedSignalConnection connection;

  RecordingSink(int id, const std::shared_ptr<FrameManager>& frames_, const std::string& streamId = "test")
      : sink(std::make_shared<SinkStream>(id, streamId, frames_)) {
    connection = sink->onVideoFrame->Connect([this](const std::string&, const VideoFrame& frame) {
      frames.push_back({frame.frameId, Content(frame)});
    });
    // The sink leaves the constructor running, so a test that wants it stopped or paused does that
    // afterwards.
    sink->StartVideoStream();
  }
};

class StreamNodesTest : public ::testing::Test {
 protected:
  // One small level of at most two frames in use, so a third allocation of
  // this size fails.
  std::shared_ptr<VideoFrameMemoryPool> m_pool =
      std::make_shared<VideoFrameMemoryPool>(std::vector<video::MemLevelConfig>{{1 << 22, 2, 2}});
  // Must follow m_pool, which its initialiser passes on. GoogleTest builds a new fixture for each
  // test, so counts start afresh per test but carry over between the cases inside one.
  std::shared_ptr<FrameManager> m_frames = std::make_shared<FrameManager>(m_pool);
};

// Sends one frame from a source to up to three sinks, then drops everything and checks that the
// pool is back where it began. With three running sinks the sender holds one of the two blocks, so
// the copy for branch 1 has to be released before the one for branch 2 is allocated.
TEST_F(StreamNodesTest, DeliveryGivesTheFirstBranchTheFrameAndLaterBranchesPoolCopies) {
  struct Case {
    const char* name;
    int branches;
    int stoppedIndex;  // -1: none
    int pausedIndex;   // -1: none; a paused sink keeps its copy, so the next copy finds the pool full
    FrameType frameType;
    // Indexed by branch, so it needs at least as many entries as there are branches.
    std::vector<int> expectedCounts;  // frames received per branch
    bool expectAllocWarning;
    bool validSideData = false;  // mask and gray flagged valid: the copies carry their bytes
  };
  const std::vector<Case> cases = {
      {"one branch", 1, -1, -1, FrameType::Memory, {1}, false},
      {"three branches", 3, -1, -1, FrameType::Memory, {1, 1, 1}, false},
      {"stopped middle", 3, 1, -1, FrameType::Memory, {1, 0, 1}, false},
      {"hardware frame", 3, -1, -1, FrameType::HardwareBuffer, {1, 1, 1}, false},
      {"pool full at branch 2", 3, -1, 1, FrameType::Memory, {1, 1, 0}, true},
      {"valid mask and gray", 3, -1, -1, FrameType::Memory, {1, 1, 1}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps one case's warnings out of the next one's counts.
    LogCapture log;
    const auto framesBefore = m_frames->FrameCount();
    // Compared as differences, since the fixture's pool outlives the case. With the pool full
    // there are three calls: the sender's frame, the copy for branch 1 and the refused one. Less
    // the refusal, that leaves two to match two frees.
    const auto allocBefore = m_pool->AllocCalls();
    const auto freeBefore = m_pool->FreeCalls();
    {
      // The inner scope ends the life of source, sinks and sender's frame before the final counts.
      // Otherwise a paused sink would still be holding its copy.
      auto source = std::make_shared<RotateFilterStream>(100, m_frames);
      source->StartVideoStream();
      std::vector<std::unique_ptr<RecordingSink>> sinks;
      for (int i = 0; i < c.branches; ++i) {
        // Branch i gets node id 101 + i, so the stopped middle sink appears in the log as 102.
        sinks.push_back(std::make_unique<RecordingSink>(101 + i, m_frames));
        if (i == c.stoppedIndex) sinks.back()->sink->StopVideoStream();
        if (i == c.pausedIndex) sinks.back()->sink->PauseVideoStream();
        source->AddNextStream(sinks.back()->sink);
      }
      VideoFrame sent;
      // Owns the block while sent is only a record pointing into it. It has to live until the
      // checks below have read Content(sent).
      std::shared_ptr<VideoFrame> pooled;
      if (c.frameType == FrameType::Memory) {
        pooled = m_frames->AllocVideoFrame(kWidth, kHeight, PixelFormat::I420);
        ASSERT_TRUE(pooled);
        Fill(*pooled, 7);
        if (c.validSideData) {
          for (auto* side : {&pooled->mask, &pooled->gray}) {
            side->hasValidInfo = true;
            // Different fill values for mask and gray, so a copy that mixes up the two is noticed.
            std::memset(Bytes(side->data), side == &pooled->mask ? 0x11 : 0x22, static_cast<std::size_t>(side->dataLen));
          }
        }
        sent = *pooled;
      } else {
        // Set up by hand without the frame manager: there is no pool memory behind this frame,
        // just a buffer handle and an id to recognise it by.
        sent.frameId = 424242;
        sent.frameType = FrameType::HardwareBuffer;
        sent.hardwareBuffer = 99;
        sent.width = kWidth;
        sent.height = kHeight;
      }
      // Sampled after the sender's own allocation, so any increase comes from delivery alone.
      const auto allocsBeforeSend = m_pool->AllocCalls();
      source->VideoFrameProcess(0, sent);

      std::set<long long> ids;
      for (int i = 0; i < c.branches; ++i) {
        const auto& got = sinks[i]->frames;
        ASSERT_EQ(static_cast<int>(got.size()), c.expectedCounts[i]) << "branch " << i;
        if (got.empty()) continue;
        // The first branch sees the original id, and so does each branch for a hardware frame,
        // which is passed on without a copy. In the stopped-middle case branch 2 still gets a
        // copy, although branch 1 received nothing.
        if (i == 0 || c.frameType == FrameType::HardwareBuffer) {
          EXPECT_EQ(got[0].frameId, sent.frameId) << "branch " << i;
        } else {
          EXPECT_NE(got[0].frameId, sent.frameId) << "branch " << i;
          EXPECT_TRUE(ids.insert(got[0].frameId).second) << "copies must be distinct";
        }
        if (c.frameType == FrameType::Memory) {
          EXPECT_EQ(got[0].content, Content(sent)) << "branch " << i;
        }
      }
      if (c.frameType == FrameType::HardwareBuffer) {
        EXPECT_EQ(m_pool->AllocCalls(), allocsBeforeSend);
      }
      EXPECT_EQ(log.Count("DeliveryVideoFrame::alloc videoFrame failed"), c.expectAllocWarning ? 1 : 0);
      if (c.stoppedIndex >= 0) {
        EXPECT_EQ(log.Count({"video frame process failed, current stream not started, streamNodeId = ",
                             std::to_string(101 + c.stoppedIndex)}),
                  1);
      }
    }
    EXPECT_EQ(m_frames->FrameCount(), framesBefore);
    // Every successful allocation went back (a refused one is counted as a call).
    EXPECT_EQ(m_pool->AllocCalls() - allocBefore - (c.expectAllocWarning ? 1 : 0), m_pool->FreeCalls() - freeBefore);
    // Balanced call counts alone would not name the level that holds a block; this checks each one
    // for leftovers.
    for (const auto& level : m_pool->Levels()) EXPECT_EQ(level->InUseCount(), 0);
  }
}

// The source itself is never started, yet its cursor frame arrives: DeliveryCursorFrame goes
// straight to the next nodes, and the started check is made by the receiver. The unstarted b only
// leaves a log line.
TEST_F(StreamNodesTest, CursorFramesReachStartedNextNodesUncopied) {
  LogCapture log;
  auto source = std::make_shared<RotateFilterStream>(1, m_frames);
  auto a = std::make_shared<SinkStream>(2, "a", m_frames);
  auto b = std::make_shared<SinkStream>(3, "b", m_frames);
  a->StartVideoStream();
  source->AddNextStream(a);
  source->AddNextStream(b);
  std::vector<std::string> seen;
  auto ca = a->onCursorFrame->Connect([&](const std::string& id, const marl::video::CursorFrame& f) {
    seen.push_back(id + ":" + std::to_string(f.data.data));
  });
  marl::video::CursorFrame cursor;
  // Not a readable address. It must reach the sink unchanged, and reading the bytes behind it on
  // the way would probably crash the test.
  cursor.data.data = 1234;
  cursor.data.size = 4;
  source->DeliveryCursorFrame(cursor);
  EXPECT_EQ(seen, std::vector<std::string>{"a:1234"});
  EXPECT_EQ(log.Count("cursor frame process failed, current stream not started, streamNodeId = 3"), 1);
}

// Builds the chain 1 -> 2 -> 3 and then tries to close it. A closed loop would send a frame round
// without end, so AddNextStream refuses a next node that is the node itself or already leads back
// to it.
TEST_F(StreamNodesTest, LinkingKeepsOneEntryAndRefusesCycles) {
  LogCapture log;
  auto a = std::make_shared<RotateFilterStream>(1, m_frames);
  auto b = std::make_shared<RotateFilterStream>(2, m_frames);
  auto c = std::make_shared<RotateFilterStream>(3, m_frames);
  a->AddNextStream(b);
  // Adding the same link again must change nothing; a second entry would deliver each frame to b
  // twice.
  a->AddNextStream(b);
  b->AddNextStream(c);
  EXPECT_EQ(a->GetNextStreams().size(), 1u);
  // Node 3 is reached through b, so the search follows the whole chain, while GetNextStreams lists
  // direct links only.
  EXPECT_TRUE(a->HasDownstreamNode(3));
  EXPECT_FALSE(a->HasDownstreamNode(1));
  EXPECT_FALSE(c->HasDownstreamNode(1));

  c->AddNextStream(a);
  c->AddNextStream(c);
  EXPECT_TRUE(c->GetNextStreams().empty());
  EXPECT_EQ(log.Count("AddNextStream refused, cycle streamNodeId = 3 next = 1"), 1);
  EXPECT_EQ(log.Count("AddNextStream refused, cycle streamNodeId = 3 next = 3"), 1);

  a->RemoveNextStream(c);  // not linked to a
  EXPECT_EQ(a->GetNextStreams().size(), 1u);
  a->RemoveNextStream(b);
  EXPECT_TRUE(a->GetNextStreams().empty());
}

// The 301 frames are counted from 0 to 300. Multiples of 30 are traced, which gives 11 lines: 0
// and 300 at info level, the nine between them at debug level.
TEST_F(StreamNodesTest, TraceSamplesEveryThirtiethFrameAndLogsInfoEveryThreeHundredth) {
  LogCapture log;
  // The level belongs to the whole process, so it is set back to kInfo after the loop to keep
  // later tests from running at debug level.
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kDebug);
  RecordingSink sink(5, m_frames, "Share,TalkId=7");
  VideoFrame frame;
  frame.width = 2;
  frame.height = 2;
  frame.frameType = FrameType::HardwareBuffer;
  for (int i = 0; i < 301; ++i) sink.sink->VideoFrameProcess(4, frame);
  marl::base::log::LogManager::SetLevel(marl::base::log::Level::kInfo);

  // The space after each number matters: it keeps a search for frameCount=30 from also matching
  // frameCount=300.
  const auto traced = [&](int n) {
    return fmt::format("delivery video frame, preStreamNodeId=4 streamId=Share,TalkId=7 streamNodeId=5 "
                       "streamType=Sink frameCount={} width=2 height=2 ",
                       n);
  };
  EXPECT_EQ(log.Count({"[info]", traced(0)}), 1);
  EXPECT_EQ(log.Count({"[debug]", traced(30)}), 1);
  EXPECT_EQ(log.Count({"[debug]", traced(270)}), 1);
  EXPECT_EQ(log.Count({"[info]", traced(300)}), 1);
  EXPECT_EQ(log.Count(traced(31)), 0);
  EXPECT_EQ(log.Count("delivery video frame, "), 11);
  // Sampling thins out the log, not the delivery.
  EXPECT_EQ(sink.frames.size(), 301u);
}

TEST(StreamIds, BuildersAndTypeNames) {
  EXPECT_EQ(video::CameraPreviewStreamId("cam0"), "Camera=cam0,Use=Preview");
  EXPECT_EQ(video::CameraStreamId(3, "cam0"), "Camera=cam0,Use=Stream,TalkId=3");
  EXPECT_EQ(video::CameraShareStreamId(3, "cam0"), "Camera=cam0,Use=Share,TalkId=3");
  EXPECT_EQ(video::ShareStreamId(7), "Share,TalkId=7");
  EXPECT_EQ(video::ImageStreamId(2, "/a/b.jpg"), "Image=/a/b.jpg,TalkId=2");
  EXPECT_EQ(video::FrameLayoutPreviewStreamId(), "Camera,Use=FrameLayoutPreview");
  EXPECT_EQ(video::FrameLayoutStreamId(4), "Camera,Use=FrameLayoutStream,TalkId=4");
  EXPECT_EQ(video::RemoteStreamId(5, 7, VideoType::Share), "Remote,TalkId=5,UserId=7,VideoType=Share");
  EXPECT_EQ(video::RemoteStreamId(5, 7, VideoType::Video), "Remote,TalkId=5,UserId=7,VideoType=Video");
  // A value other than Share gets the Video text, so the id stays well formed for a number such as
  // 2.
  EXPECT_EQ(video::RemoteStreamId(5, 7, static_cast<VideoType>(2)), "Remote,TalkId=5,UserId=7,VideoType=Video");
  EXPECT_EQ(video::PeerStreamId(1, VideoType::Share), "Peer,TalkId=1,VideoType=Share");

  EXPECT_STREQ(video::GetStreamTypeName(VideoStreamType::CameraSource), "CameraSource");
  EXPECT_STREQ(video::GetStreamTypeName(VideoStreamType::MaskToGrayFilter), "MaskToGrayFilter");
  EXPECT_STREQ(video::GetStreamTypeName(VideoStreamType::Sink), "Sink");
  // Values without a name, here 0 and 12, give a printable string instead of a null pointer.
  EXPECT_STREQ(video::GetStreamTypeName(static_cast<VideoStreamType>(0)), "Invalid");
  EXPECT_STREQ(video::GetStreamTypeName(static_cast<VideoStreamType>(12)), "Invalid");
}

// The first frame after a pause is frozen, and each later frame makes the sink emit the frozen one
// again. The pool has two blocks: the frozen frame must keep one, leaving the other for the frames
// that follow.
TEST_F(StreamNodesTest, PausedSinkRepeatsAFrozenFrameItHoldsItself) {
  LogCapture log;
  RecordingSink sink(9, m_frames, "Camera=c,Use=Share,TalkId=1");
  sink.sink->PauseVideoStream();
  auto a = m_frames->AllocVideoFrame(kWidth, kHeight, PixelFormat::I420);
  Fill(*a, 1);
  // Id and bytes are saved now because the handle is given up before they are compared.
  const auto aId = a->frameId;
  const auto aContent = Content(*a);
  sink.sink->VideoFrameProcess(1, *a);
  a.reset();  // the sender lets go: the frozen frame must keep its memory
  // The one remaining reference is the sink's own.
  EXPECT_EQ(m_frames->ReferenceCount(aId), 1);
  // Each b is released at the end of its round, which frees the second block for the next. Had the
  // sink not kept its reference, b could have landed in the frozen frame's block and overwritten
  // it.
  for (uint8_t seed : {2, 3}) {
    auto b = m_frames->AllocVideoFrame(kWidth, kHeight, PixelFormat::I420);
    ASSERT_TRUE(b);
    EXPECT_NE(b->frameId, aId) << "the pool reused the frozen frame's block";
    Fill(*b, seed);
    sink.sink->VideoFrameProcess(1, *b);
  }
  // One record for a and one for each of the two later frames, all showing a's id and bytes.
  ASSERT_EQ(sink.frames.size(), 3u);
  for (const auto& got : sink.frames) {
    EXPECT_EQ(got.frameId, aId);
    EXPECT_EQ(got.content, aContent);
  }
  // Caching happens once per pause, not once per frame.
  EXPECT_EQ(log.Count("cache sink frame, frameId:"), 1);

  sink.sink->ResumeVideoStream();
  // Resuming drops the frozen frame at once, without waiting for the next one to arrive.
  EXPECT_EQ(m_frames->ReferenceCount(aId), 0);
  auto d = m_frames->AllocVideoFrame(kWidth, kHeight, PixelFormat::I420);
  sink.sink->VideoFrameProcess(1, *d);
  EXPECT_EQ(sink.frames.back().frameId, d->frameId);

  // A second pause freezes a new frame; the destructor lets the last one go.
  sink.sink->PauseVideoStream();
  sink.sink->VideoFrameProcess(1, *d);
  // Pausing while already paused also lets go of the frozen frame: the single reference left is
  // the test's own d. The next call freezes d again, so one reference remains after d.reset().
  sink.sink->PauseVideoStream();
  EXPECT_EQ(m_frames->ReferenceCount(d->frameId), 1);
  sink.sink->VideoFrameProcess(1, *d);
  const auto id = d->frameId;
  d.reset();
  EXPECT_EQ(m_frames->ReferenceCount(id), 1);
  // Ends the callback first; resetting the sink then runs its destructor, which must release the
  // frozen frame.
  sink.connection = marl::base::threading::ScopedSignalConnection();
  sink.sink.reset();
  EXPECT_EQ(m_frames->ReferenceCount(id), 0);
  EXPECT_EQ(m_frames->FrameCount(), 0u);
}

TEST_F(StreamNodesTest, SinkCursorDataIsItsOwnCopyAndOutlivesReplacement) {
  SinkStream sink(1, "s", m_frames);
  // Before any SetCursorData call the sink hands out a default record, not an error.
  const auto empty = sink.GetCursorData();
  EXPECT_EQ(empty.frame.frameId, 0);
  EXPECT_EQ(empty.frame.format, PixelFormat::Unknown);
  EXPECT_FALSE(sink.GetCursorHideState());
  sink.SetCursorHideState(true);
  EXPECT_TRUE(sink.GetCursorHideState());

  std::vector<uint8_t> bytes = {1, 2, 3, 4};
  marl::video::CursorFrame cursor;
  cursor.left = 5;
  cursor.data.data = static_cast<long long>(reinterpret_cast<intptr_t>(bytes.data()));
  cursor.data.size = 4;
  sink.SetCursorData(cursor);
  // Overwrites the caller's buffer in place. A sink that had only kept the pointer would now show
  // zeros instead of 1, 2, 3, 4.
  bytes.assign(4, 0);
  const auto first = sink.GetCursorData();
  EXPECT_EQ(first.frame.left, 5);
  ASSERT_EQ(first.frame.data.size, 4);
  EXPECT_NE(first.frame.data.data, cursor.data.data);

  // A cursor without data replaces the stored one, so the sink then reports address 0. The earlier
  // record has to keep its bytes alive by itself.
  marl::video::CursorFrame none;
  sink.SetCursorData(none);
  EXPECT_EQ(sink.GetCursorData().frame.data.data, 0);
  // The record handed out before still reads its bytes.
  EXPECT_EQ(std::vector<uint8_t>(Bytes(first.frame.data.data), Bytes(first.frame.data.data) + 4),
            (std::vector<uint8_t>{1, 2, 3, 4}));
}

// A converter whose result is fixed in advance. It writes to the gray buffer even when it reports
// failure, so the test can tell that the valid flag follows the result and not the buffer's
// contents.
class ScriptedMaskToGray final : public videoefx::IMaskToGray {
 public:
  explicit ScriptedMaskToGray(int result) : m_result(result) {}
  int Process(const videoefx::EfxImage& mask, videoefx::EfxImage& gray) override {
    ++calls;
    lastMaskLength = mask.length;
    if (gray.data != nullptr) std::memset(gray.data, 0x80, static_cast<std::size_t>(gray.length));
    return m_result;
  }
  // Empty because shared_ptr owns the object in these tests; deleting itself here would free it
  // twice.
  void Release() override {}
  void Destroy() override {}
  int calls = 0;
  int lastMaskLength = 0;

 private:
  int m_result;
};

// In each case the sink must get exactly one frame, converted or not; only the gray flag and the
// number of converter calls vary.
TEST_F(StreamNodesTest, MaskToGrayConvertsOnlyValidMasksAndMarksSuccess) {
  beamora::testing::TempProfile profile;
  std::vector<uint8_t> mask(16, 1), gray(16, 0);
  const auto frameWithMask = [&](bool valid) {
    VideoFrame frame;
    // Four rows of four bytes make the length of 16. Gray starts out invalid, so a true flag at
    // the sink can only come from the filter.
    frame.mask = {valid, static_cast<long long>(reinterpret_cast<intptr_t>(mask.data())), 16, 4, 4, 4};
    frame.gray = {false, static_cast<long long>(reinterpret_cast<intptr_t>(gray.data())), 16, 4, 4, 4};
    return frame;
  };
  struct Case {
    const char* name;
    bool naface;
    // 0 stands for success; the failing case uses 5.
    int result;
    bool validMask;
    FrameType type;
    int expectedCalls;
    bool expectedGrayValid;
  };
  const std::vector<Case> cases = {
      {"converted", false, 0, true, FrameType::Memory, 1, true},
      {"conversion fails", false, 5, true, FrameType::Memory, 1, false},
      {"mask not valid", false, 0, false, FrameType::Memory, 0, false},
      {"switched off", true, 0, true, FrameType::Memory, 0, false},
      {"hardware frame", false, 0, true, FrameType::HardwareBuffer, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in each case, so a switched-off case does not affect the next, and before the filter is
    // built, so it holds whenever the filter reads it.
    marl::base::profile::ProfileSet("video.gray.naface", c.naface);
    auto filter = std::make_shared<video::MaskToGrayFilterStream>(1, m_frames);
    auto processor = std::make_shared<ScriptedMaskToGray>(c.result);
    filter->SetMaskToGray(processor);
    filter->StartVideoStream();
    auto sink = std::make_shared<SinkStream>(2, "s", m_frames);
    sink->StartVideoStream();
    filter->AddNextStream(sink);
    std::vector<VideoFrame> got;
    auto connection = sink->onVideoFrame->Connect([&](const std::string&, const VideoFrame& f) { got.push_back(f); });
    auto frame = frameWithMask(c.validMask);
    frame.frameType = c.type;
    filter->VideoFrameProcess(0, frame);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(processor->calls, c.expectedCalls);
    EXPECT_EQ(got[0].gray.hasValidInfo, c.expectedGrayValid);
    EXPECT_FALSE(frame.gray.hasValidInfo) << "the sender's record stays as it was";
  }
  // Without a processor frames pass unconverted.
  marl::base::profile::ProfileSet("video.gray.naface", false);
  // The switch is back to false and the mask is valid, which leaves the missing processor as the
  // sole reason for not converting.
  auto filter = std::make_shared<video::MaskToGrayFilterStream>(1, m_frames);
  filter->StartVideoStream();
  auto sink = std::make_shared<SinkStream>(2, "s", m_frames);
  sink->StartVideoStream();
  filter->AddNextStream(sink);
  int count = 0;
  auto connection = sink->onVideoFrame->Connect([&](const std::string&, const VideoFrame& f) {
    ++count;
    EXPECT_FALSE(f.gray.hasValidInfo);
  });
  filter->VideoFrameProcess(0, frameWithMask(true));
  EXPECT_EQ(count, 1);
}

// Which face-focus filters count as selected: a list of two or more users
// selects those in it, a single user selects nobody, no list leaves them.
TEST_F(StreamNodesTest, TalkStreamManagerSelectsFiltersByTheLocalPlayList) {
  struct Case {
    const char* name;
    // nullopt means SetLocalPlayVideoInfo is not called at all.
    std::optional<std::vector<int>> list;  // for talk 1
    bool selected7, selected8;
  };
  const std::vector<Case> cases = {
      {"[7]", std::vector<int>{7}, false, false},
      {"[7, 8]", std::vector<int>{7, 8}, true, true},
      {"[7, 9]", std::vector<int>{7, 9}, true, false},
      {"none", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    video::TalkStreamManager talks;
    std::vector<std::shared_ptr<video::FaceFocusFilterStream>> filters;
    // Gives filters[0] and [1] to talk 1, users 7 and 8, and filters[2] and [3] to the same users
    // in talk 2. Equal user ids in both talks show that a list acts on its own talk only.
    for (int talk : {1, 2}) {
      for (int user : {7, 8}) {
        filters.push_back(std::make_shared<video::FaceFocusFilterStream>(talk * 10 + user, m_frames));
        talks.AddFaceFocusStream(talk, user, filters.back());
      }
    }
    // The filters are registered before the list arrives, so the update has to reach existing
    // ones; the later filter covers the opposite order.
    if (c.list) talks.SetLocalPlayVideoInfo(1, *c.list);
    EXPECT_EQ(filters[0]->IsSelected(), c.selected7);
    EXPECT_EQ(filters[1]->IsSelected(), c.selected8);
    EXPECT_FALSE(filters[2]->IsSelected()) << "talk 2 has no list";
    EXPECT_FALSE(filters[3]->IsSelected());
    // A filter created later takes the stored state.
    auto later = std::make_shared<video::FaceFocusFilterStream>(99, m_frames);
    talks.AddFaceFocusStream(1, 8, later);
    EXPECT_EQ(later->IsSelected(), c.selected8);
  }
  // Face-focus records: stored then removed in one update, the filter still
  // gets the record's status; the camera stream user outlives the talk's
  // settings.
  video::TalkStreamManager talks;
  auto filter = std::make_shared<video::FaceFocusFilterStream>(1, m_frames);
  talks.AddFaceFocusStream(3, 5, filter);
  EXPECT_TRUE(filter->IsFaceFocusEnable());
  marl::video::UserInfo info;
  info.userId = 5;
  info.faceFocus = false;
  // User 5 is both updated and removed. The filter is switched to false first, then the record
  // goes, so the manager answers with its default of true while the filter keeps false.
  talks.UpdateFaceFocusEnable(3, {info}, {5});
  EXPECT_FALSE(filter->IsFaceFocusEnable());
  EXPECT_TRUE(talks.IsFaceFocusEnable(3, 5));
  talks.SetCameraStreamUser("cam", 3, 5);
  talks.ClearTalkStreamInfo(3);
  EXPECT_EQ(talks.GetFaceFocusStream(3, 5), nullptr);
  EXPECT_EQ(talks.GetCameraStreamUser("cam", 3), 5);
}

}  // namespace
