/*
 * Feeds small hand-made frames, cursors, regions and statistics to the video converters and
 * compares what comes out, field by field, with literal values. Where a converter copies pixels, a
 * VideoFrameMemoryPool supplies the block; the test hands it back by frame id, or a FrameManager
 * on top of the pool counts the references. Frames carry plane addresses as plain integers, so
 * Address and Bytes translate between the two forms and the memory behind them has to outlive the
 * frame. The engine side is played by fakes that answer distinct numbers, which makes a swapped
 * field visible. The colour conversion to I420 is measured against the output of an external
 * ffmpeg process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "beamora/testing/fixture.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "marl/video/frame/frame_block.h"
#include "marl/video/frame/frame_conversion.h"
#include "marl/video/frame/frame_manager.h"
#include "marl/video/frame/frame_utils.h"
#include "marl/video/frame/zrtc_frame_wrappers.h"
#include "delivered_frame.h"
#include "fake_engine_frame.h"
#include "zrtc/video_frame.h"
#include "zxcapture/video_capture_interface.h"

namespace {

namespace fs = std::filesystem;
using namespace marl::business::talk::media::video;
using marl::client_api::test::Slot;
using marl::video::PixelFormat;
using marl::video::VideoChannelStats;
using marl::video::VideoFrame;

// The pointer first becomes an intptr_t, the integer type wide enough for it, and is then
// converted to long long. Bytes takes the same two steps backwards, so Bytes(Address(p)) is p
// again. Neither call transfers ownership or extends a lifetime.
long long Address(const void* p) { return static_cast<long long>(reinterpret_cast<intptr_t>(p)); }
uint8_t* Bytes(long long address) { return reinterpret_cast<uint8_t*>(static_cast<intptr_t>(address)); }

using marlvideo_test::DeliveredFrame;

// Builds tightly packed planes, so stride equals plane width, and gives the three planes different
// fill bytes so that a mix-up shows. Chroma sides round up: 641 × 361 gives (641 + 1) / 2 = 321 by
// (361 + 1) / 2 = 181. The sides must not be negative, because they become vector lengths.
DeliveredFrame I420Delivery(int w, int h) {
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  std::vector<DeliveredFrame::Plane> planes(3);
  planes[0] = {std::vector<uint8_t>(static_cast<std::size_t>(w) * h, 0x11), w, 0};
  planes[1] = {std::vector<uint8_t>(static_cast<std::size_t>(cw) * ch, 0x22), cw, 0};
  planes[2] = {std::vector<uint8_t>(static_cast<std::size_t>(cw) * ch, 0x33), cw, 0};
  return DeliveredFrame(0, w, h, 3, std::move(planes));
}

TEST(FormatTables, CaptureAndEngineCodesBothWays) {
  // Indexed by the incoming code: entry 3 is 5, so code 3 has to become format 5 in both tables,
  // and PixelFormatToEngine has to turn 5 back into 3. The round trip can work because the 14
  // entries are distinct.
  const int32_t capture[] = {0, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 1, 2, 9};
  for (int32_t code = 0; code < 14; ++code) {
    EXPECT_EQ(static_cast<int32_t>(ToPixelFormat(code)), capture[code]) << code;
    EXPECT_EQ(static_cast<int32_t>(EngineToPixelFormat(code)), capture[code]) << code;
    EXPECT_EQ(PixelFormatToEngine(EngineToPixelFormat(code)), code) << code;
  }
  // Code 14 is refused on the way in although PixelFormatToEngine hands it out for Cursor32 below,
  // so that pair works in one direction only.
  for (int32_t code : {-1, 14, 17, 99}) {
    EXPECT_EQ(ToPixelFormat(code), PixelFormat::Unknown) << code;
    EXPECT_EQ(EngineToPixelFormat(code), PixelFormat::Unknown) << code;
  }
  // The engine table takes 15 and 16 unchanged beyond the gap at 14. A single upper limit on the
  // code would therefore be wrong for it.
  EXPECT_EQ(static_cast<int32_t>(EngineToPixelFormat(15)), 15);
  EXPECT_EQ(static_cast<int32_t>(EngineToPixelFormat(16)), 16);
  EXPECT_EQ(PixelFormatToEngine(PixelFormat::Cursor32), 14);
  // A format without an engine code becomes 99, and the loop above shows 99 coming back as
  // Unknown, so an unmapped format does not turn into a real one on a round trip.
  EXPECT_EQ(PixelFormatToEngine(static_cast<PixelFormat>(17)), 99);
  EXPECT_EQ(PixelFormatToEngine(PixelFormat::Unknown), 99);

  // Codes outside 0 to 3 give -1 instead of a default picture format.
  const struct {
    int32_t code;
    int32_t format;
  } cursors[] = {{0, 8}, {1, 10}, {2, 0}, {3, 1}, {4, -1}, {-1, -1}};
  for (const auto& c : cursors) EXPECT_EQ(static_cast<int32_t>(ToCursorPixelFormat(c.code)), c.format) << c.code;
  // Not the inverse of the table above: formats 9 and 10 both give code 1, while code 1 leads back
  // to 10 only. Formats with no cursor counterpart, such as 2, 7 or 42, fall back to code 0.
  const struct {
    int32_t format;
    int32_t code;
  } toEngineCursor[] = {{0, 2}, {1, 3}, {8, 0}, {9, 1}, {10, 1}, {2, 0}, {7, 0}, {-1, 0}, {42, 0}};
  for (const auto& c : toEngineCursor) {
    EXPECT_EQ(PixelFormatToEngineCursor(static_cast<PixelFormat>(c.format)), c.code) << c.format;
  }
  // Capture codes 1 to 3 pass unchanged and the others tried become 0, so the result is a usable
  // engine code even for 4 or -3.
  for (int32_t code : {0, 4, -3}) EXPECT_EQ(CaptureCursorToEngineCursor(code), 0);
  for (int32_t code : {1, 2, 3}) EXPECT_EQ(CaptureCursorToEngineCursor(code), code);
}

// The two directions fall back differently. An out-of-range value read from the engine becomes the
// default aspect, while one written to the engine becomes range 2, primaries 3, transfer 0 and
// matrix 0. Primaries 7, transfer 12 and matrix 7 are still accepted; 8, 13 and 8 are not.
TEST(FormatTables, ColourAspectsBothWays) {
  const struct {
    zrtc::ColorAspects engine;
    marl::video::ColorAspects fromEngine;
    zrtc::ColorAspects toEngine;  // of the engine values taken as frame values
  } cases[] = {
      {{4, 8, 13, 8}, {}, {2, 3, 0, 0}},
      {{1, 7, 12, 7}, {static_cast<marl::video::ColorRange>(1), static_cast<marl::video::ColorPrimaries>(7),
                       static_cast<marl::video::ColorTransfer>(12), static_cast<marl::video::ColorMatrix>(7)},
       {1, 7, 12, 7}},
      {{0, 0, 0, 0}, {}, {0, 0, 0, 0}},
      {{-1, -1, -1, -1}, {}, {2, 3, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ColorAspectsFromEngine(c.engine), c.fromEngine);
    // Casts the raw numbers straight into the frame enums, without the range check of
    // ColorAspectsFromEngine, so that the rows with 13 or -1 reach ColorAspectsToEngine as they
    // are.
    const marl::video::ColorAspects asFrame{static_cast<marl::video::ColorRange>(c.engine.range),
                                            static_cast<marl::video::ColorPrimaries>(c.engine.primaries),
                                            static_cast<marl::video::ColorTransfer>(c.engine.transfer),
                                            static_cast<marl::video::ColorMatrix>(c.engine.matrixCoeffs)};
    const auto toEngine = ColorAspectsToEngine(asFrame);
    EXPECT_EQ(toEngine.range, c.toEngine.range);
    EXPECT_EQ(toEngine.primaries, c.toEngine.primaries);
    EXPECT_EQ(toEngine.transfer, c.toEngine.transfer);
    EXPECT_EQ(toEngine.matrixCoeffs, c.toEngine.matrixCoeffs);
  }
}

TEST(ConvertZrtcVideoFrame, CopiesIntoOnePooledBlock) {
  auto pool = std::make_shared<VideoFrameMemoryPool>();
  {
    // Odd sides make the chroma rounding visible: the luma plane has 641 × 361 = 231401 bytes and
    // each chroma plane 321 × 181 = 58101. Rounding down would give 320 × 180.
    auto delivered = I420Delivery(641, 361);
    VideoFrame frame;
    ASSERT_EQ(ConvertZrtcVideoFrame(frame, delivered, pool), 900200);
    ASSERT_EQ(frame.planes.size(), 3u);
    EXPECT_EQ(frame.planes[0].len, 641 * 361);
    EXPECT_EQ(frame.planes[1].len, 321 * 181);
    EXPECT_EQ(frame.planes[2].stride, 321);
    // Reads the last byte of the last plane, which a copy that stopped early would not have filled
    // with 0x33.
    EXPECT_EQ(Bytes(frame.planes[2].data)[321 * 181 - 1], 0x33);
    // The second plane starts where the first ends. The planes share one block, which is why a
    // single Free by frame id returns them together.
    EXPECT_EQ(Bytes(frame.planes[0].data) + frame.planes[0].len, Bytes(frame.planes[1].data));
    // The mask area does not follow the picture size: the wrapper test sees the same 921600 bytes
    // on a 64 × 32 frame. The gray area does follow it, with one byte for each pixel.
    EXPECT_EQ(frame.mask.dataLen, 921600);
    EXPECT_EQ(frame.gray.dataLen, 641 * 361);
    EXPECT_NE(frame.userDatas.userDatas, 0);
    EXPECT_TRUE(pool->Free(frame.frameId));
  }
  const struct {
    int width;
    int height;
    int32_t code;
  } sizes[] = {{4096, 4096, 900200}, {4097, 4096, 900400}, {0, 10, 900400}, {10, -1, 900400}};
  // Both sides may reach 4096, and 4097, 0 and -1 are refused. The AllocCalls comparison shows
  // that a refusal comes before the pool is asked for memory, so the caller has nothing to free
  // after a 900400.
  for (const auto& s : sizes) {
    const uint64_t before = pool->AllocCalls();
    VideoFrame frame;
    // Clamping to 2 keeps the helper usable for the rows with 0 and -1; a negative side would turn
    // into an enormous vector length. Those rows convert `sized` instead, which reports the real
    // numbers and has no planes.
    auto delivered = I420Delivery(std::max(s.width, 2), std::max(s.height, 2));
    DeliveredFrame sized(0, s.width, s.height, 3, {});
    const int32_t code = s.code == 900200 ? ConvertZrtcVideoFrame(frame, delivered, pool)
                                          : ConvertZrtcVideoFrame(frame, sized, pool);
    EXPECT_EQ(code, s.code) << s.width;
    EXPECT_EQ(pool->AllocCalls(), before + (s.code == 900200 ? 1 : 0));
    if (code == 900200) {
      EXPECT_TRUE(pool->Free(frame.frameId));
    }
  }
  // No plane bytes at all.
  VideoFrame empty;
  // The size is acceptable here, but there are no bytes to copy, and that ends in the same 900400
  // as a bad size.
  DeliveredFrame noPlanes(0, 16, 16, 0, {});
  EXPECT_EQ(ConvertZrtcVideoFrame(empty, noPlanes, pool), 900400);
}

// A packed picture is looked up at plane index 5, even when the frame reports a plane count of 0
// as this one does. The plane's offset of 8 has to be added to its start, and its length is stride
// times height: 16 × 2 = 32 bytes.
TEST(ConvertZrtcVideoFrame, PackedFramesComeFromPlaneFiveWhateverTheCount) {
  auto pool = std::make_shared<VideoFrameMemoryPool>();
  std::vector<DeliveredFrame::Plane> planes(6);
  planes[5] = {std::vector<uint8_t>(8 + 4 * 4 * 2, 0), 16, 8};
  // Numbers the picture bytes from 8 upwards and leaves the eight bytes in front at zero, so a
  // copy that ignored the offset would fail the memcmp below.
  for (std::size_t i = 8; i < planes[5].bytes.size(); ++i) planes[5].bytes[i] = static_cast<uint8_t>(i);
  // Passes a copy of `planes`, not a move, because the original bytes are compared with the
  // converted ones further down.
  DeliveredFrame packed(5, 4, 2, 0, planes);
  VideoFrame frame;
  ASSERT_EQ(ConvertZrtcVideoFrame(frame, packed, pool), 900200);
  EXPECT_EQ(frame.format, PixelFormat::Rgb32);
  ASSERT_EQ(frame.planes.size(), 1u);
  EXPECT_EQ(frame.planes[0].len, 32);
  EXPECT_EQ(std::memcmp(Bytes(frame.planes[0].data), planes[5].bytes.data() + 8, 32), 0);
  EXPECT_TRUE(pool->Free(frame.frameId));

  // Without a copy the plane points into the delivered frame itself, offset included. The result
  // has frame id 0 and no mask, so there is nothing to hand back to the pool, and it is valid just
  // as long as `packed` keeps its bytes.
  VideoFrame referenced;
  EXPECT_EQ(ConvertZrtcVideoFrameNoCopy(referenced, packed), 900200);
  ASSERT_EQ(referenced.planes.size(), 1u);
  EXPECT_EQ(Bytes(referenced.planes[0].data), packed.GetPlaneData(5) + 8);
  EXPECT_EQ(referenced.planes[0].stride, 16);
  EXPECT_EQ(referenced.frameId, 0);
  EXPECT_EQ(referenced.mask.data, 0);

  auto i420 = I420Delivery(6, 4);
  VideoFrame shared;
  EXPECT_EQ(ConvertZrtcVideoFrameNoCopy(shared, i420), 900200);
  ASSERT_EQ(shared.planes.size(), 3u);
  EXPECT_EQ(Bytes(shared.planes[1].data), i420.GetPlaneData(1));
  // The one allocation belongs to the copying conversion at the top; the two by-reference
  // conversions did not touch the pool.
  EXPECT_EQ(pool->AllocCalls(), 1u);
}

// A capture cursor whose fields the tests change directly, even after an adapter has been built on
// it. The defaults differ from one another so that swapped getters show. The data size is taken
// from the vector, so emptying `image` is enough to present an empty cursor; resizing it may also
// move the bytes GetData points to.
class DeliveredCursor final : public zrtc::zxcapture::CursorDeliveryInfo {
 public:
  int32_t format = 0, left = 1, right = 2, top = 3, bottom = 4, monitorWidth = 1920, monitorHeight = 1080,
          hotX = 5, hotY = 6;
  std::vector<uint8_t> image = std::vector<uint8_t>(16, 0x5A);
  int32_t GetFormat() const override { return format; }
  int32_t GetLeft() const override { return left; }
  int32_t GetRight() const override { return right; }
  int32_t GetTop() const override { return top; }
  int32_t GetBottom() const override { return bottom; }
  int32_t GetMonitorWidth() const override { return monitorWidth; }
  int32_t GetMonitorHeight() const override { return monitorHeight; }
  int32_t GetHotSpotX() const override { return hotX; }
  int32_t GetHotSpotY() const override { return hotY; }
  const uint8_t* GetData() const override { return image.data(); }
  int32_t GetDataSize() const override { return static_cast<int32_t>(image.size()); }
  bool IsShapeChanged() const override { return true; }
  bool IsVisible() const override { return true; }
  // Answers 13, its own number, which CursorAdapters expects to see again through the adapter's
  // Reserved9.
  int32_t Reserved13() const override { return 13; }
};

TEST(ConvertZrtcCursorFrame, Cases) {
  auto pool = std::make_shared<VideoFrameMemoryPool>();
  // An unknown image format is no error: the cursor is still converted and its format is -1. A
  // negative monitor side is refused with 900400, and an image without bytes ends in 900599.
  const struct {
    const char* name;
    int32_t format;
    int32_t monitorWidth;
    std::size_t imageBytes;
    int32_t code;
    int32_t pixelFormat;
  } cases[] = {
      {"32-bit image", 0, 1920, 16, 900200, 8},
      {"unknown format still converts", 4, 1920, 16, 900200, -1},
      {"negative monitor", 0, -1, 16, 900400, 0},
      {"empty image", 0, 1920, 0, 900599, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveredCursor info;
    info.format = c.format;
    info.monitorWidth = c.monitorWidth;
    info.image.resize(c.imageBytes, 0x5A);
    const uint64_t before = pool->AllocCalls();
    marl::video::CursorFrame cursor;
    EXPECT_EQ(ConvertZrtcCursorFrame(cursor, info, pool), c.code);
    // A refused monitor size must leave the pool untouched. The empty image makes no such promise,
    // so its allocation count is not compared.
    if (c.code == 900400) {
      EXPECT_EQ(pool->AllocCalls(), before);
    }
    if (c.code != 900200) continue;
    EXPECT_EQ(static_cast<int32_t>(cursor.format), c.pixelFormat);
    EXPECT_EQ(cursor.data.size, 16);
    EXPECT_EQ(Bytes(cursor.data.data)[15], 0x5A);
    EXPECT_EQ(cursor.left, 1);
    EXPECT_EQ(cursor.right, 2);
    EXPECT_EQ(cursor.top, 3);
    EXPECT_EQ(cursor.bottom, 4);
    EXPECT_EQ(cursor.hotSpotY, 6);
    EXPECT_TRUE(cursor.visible && cursor.shapeChange);
    EXPECT_TRUE(pool->Free(cursor.frameId));
  }
}

TEST(ConvertEngineFaceInfo, RectangleAndNameplate) {
  // The length works as a switch, not as the size of the text: 1 is enough for the whole JSON
  // object to be read, and 0 suppresses a valid one. Null text and text that does not parse give
  // an empty nameplate, without an exception. A member of the wrong type, such as the number 5, is
  // left empty while its neighbours are kept.
  const struct {
    const char* text;
    int32_t length;
    marl::video::Nameplate nameplate;
  } cases[] = {
      {R"({"subjectName":"Ada","groupName":"R&D","subjectAccount":"ada","subjectIntroduction":"hi","subjectId":"7"})",
       1, {"Ada", "ada", "R&D", "hi", "7"}},
      {"{}", 2, {}},
      {"not json {", 9, {}},
      {R"({"subjectName":5,"groupName":"g"})", 1, {"", "", "g", "", ""}},
      {R"({"subjectName":"set but length 0"})", 0, {}},
      {nullptr, 5, {}},
  };
  for (const auto& c : cases) {
    zrtc::LocalRoi roi;
    roi.x = 10;
    roi.y = 20;
    roi.width = 30;
    roi.height = 40;
    // Puts 9 in the upper half of the 64-bit value and 77 in the lower half. The face id keeps the
    // lower 32 bits, so 38654705741 becomes 77.
    roi.identify = (int64_t{9} << 32) | 77;
    roi.nameplate = c.text;
    roi.nameplate_length = c.length;
    const auto face = ConvertEngineFaceInfo(roi);
    EXPECT_EQ(face.faceId, 77);
    // The region comes as origin and size and leaves as two corners: 10 + 30 = 40 and 20 + 40 =
    // 60.
    EXPECT_EQ(face.faceRoi, (marl::video::ScreenRect{10, 20, 40, 60}));
    EXPECT_EQ(face.nameplate, c.nameplate) << (c.text ? c.text : "null");
  }
}

// The rows sit on both sides of the limits. Jitter drops the class at 180 and 500 and round trip
// at 400 and 1000, alike for both classifiers. Loss separates them: 25 leaves SVC at 3 but puts
// AVC at 2, and 30 gives 2 and 1. A disabled channel gets 3 however bad its figures are.
TEST(SignalStrength, BothEngines) {
  const struct {
    bool enable;
    int jitter;
    int loss;
    int rtt;
    int svc;
    int avc;
  } cases[] = {
      {true, 180, 0, 0, 2, 2},   {true, 179, 0, 0, 3, 3},  {true, 0, 25, 0, 3, 2},  {true, 0, 30, 0, 2, 1},
      {true, 0, 49, 0, 2, 1},    {true, 0, 50, 0, 1, 1},   {true, 0, 21, 0, 3, 2},  {true, 0, 20, 0, 3, 3},
      {true, 500, 0, 0, 1, 1},   {true, 499, 0, 0, 2, 2},  {true, 0, 0, 1000, 1, 1}, {true, 0, 0, 999, 2, 2},
      {true, 0, 0, 400, 2, 2},   {true, 0, 0, 399, 3, 3},  {false, 900, 90, 2000, 3, 3},
  };
  for (const auto& c : cases) {
    VideoChannelStats stats;
    stats.enable = c.enable;
    // The rows need a picture size for their figures to count. `idle` below is enabled but has no
    // size set, and it gets 3 even with a loss of 90.
    stats.width = 640;
    stats.height = 360;
    stats.jitter = c.jitter;
    stats.lossRate = c.loss;
    stats.predictedRtt = c.rtt;
    EXPECT_EQ(ClassifySvcSignalStrength(stats), c.svc) << c.jitter << "/" << c.loss << "/" << c.rtt;
    EXPECT_EQ(ClassifyAvcSignalStrength(stats), c.avc) << c.jitter << "/" << c.loss << "/" << c.rtt;
  }
  VideoChannelStats idle;
  idle.enable = true;
  idle.lossRate = 90;
  EXPECT_EQ(ClassifySvcSignalStrength(idle), 3);  // carries nothing
}

TEST(ConvertEngineVideoFrame, MemoryAndHardwareFrames) {
  marlvideo_test::EngineFrameCounts counts;
  // The fake engine frame keeps reading this shared description, so the changes made further down
  // alter what the same `engine` object reports on the second conversion.
  auto d = std::make_shared<marlvideo_test::EngineFrameDescription>();
  uint8_t pixels[24] = {};
  uint8_t maskBytes[4] = {};
  d->format = 11;
  d->width = 4;
  d->height = 4;
  // NV12 at 4 × 4: sixteen luma bytes, then eight bytes of interleaved chroma with the same stride
  // of 4, which together fill the 24-byte buffer.
  d->planes = {{pixels, 16, 4}, {pixels + 16, 8, 4}};
  const char* text = R"({"subjectName":"Ada"})";
  zrtc::LocalRoi roi{10, 20, 30, 40, 3, text, 1};
  d->rois = {roi, roi};
  // Zero tells the converter that the residual list is filled in. The second half sets -1, and the
  // entries still present in the description are then ignored.
  d->residualResult = 0;
  d->residuals.type = 2;
  d->residuals.count = 1;
  d->residuals.entries[0] = {7, pixels, 24};
  d->device.productId = 12;
  d->flags = 5;
  d->mask = {true, 2, 2, 2, maskBytes, 4};
  d->colorAspects = {1, 1, 1, 1};
  marlvideo_test::FakeEngineFrame engine(counts, d);
  VideoFrame frame;
  ConvertEngineVideoFrame(frame, engine);
  EXPECT_EQ(frame.format, PixelFormat::Nv12);
  // The low four bits of the id hold 15, the number the wrapper test passes to NextMemoryHandle
  // for its packed frame. The rest has to vary, since the last check of this test wants two
  // conversions to give different ids.
  EXPECT_EQ(frame.frameId & 0xF, 15);
  EXPECT_EQ(frame.frameType, marl::video::FrameType::Memory);
  ASSERT_EQ(frame.planes.size(), 2u);
  EXPECT_EQ(frame.planes[1], (marl::video::VideoPlane{Address(pixels + 16), 8, 4}));
  ASSERT_EQ(frame.faceInfos.size(), 2u);
  EXPECT_EQ(frame.faceInfos[0].nameplate.name, "Ada");
  EXPECT_EQ(frame.residuals.residualsPlaneArryNum, 1);
  ASSERT_EQ(frame.residuals.residualsInfoArry.size(), 1u);
  // The members change places on the way: the engine entry is id, address, length, and the frame's
  // entry is id, length, address. The mask below is reordered in a similar way, with address and
  // length moved ahead of the dimensions.
  EXPECT_EQ(frame.residuals.residualsInfoArry[0], (marl::video::ResidualInfo{7, 24, Address(pixels)}));
  EXPECT_EQ(frame.productId, 12);
  EXPECT_EQ(frame.flags, 5);
  EXPECT_EQ(frame.renderRect, (marl::video::ScreenRect{0, 0, 4, 4}));
  EXPECT_EQ(frame.mask, (marl::video::MaskInfo{true, Address(maskBytes), 4, 2, 2, 2}));
  EXPECT_EQ(frame.colorAspects, marl::video::ColorAspects{});  // only hardware frames take them

  // Turns the same frame into a hardware surface. The planes stay in the description on purpose:
  // the converter has to leave them out and carry the surface address instead, and now it also
  // takes the colour aspects.
  d->bufferType = zrtc::kBufferTypeHardwareSurface;
  d->hardwareBuffer = pixels;
  d->mask = {};
  d->residualResult = -1;
  VideoFrame hardware;
  ConvertEngineVideoFrame(hardware, engine);
  EXPECT_EQ(hardware.frameType, marl::video::FrameType::HardwareBuffer);
  EXPECT_EQ(hardware.hardwareBuffer, Address(pixels));
  EXPECT_TRUE(hardware.planes.empty());
  EXPECT_EQ(static_cast<int>(hardware.colorAspects.transfer), 1);
  EXPECT_EQ(hardware.mask, marl::video::MaskInfo{});
  EXPECT_TRUE(hardware.residuals.residualsInfoArry.empty());
  EXPECT_NE(hardware.frameId, frame.frameId);
}

// An engine's received-stream and cursor objects answering their query number
// (plus a base).
class RecvStream final : public zrtc::IRecvStreamData {
 public:
  // These two are translated by the converter, so the test sets them. The other answers are stored
  // as they come.
  int32_t kind = 5, flag = 2;
  // Two bytes give GetData and GetData2 different addresses. The reported lengths 106 and 108 are
  // far larger than this array, so a converter may store the pointers but must not read through
  // them.
  uint8_t bytes[2] = {1, 2};
  int32_t GetKind() const override { return kind; }
  int32_t GetFlag() const override { return flag; }
  int32_t GetValue2() const override { return 102; }
  int32_t GetValue3() const override { return 103; }
  int16_t GetParam1() const override { return 104; }
  int16_t GetParam2() const override { return 105; }
  int32_t GetDataLength() const override { return 106; }
  const uint8_t* GetData() const override { return bytes; }
  int32_t GetData2Length() const override { return 108; }
  const uint8_t* GetData2() const override { return bytes + 1; }
};

class RecvCursor final : public zrtc::IRecvCursorInfo {
 public:
  // The format is the one answer that is translated. The image is a single byte although its
  // reported length is 208, so here too the address may be kept but not followed.
  int32_t format = 3;
  uint8_t image[1] = {0};
  int32_t GetFormat() const override { return format; }
  int16_t GetLeft() const override { return 201; }
  int16_t GetRight() const override { return 202; }
  int16_t GetTop() const override { return 203; }
  int16_t GetBottom() const override { return 204; }
  int16_t GetMonitorWidth() const override { return 205; }
  int16_t GetMonitorHeight() const override { return 206; }
  const uint8_t* GetImage() const override { return image; }
  int32_t GetImageLength() const override { return 208; }
  int32_t Reserved9() const override { return 209; }
  bool IsVisible() const override { return true; }
};

TEST(ConvertRecData, QueriesLandInTheirFields) {
  const struct {
    int32_t kind;
    int32_t flag;
    int32_t expectedKind;
    int32_t expectedFlag;
  } streams[] = {{5, 1, 2, 0}, {5, 2, 2, 1}, {4, 3, 1, 0}};
  // Kind 5 becomes 2 and kind 4 becomes 1; flag 2 becomes 1, while 1 and 3 become 0. In the
  // expected record 103 stands before 102, because the third query fills the earlier field.
  for (const auto& s : streams) {
    RecvStream stream;
    stream.kind = s.kind;
    stream.flag = s.flag;
    marl::video::RecVideoData data;
    ConvertRecVideoData(data, 42, stream);
    EXPECT_EQ(data, (marl::video::RecVideoData{42, s.expectedKind, s.expectedFlag, 103, 102, 104, 105,
                                               Address(stream.bytes), 106, Address(stream.bytes + 1), 108}));
  }
  // Adds 30 to a known format, so 3 becomes 33, and treats 4 and -1 like format 0, which gives 30.
  for (const auto& [format, expected] : std::vector<std::pair<int32_t, int32_t>>{{0, 30}, {3, 33}, {4, 30}, {-1, 30}}) {
    RecvCursor cursor;
    cursor.format = format;
    marl::video::RecCursorData data;
    ConvertRecCursorData(data, 7, cursor);
    EXPECT_EQ(data, (marl::video::RecCursorData{7, true, expected, 201, 202, 203, 204, 205, 206, Address(cursor.image),
                                                208}));
  }
}

// Callers compiled against these interfaces reach a method by its position in the virtual table,
// so the declaration order is part of the contract. Inserting or moving a virtual method shifts
// the slots behind it and fails here.
TEST(ZrtcVideoFrameWrapper, SlotsAndReferences) {
  const struct {
    std::ptrdiff_t slot;
    std::ptrdiff_t expected;
  } slots[] = {
      {Slot(&zrtc::IVideoFrame::GetBufferType), 0},     {Slot(&zrtc::IVideoFrame::GetPixelFormat), 1},
      {Slot(&zrtc::IVideoFrame::GetWidth), 2},          {Slot(&zrtc::IVideoFrame::GetHeight), 3},
      {Slot(&zrtc::IVideoFrame::GetPlaneCount), 4},     {Slot(&zrtc::IVideoFrame::GetPlaneLength), 5},
      {Slot(&zrtc::IVideoFrame::GetPlaneStride), 6},    {Slot(&zrtc::IVideoFrame::GetPlaneData), 7},
      {Slot(&zrtc::IVideoFrame::GetHardwareBuffer), 11}, {Slot(&zrtc::IVideoFrame::GetColorAspects), 14},
      {Slot(&zrtc::IVideoFrame::GetLocalRois), 15},     {Slot(&zrtc::IVideoFrame::GetBackgroundMask), 16},
      {Slot(&zrtc::IVideoFrame::GetResiduals), 17},     {Slot(&zrtc::IVideoFrame::GetDeviceInfo), 18},
      {Slot(&zrtc::IVideoFrame::Clone), 19},            {Slot(&zrtc::IVideoFrame::Release), 20},
      {Slot(&zrtc::IVideoFrame::Reserved21), 21},       {Slot(&zrtc::IVideoFrame::GetFlags), 22},
      {Slot(&zrtc::ICursorFrame::GetFormat), 0},        {Slot(&zrtc::ICursorFrame::GetData), 7},
      {Slot(&zrtc::ICursorFrame::IsVisible), 10},       {Slot(&zrtc::ICursorFrame::GetHotSpotY), 13},
  };
  for (const auto& s : slots) EXPECT_EQ(s.slot, s.expected);

  auto pool = std::make_shared<VideoFrameMemoryPool>();
  auto manager = std::make_shared<FrameManager>(pool);
  auto frame = manager->AllocVideoFrame(64, 32, PixelFormat::I420);
  ASSERT_TRUE(frame);
  frame->faceInfos.push_back({5, {1, 2, 11, 22}, {}});
  frame->faceInfos.push_back({6, {3, 4, 13, 24}, {"Ada", "ada@x", "R&D", "hi \"there\"", "s2"}});
  frame->flags = 9;
  frame->productId = 3;
  frame->mirror = true;
  {
    ZrtcVideoFrameWrapper wrapper(*frame, manager);
    EXPECT_EQ(wrapper.GetBufferType(), 1000);
    EXPECT_EQ(wrapper.GetPixelFormat(), 0);
    EXPECT_EQ(wrapper.GetPlaneCount(), 3);
    EXPECT_EQ(wrapper.GetPlaneLength(1), 32 * 16);
    EXPECT_EQ(wrapper.GetPlaneStride(0), 64);
    // An index past the last plane or below zero is answered with null or 0 and does not reach the
    // plane vector.
    EXPECT_EQ(wrapper.GetPlaneData(3), nullptr);
    EXPECT_EQ(wrapper.GetPlaneLength(-1), 0);
    EXPECT_EQ(wrapper.GetHardwareBuffer(), nullptr);
    EXPECT_EQ(wrapper.GetFlags(), 9);
    EXPECT_EQ(wrapper.Reserved21(), -1);
    zrtc::ResidualList residuals;
    EXPECT_EQ(wrapper.GetResiduals(residuals), -1);
    zrtc::LocalRoi* rois = nullptr;
    int32_t count = 0;
    // Starts at 1 so that the 0 expected below proves the wrapper wrote to it.
    uint8_t flag = 1;
    wrapper.GetLocalRois(&rois, &count, &flag);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(rois[0].x, 1);
    // The reverse of ConvertEngineFaceInfo: the corners 1, 2, 11, 22 become a size again, 11 - 1 =
    // 10 by 22 - 2 = 20.
    EXPECT_EQ(rois[0].width, 10);
    EXPECT_EQ(rois[0].height, 20);
    EXPECT_EQ(rois[0].identify, 5);
    // A face without a nameplate carries no text; one with a nameplate its
    // JSON text, NUL-terminated, as the engine reads it.
    EXPECT_EQ(rois[0].nameplate, nullptr);
    EXPECT_EQ(rois[0].nameplate_length, 0);
    EXPECT_EQ(rois[1].identify, 6);
    ASSERT_NE(rois[1].nameplate, nullptr);
    EXPECT_EQ(rois[1].nameplate_length, static_cast<int32_t>(std::strlen(rois[1].nameplate)));
    const auto nameplate = nlohmann::json::parse(rois[1].nameplate);
    EXPECT_EQ(nameplate, (nlohmann::json{{"subjectName", "Ada"},
                                         {"groupName", "R&D"},
                                         {"subjectAccount", "ada@x"},
                                         {"subjectIntroduction", "hi \"there\""},
                                         {"subjectId", "s2"}}));
    zrtc::BackgroundMask mask;
    wrapper.GetBackgroundMask(mask);
    EXPECT_EQ(mask.dataLen, 921600);
    EXPECT_EQ(mask.width, 64);
    zrtc::FrameDeviceInfo device;
    wrapper.GetDeviceInfo(device);
    EXPECT_EQ(device.productId, 3);
    EXPECT_TRUE(device.mirror);

    // A clone is one more counted reference to the same frame id, so the count goes from 1 to 2.
    // Whoever asked for it has to call Release, which brings the count back to 1 here.
    zrtc::IVideoFrame* clone = wrapper.Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(manager->ReferenceCount(frame->frameId), 2);
    EXPECT_EQ(clone->GetWidth(), 64);
    clone->Release();
    EXPECT_EQ(manager->ReferenceCount(frame->frameId), 1);
  }
  VideoFrame hardware;
  hardware.frameType = marl::video::FrameType::HardwareBuffer;
  hardware.hardwareBuffer = 0x1000;
  // A plane is added on purpose: for a hardware frame the wrapper must report no planes, whatever
  // the vector holds. The addresses are made up and are compared, not read.
  hardware.planes.push_back({0x2000, 10, 10});
  ZrtcVideoFrameWrapper onHardware(hardware, manager);
  EXPECT_EQ(onHardware.GetBufferType(), 2004);
  EXPECT_EQ(onHardware.GetPlaneCount(), 0);
  EXPECT_EQ(onHardware.GetPlaneData(0), nullptr);
  EXPECT_EQ(onHardware.GetHardwareBuffer(), reinterpret_cast<void*>(0x1000));

  VideoFrame packed;
  packed.format = PixelFormat::Rgb32;
  packed.frameId = NextMemoryHandle(15);
  manager->AcquireFrame(packed.frameId, 3);
  ZrtcVideoFrameWrapper onPacked(packed, manager);
  // Clone gives null for this packed frame, so callers have to check the result. The count stays
  // at 1, which shows that the failed attempt left no reference behind.
  EXPECT_EQ(onPacked.Clone(), nullptr);
  EXPECT_EQ(manager->ReferenceCount(packed.frameId), 1);
  manager->ReleaseFrame(packed.frameId, 3);
}

TEST(CursorAdapters, SlotMappings) {
  marl::video::CursorFrame cursor;
  cursor.format = PixelFormat::Nv12;
  cursor.left = 1;
  cursor.right = 2;
  cursor.top = 3;
  cursor.bottom = 4;
  cursor.monitorWidth = 5;
  cursor.monitorHeight = 6;
  cursor.data = {0x4000, 7};
  cursor.visible = true;
  cursor.hotSpotX = 8;
  cursor.hotSpotY = 9;
  ZrtcCursorFrameWapper adapter(cursor);
  const zrtc::ICursorFrame& engine = adapter;
  // Nv12 has the value 1, and PixelFormatToEngineCursor turns format 1 into code 3, as the table
  // test shows.
  EXPECT_EQ(engine.GetFormat(), 3);
  EXPECT_EQ((std::vector<int32_t>{engine.GetLeft(), engine.GetRight(), engine.GetTop(), engine.GetBottom(),
                                  engine.GetMonitorWidth(), engine.GetMonitorHeight(), engine.GetDataSize(),
                                  engine.Reserved9(), engine.GetHotSpotX(), engine.GetHotSpotY()}),
            (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 0, 8, 9}));
  EXPECT_EQ(engine.GetData(), reinterpret_cast<const uint8_t*>(0x4000));
  EXPECT_TRUE(engine.IsVisible());
  EXPECT_FALSE(engine.IsShapeChanged());

  DeliveredCursor captured;
  captured.format = 2;
  // This adapter keeps the pointer and asks the captured cursor again on each call: changing its
  // format to 7 below is seen at once and is reported as 0. The captured cursor therefore has to
  // outlive the adapter.
  CaptureCursorFrameWapper fromCapture(&captured);
  const zrtc::ICursorFrame& viaCapture = fromCapture;
  EXPECT_EQ((std::vector<int32_t>{viaCapture.GetFormat(), viaCapture.GetLeft(), viaCapture.GetRight(),
                                  viaCapture.GetTop(), viaCapture.GetBottom(), viaCapture.GetMonitorWidth(),
                                  viaCapture.GetMonitorHeight(), viaCapture.GetDataSize(), viaCapture.Reserved9(),
                                  viaCapture.GetHotSpotX(), viaCapture.GetHotSpotY()}),
            (std::vector<int32_t>{2, 1, 2, 3, 4, 1920, 1080, 16, 13, 5, 6}));
  EXPECT_EQ(viaCapture.GetData(), captured.image.data());
  captured.format = 7;
  EXPECT_EQ(viaCapture.GetFormat(), 0);
  // A null cursor is allowed and reads as zeros, null data and invisible.
  CaptureCursorFrameWapper none(nullptr);
  EXPECT_EQ(none.GetLeft() + none.GetFormat() + none.GetDataSize() + none.GetHotSpotY(), 0);
  EXPECT_EQ(none.GetData(), nullptr);
  EXPECT_FALSE(none.IsVisible());
}

TEST(FrameUtils, SizesAndBoundedCopies) {
  EXPECT_EQ(GetImageSize(PixelFormat::I420, 641, 361), 641u * 361 + 2u * 321 * 181);
  EXPECT_EQ(GetImageSize(PixelFormat::Rgb32, 10, 10), 400u);
  // Nv12 gets size 0 from this function, so a caller must not take the result as a buffer length
  // without looking at it.
  EXPECT_EQ(GetImageSize(PixelFormat::Nv12, 10, 10), 0u);
  EXPECT_EQ(GetPlaneNum(PixelFormat::I420), 3);
  EXPECT_EQ(GetFormatPlaneStride(PixelFormat::I420, 641, 2), 321);
  VideoFrame frame;
  frame.width = 4;
  frame.height = 2;
  EXPECT_EQ(GetRotatedSize(frame, 1), std::make_pair(2, 4));
  EXPECT_EQ(GetRotatedSize(frame, 2), std::make_pair(4, 2));

  auto pool = std::make_shared<VideoFrameMemoryPool>();
  auto manager = std::make_shared<FrameManager>(pool);
  auto large = manager->AllocVideoFrame(64, 64, PixelFormat::I420);
  auto small = manager->AllocVideoFrame(32, 32, PixelFormat::I420);
  ASSERT_TRUE(large && small);
  std::memset(Bytes(large->planes[0].data), 7, static_cast<std::size_t>(large->planes[0].len));
  auto* roi = reinterpret_cast<RoiHolder*>(static_cast<intptr_t>(large->userDatas.roiDatas));
  // Forces a count far above the capacity, so that the copy has to be limited by the target's
  // capacity of 10 and not by what the source claims.
  roi->result->count = 1000;  // more than any capacity
  // Copies the description, not the pixels: `copy` still points into the planes of `small`, which
  // is why the pixel check looks at `small`.
  auto copy = *small;
  CopyVideoFrameData(copy, *large);  // the small planes cannot take the large ones
  EXPECT_EQ(Bytes(small->planes[0].data)[0], 0);
  EXPECT_EQ(copy.planes[0].len, 32 * 32);
  auto* copiedRoi = reinterpret_cast<RoiHolder*>(static_cast<intptr_t>(copy.userDatas.roiDatas));
  EXPECT_EQ(copiedRoi->result->count, 10);
  EXPECT_EQ(copiedRoi->result->capacity, 10);
  // The fitting direction: 32 × 32 = 1024 luma bytes go into a plane of 4096. The target's
  // description then takes on the smaller size and plane length, although the block behind it is
  // larger.
  auto back = *large;
  std::memset(Bytes(small->planes[0].data), 9, static_cast<std::size_t>(small->planes[0].len));
  CopyVideoFrameData(back, *small);
  EXPECT_EQ(Bytes(large->planes[0].data)[0], 9);
  EXPECT_EQ(back.planes[0].len, 32 * 32);
  EXPECT_EQ(back.width, 32);

  VideoFrame heap;
  // These planes do not come from the pool and are released with FreeFramePlanes. For 5 × 3 each
  // chroma plane is 3 × 2 = 6 bytes.
  AllocI420Planes(heap, 5, 3);
  ASSERT_EQ(heap.planes.size(), 3u);
  EXPECT_EQ(heap.planes[1].len, 3 * 2);
  VideoFrame rotated;
  // Rotation 1 swaps the sides, so a 5 × 3 source needs a 3 × 5 target prepared beforehand. The
  // function checks the target's size and does not reallocate it.
  AllocI420Planes(rotated, 3, 5);
  EXPECT_TRUE(RotateI420Frame(heap, rotated, 1));
  EXPECT_FALSE(RotateI420Frame(heap, rotated, 2));  // 180 keeps the size
  VideoFrame scaled;
  AllocI420Planes(scaled, 10, 6);
  EXPECT_TRUE(ScaleI420Frame(heap, scaled));
  VideoFrame none;
  // A zero side allocates nothing and leaves the plane list empty, so this frame needs no release
  // below.
  AllocI420Planes(none, 0, 3);
  EXPECT_TRUE(none.planes.empty());
  FreeFramePlanes(heap);
  FreeFramePlanes(rotated);
  FreeFramePlanes(scaled);
}

// ConvertFrameToI420 against ffmpeg converting the same bytes (BT.601, limited
// range), every sample within 2.
class Ffmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/ffmpeg", X_OK) != 0) BEAMORA_FIXTURE_UNAVAILABLE("/usr/bin/ffmpeg is not installed");
    // The process id keeps test processes running at the same time out of each other's files.
    m_dir = fs::temp_directory_path() / ("marlvideo_ffmpeg_" + std::to_string(getpid()));
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::vector<uint8_t> Convert(const std::vector<uint8_t>& input, const char* pixFmt, int w, int h) {
    const auto in = m_dir / "in.raw";
    const auto out = m_dir / "out.yuv";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before ffmpeg opens it.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(input.data()),
                                             static_cast<std::streamsize>(input.size()));
    // Raw video has no header, so the pixel format and size before -i describe the input, and
    // those after it the output. -y overwrites the file of the previous case, and -nostdin keeps
    // ffmpeg away from the test's own input.
    const std::string command = "/usr/bin/ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt " + std::string(pixFmt) +
                                " -s " + std::to_string(w) + "x" + std::to_string(h) + " -i " + in.string() +
                                " -sws_flags area+accurate_rnd -f rawvideo -pix_fmt yuv420p " + out.string();
    // A failed run gives an empty vector, which the caller's size check reports.
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream file(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
  }

  fs::path m_dir;
};

TEST_F(Ffmpeg, ConvertFrameToI420MatchesFfmpeg) {
  constexpr int w = 64;
  constexpr int h = 48;
  // Gives a gradient that wraps at 170, so samples stay between 40 and 209. For example x = 10, y
  // = 5, k = 0 gives 40 + 35 = 75. The parameter k shifts the pattern by 37 to make the channels
  // differ.
  const auto at = [](int x, int y, int k) { return static_cast<uint8_t>(40 + (x * 2 + y * 3 + k * 37) % 170); };
  std::vector<uint8_t> bgra(w * h * 4);
  std::vector<uint8_t> nv12(w * h * 3 / 2);
  std::vector<uint8_t> yuy2(w * h * 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < 3; ++k) bgra[(y * w + x) * 4 + k] = at(x, y, k);
      bgra[(y * w + x) * 4 + 3] = 255;
      nv12[y * w + x] = at(x, y, 0);
      yuy2[(y * w + x) * 2] = at(x, y, 1);
      // In YUYV the second byte of a pixel is U at even x and V at odd x, and both belong to the
      // pair. Rounding x down to even gives the pair one position: 6 and 7 both use 6.
      yuy2[(y * w + x) * 2 + 1] = at(x / 2 * 2, y, x % 2 == 0 ? 2 : 3);
    }
  }
  // The chroma half has h / 2 rows of w bytes with U and V alternating, so i = 64 is the first
  // byte of its second row.
  for (int i = 0; i < w * h / 2; ++i) nv12[w * h + i] = at(i % w, i / w, 4);
  const struct {
    const char* name;
    PixelFormat format;
    const std::vector<uint8_t>* bytes;
    std::vector<marl::video::VideoPlane> planes;
  } cases[] = {
      {"bgra", PixelFormat::Rgb32, &bgra, {{Address(bgra.data()), w * h * 4, w * 4}}},
      {"nv12", PixelFormat::Nv12, &nv12, {{Address(nv12.data()), w * h, w}, {Address(nv12.data() + w * h), w * h / 2, w}}},
      {"yuyv422", PixelFormat::Yuy2, &yuy2, {{Address(yuy2.data()), w * h * 2, w * 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reference = Convert(*c.bytes, c.name, w, h);
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(w * h * 3 / 2));
    VideoFrame source;
    source.format = c.format;
    source.width = w;
    source.height = h;
    source.planes = c.planes;
    VideoFrame converted;
    AllocI420Planes(converted, w, h);
    ASSERT_TRUE(ConvertFrameToI420(source, converted));
    std::vector<uint8_t> ours;
    // Joins the planes in the order Y, U, V by their lengths, the layout of ffmpeg's yuv420p
    // output: 64 × 48 × 3 / 2 = 4608 bytes, comparable index by index.
    for (const auto& plane : converted.planes) ours.insert(ours.end(), Bytes(plane.data), Bytes(plane.data) + plane.len);
    FreeFramePlanes(converted);
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - reference[i]));
    EXPECT_LE(worst, 2);
  }
  // A compressed format is refused with false. The target still owns its planes afterwards and has
  // to be released.
  VideoFrame unsupported;
  unsupported.format = PixelFormat::Mjpeg;
  unsupported.width = w;
  unsupported.height = h;
  unsupported.planes = {{Address(bgra.data()), 10, 10}};
  VideoFrame target;
  AllocI420Planes(target, w, h);
  EXPECT_FALSE(ConvertFrameToI420(unsupported, target));
  FreeFramePlanes(target);
}

}  // namespace
