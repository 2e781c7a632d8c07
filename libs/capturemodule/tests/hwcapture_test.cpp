/*
 * Tests the frame handling from its lookup tables up to the software scaler. The table tests fix
 * the colour matrices, plane regions and box filter limits that the scaler tests then check in
 * pixels, against the matrix itself, libyuv or ffmpeg. Between them, a fixture with a running work
 * thread serves the tests of the task queue, the timer and the frame rate controller, which use
 * Send as a barrier behind queued work. A scaler takes its rectangle, layout and data spaces first
 * and applies them in Process.
 */
#include <gtest/gtest.h>

#include <libyuv/convert_from_argb.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "beamora/testing/command.h"
#include "beamora/testing/ffmpeg_rtp.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "zxcapture/hwcapture/frame_rate_controller.h"
#include "zxcapture/hwcapture/hw_scalar.h"
#include "zxcapture/hwcapture/hw_types.h"
#include "zxcapture/hwcapture/scaler_tables.h"
#include "zxcapture/hwcapture/work_handler.h"

namespace zrtc::zxcapture::hwcapture {
namespace {

namespace os = beamora::os;

// Matrices are stored by columns: element 4 * column + row. The first three columns hold the
// factors of the three input components, and elements 12 to 14 hold the offsets added to the
// results.
void ExpectMatrix(const Matrix4& m, const std::array<float, 16>& want, float tolerance = 1e-5f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], want[i], tolerance) << "element " << i;
}

TEST(ScalerTablesTest, FormatTables) {
  // The answer can be empty. That differs from the 0 of BGRA below, which is a valid class.
  // Single-plane 8-bit buffers have no class, so the scaler can write them but not read them.
  EXPECT_FALSE(InputClassOf(os::kPixelL008));
  EXPECT_EQ(InputClassOf(os::kPixel420f), 1);
  EXPECT_EQ(InputClassOf(os::kPixelYU24), 4);
  EXPECT_EQ(InputClassOf(os::kPixelBGRA), 0);
  EXPECT_EQ(PassesOf(kFormatBA24), nullptr);
  ASSERT_NE(PassesOf(os::kPixel420v), nullptr);
  EXPECT_EQ(PassesOf(os::kPixel420v)->size(), 2u);
  // The number of passes must equal the number of regions that ComputeRegions gives. The three
  // here fit the planar layouts YU12 and YU24, which split the one plane into three regions.
  EXPECT_EQ(PassesOf(os::kPixelL008)->size(), 3u);
  EXPECT_EQ(MetalPlaneFormat(os::kPixel420v, 1), 30);
  // A 420v buffer has planes 0 and 1 only; an index past them gives 0.
  EXPECT_EQ(MetalPlaneFormat(os::kPixel420v, 2), 0);
  EXPECT_EQ(MetalPlaneFormat(os::kPixelBGRA, 0), 80);
  EXPECT_EQ(MetalPlaneFormat(os::kPixelRGBA, 0), 70);
}

TEST(ScalerTablesTest, ColorMatrices) {
  ExpectMatrix(ColorMatrixOf(os::kPixelBGRA, 1, 1), Identity());
  const Matrix4 m = ColorMatrixOf(os::kPixel420v, 0, 0);
  // Column 0 carries luma into R, G and B alike. In video range luma spans 16 to 235, so the
  // factor is 255 / 219 = 1.1643835.
  EXPECT_NEAR(m[0], 1.1643835f, 1e-6);
  EXPECT_NEAR(m[1], 1.1643835f, 1e-6);
  EXPECT_NEAR(m[2], 1.1643835f, 1e-6);
  EXPECT_EQ(m[3], 0.0f);
  // The offsets undo the bias of luma and chroma. For red that is -(16 / 255) * 1.16438 for luma
  // and -(128 / 255) * 1.59603 for Cr, together -0.8742.
  EXPECT_NEAR(m[12], -0.874202f, 1e-5);
  EXPECT_NEAR(m[13], 0.531672f, 1e-5);
  EXPECT_NEAR(m[14], -1.085631f, 1e-5);
  EXPECT_EQ(m[15], 1.0f);
  // The range comes from the argument, not the format letter.
  ExpectMatrix(ColorMatrixOf(os::kPixel420f, 0, 0), m);
  // Standard 2 with range 2, and standard 0 with range 3, give the same matrix as 0 and 0.
  ExpectMatrix(ColorMatrixOf(os::kPixel420v, 2, 2), m);
  ExpectMatrix(ColorMatrixOf(os::kPixel420v, 0, 3), m);
  const Matrix4 bt2020full = ColorMatrixOf(os::kPixel420v, 6, 1);
  EXPECT_NEAR(bt2020full[8], 1.4746f, 1e-6);   // a, Cr to R
  EXPECT_NEAR(bt2020full[6], 1.8814f, 1e-6);   // d, Cb to B
  EXPECT_NEAR(bt2020full[0], 1.0f, 1e-6);
  // RGB to YCbCr is the inverse; RGB to RGB the identity.
  const Matrix4 toYuv = CombinedColorMatrix(os::kPixelBGRA, 0, 0, os::kPixel420v, 0, 0);
  ExpectMatrix(Multiply(m, toYuv), Identity(), 1e-5f);
  ExpectMatrix(CombinedColorMatrix(os::kPixelBGRA, 0, 0, os::kPixelRGBA, 0, 0), Identity());
  // White in BT.709 video range: Y 235/255, chroma 128/255.
  const Matrix4 to709 = CombinedColorMatrix(os::kPixelBGRA, 0, 0, os::kPixel420v, 1, 0);
  // For white, R = G = B = 1, so the three factors of a row and its offset simply add up. Elements
  // 0, 4, 8 and 12 form the row of Y, and 1, 5, 9 and 13 the row of Cb.
  EXPECT_NEAR(to709[0] + to709[4] + to709[8] + to709[12], 235.0f / 255, 1e-4);
  EXPECT_NEAR(to709[1] + to709[5] + to709[9] + to709[13], 128.0f / 255, 1e-3);
}

TEST(ScalerTablesTest, Orientation) {
  // Read by columns, this turns the point (1, 0) into (0, 1) and (0, 1) into (-1, 0), a quarter
  // turn.
  ExpectMatrix(OrientationTransform(90, true), {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  // With false, y is negated after the turn, not before it: (1, 0) now ends at (0, -1), while (0,
  // 1) still ends at (-1, 0).
  ExpectMatrix(OrientationTransform(90, false), {0, -1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  ExpectMatrix(OrientationTransform(0, false), {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
}

TEST(ScalerTablesTest, Regions) {
  struct Case {
    uint32_t format;
    uint64_t w, h;
    uint32_t layout;
    std::vector<Region> regions;
  };
  // A type with planes of its own gets regions that start at 0, 0 in each plane. In a single 8-bit
  // plane the regions are stacked instead: YU12 puts both chroma parts side by side under the 720
  // luma rows, 1080 rows in all, and YU24 puts three full pictures one below the other, 2160 rows.
  // BA24 gives one region however tall the plane is.
  const Case cases[] = {
      {os::kPixel420v, 1280, 720, kFormatUNKN, {{0, 0, 1280, 720, 0, 1}, {0, 0, 640, 360, 0, 1}}},
      {os::kPixelL008, 1280, 1080, kFormatYU12,
       {{0, 0, 1280, 720, 0, 1}, {0, 720, 640, 360, 0, 1}, {640, 720, 640, 360, 0, 1}}},
      {os::kPixelL008, 1280, 2160, kFormatYU24,
       {{0, 0, 1280, 720, 0, 1}, {0, 720, 1280, 720, 0, 1}, {0, 1440, 1280, 720, 0, 1}}},
      {os::kPixelL008, 1280, 1080, kFormatBA24, {{0, 0, 1280, 720, 0, 1}}},
      {os::kPixelBGRA, 1280, 720, kFormatUNKN, {{0, 0, 1280, 720, 0, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ComputeRegions(0, 0, 1280, 720, c.w, c.h, c.format, c.layout), c.regions);
}

TEST(ScalerTablesTest, BoxFilter) {
  // The source is 4.8 times the region on both axes, 1920 / 400 and 1080 / 225, so both get the
  // same taps and scale.
  const auto p = BoxFilterParams(Region{0, 0, 400, 225, 0, 1}, 1920, 1080);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->tapsX, 3u);
  EXPECT_EQ(p->tapsY, 3u);
  EXPECT_NEAR(p->scaleX, 1.25f, 1e-5);
  EXPECT_NEAR(p->scaleY, 1.25f, 1e-5);
  // Here the ratios are 1.92 and 1.8. Neither exceeds 2, so there is no filter to describe and the
  // result is empty.
  EXPECT_FALSE(BoxFilterParams(Region{0, 0, 1000, 600, 0, 1}, 1920, 1080));
}

TEST(PixelFormatRegistryTest, PlaneLayouts) {
  const auto* yu12 = FindPlaneLayout(kFormatYU12);
  ASSERT_NE(yu12, nullptr);
  ASSERT_EQ(yu12->size(), 3u);
  EXPECT_EQ((*yu12)[1].horizontalSubsampling, 2u);
  EXPECT_EQ((*yu12)[2].verticalSubsampling, 2u);
  const auto* nv21 = FindPlaneLayout(kFormatNV21);
  ASSERT_EQ(nv21->size(), 2u);
  EXPECT_EQ((*nv21)[1].planeFormat, MakeFourCC('G', 'R', '8', '8'));
  EXPECT_EQ((*nv21)[1].bytesPerPixel, 2u);
  EXPECT_EQ(FindPlaneLayout(MakeFourCC('D', 'U', '2', '8'))->size(), 5u);
  EXPECT_EQ(FindPlaneLayout(MakeFourCC('A', 'U', '2', '8'))->size(), 5u);
  // RP24 has a single plane, whose own format is a different code, RA24.
  const auto* rp24 = FindPlaneLayout(MakeFourCC('R', 'P', '2', '4'));
  ASSERT_EQ(rp24->size(), 1u);
  EXPECT_EQ((*rp24)[0].planeFormat, kFormatRA24);
  // Codes without an entry give a null pointer, which a caller must check before it reads the
  // size.
  EXPECT_EQ(FindPlaneLayout(kFormatYV12), nullptr);
  EXPECT_EQ(FindPlaneLayout(kFormatUNKN), nullptr);
}

TEST(PixelFormatRegistryTest, RegistrationRunsOnce) {
  // The two calls may overlap, and a third follows after both have ended; the registration must
  // stand whichever thread gets there first.
  std::thread a([] { RegisterYuv444Planar(); });
  std::thread b([] { RegisterYuv444Planar(); });
  a.join();
  b.join();
  RegisterYuv444Planar();
  EXPECT_TRUE(Yuv444PlanarRegistered());
  auto yu24 = os::PixelBuffer::Create(64, 32, os::kPixelYU24);
  ASSERT_TRUE(yu24);
  EXPECT_EQ(yu24->plane_count(), 3);
  // The last chroma plane is as large as the picture, since 4:4:4 does not subsample.
  EXPECT_EQ(yu24->plane(2).width, 64);
  EXPECT_EQ(yu24->plane(2).height, 32);
}

TEST(GraphicBufferTest, WrapPixelbuffer) {
  Frame bgra = WrapPixelbuffer(os::PixelBuffer::Create(16, 8, os::kPixelBGRA), 0, 0);
  EXPECT_EQ(bgra->format, kFormatBA24);
  EXPECT_EQ(bgra->type, 3u);
  EXPECT_EQ(bgra->size, 32u);
  EXPECT_EQ(bgra->dataSpace, 0u);
  // The layout argument says that the one plane holds three pictures of equal height, so the frame
  // reports 1440 / 3 = 480 rows. Without it, as below, the height stays 1440 and the format is
  // unknown.
  EXPECT_EQ(WrapPixelbuffer(os::PixelBuffer::Create(16, 1440, os::kPixelL008), 0, kFormatYU24)->height, 480);
  Frame unknown = WrapPixelbuffer(os::PixelBuffer::Create(16, 1440, os::kPixelL008), 0, 0);
  EXPECT_EQ(unknown->format, kFormatUNKN);
  EXPECT_EQ(unknown->height, 1440);
  auto full = os::PixelBuffer::Create(16, 16, os::kPixel420f);
  full->set_color_standard(1);
  // The value joins two parts: 0x8000000 for the full range of 420f and 0x10000 for colour
  // standard 1. For 420v the range part becomes 0x10000000.
  EXPECT_EQ(WrapPixelbuffer(full, 0, 0)->dataSpace, 0x8010000u);
  auto video = os::PixelBuffer::Create(16, 16, os::kPixel420v);
  video->set_color_standard(1);
  EXPECT_EQ(WrapPixelbuffer(video, 0, 0)->dataSpace, 0x10010000u);
  // A data space given by the caller wins over the one derived from the buffer.
  EXPECT_EQ(WrapPixelbuffer(video, 0x60000, 0)->dataSpace, 0x60000u);
  // The frame keeps its buffer alive.
  std::weak_ptr<os::PixelBuffer> weak = video;
  // The frames wrapped above were temporaries and are gone, so once video is reset, held alone
  // keeps the buffer alive.
  Frame held = WrapPixelbuffer(video, 0, 0);
  video.reset();
  EXPECT_FALSE(weak.expired());
  held.reset();
  Frame other = WrapPixelbuffer(os::PixelBuffer::Create(2, 2, os::kPixelBGRA), 0, 0);
  // Full range is the range bit 0x8000000, which the extended range carries too.
  struct TypeCase {
    uint32_t format;
    DataSpace dataSpace;
    uint32_t type;
  };
  // A data space of 0 has no range bit and selects the video range type. BGRA comes out the same
  // whatever the range, and an unknown format gives 0.
  for (const TypeCase c : {TypeCase{kFormatNV12, kRangeFull, os::kPixel420f},
                           TypeCase{kFormatNV12, kRangeLimited, os::kPixel420v},
                           TypeCase{kFormatNV12, kRangeExtended | kStandardBT709, os::kPixel420f},
                           TypeCase{kFormatNV24, kRangeExtended, os::kPixel444f},
                           TypeCase{kFormatNV24, 0, os::kPixel444v},
                           TypeCase{kFormatYU12, 0, os::kPixely420},
                           TypeCase{kFormatYU12, kRangeExtended, os::kPixelf420},
                           TypeCase{kFormatBA24, kRangeFull, os::kPixelBGRA},
                           TypeCase{kFormatUNKN, 0, 0u}}) {
    EXPECT_EQ(PixelTypeForFormat(c.format, c.dataSpace), c.type) << FormatBytes(c.format) << " " << c.dataSpace;
  }
}

TEST(GraphicBufferTest, PoolBoundsAndClear) {
  int created = 0;
  AutoObjectPool<int> pool([&] { ++created; return std::make_shared<int>(created); }, 5);
  std::vector<std::shared_ptr<int>> held;
  for (int i = 0; i < 5; ++i) held.push_back(pool.Acquire());
  // All five objects are held, so the pool answers null; it neither waits nor grows past its
  // limit.
  EXPECT_EQ(pool.Acquire(), nullptr);
  EXPECT_EQ(created, 5);
  // Dropping the last reference gives the object back to the pool, and the next Acquire hands it
  // out without calling the factory.
  held.pop_back();
  EXPECT_NE(pool.Acquire(), nullptr);
  EXPECT_EQ(created, 5);  // reused
  // Clear forgets the idle object, so the next Acquire has to call the factory again and created
  // goes from 5 to 6.
  pool.Clear();
  EXPECT_NE(pool.Acquire(), nullptr);
  EXPECT_EQ(created, 6);
}

class WorkHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handler_ = std::make_shared<WorkHandler>();
    // The thread's function owns a reference of its own, so the handler outlives Loop even if the
    // fixture lets go first.
    thread_ = std::thread([h = handler_] { h->Loop(); });
  }
  void TearDown() override {
    // Stop must come before join, because Loop runs until it is stopped. One test has already
    // called Stop itself, so a second call has to be harmless.
    handler_->Stop();
    thread_.join();
  }
  std::shared_ptr<WorkHandler> handler_;
  std::thread thread_;
};

TEST_F(WorkHandlerTest, OrderSendAndRevocation) {
  std::vector<int> order;
  std::mutex m;
  auto note = [&](int v) {
    std::lock_guard<std::mutex> lock(m);
    order.push_back(v);
  };
  const auto t = Clock::now() + std::chrono::milliseconds(30);
  // Two tasks due at the same instant must run in the order they were posted, 1 before 2.
  handler_->PostAt(t, [&] { note(1); });
  handler_->PostAt(t, [&] { note(2); });
  handler_->PostAt(Clock::now() + std::chrono::milliseconds(5), [&] { note(0); });
  std::shared_ptr<Task> token = handler_->PostRevocable(std::chrono::milliseconds(10), [&] { note(9); });
  // Releasing the token revokes the task, so 9 must not appear. The token of the next task is kept
  // in a variable for the same reason: dropping it would revoke that task as well.
  token.reset();
  std::shared_ptr<Task> kept = handler_->PostRevocable(std::chrono::milliseconds(10), [&] { note(5); });
  EXPECT_TRUE(handler_->Send([] { return true; }));
  // A revoked task that ran would come before the two due last.
  EXPECT_TRUE(beamora::testing::WaitUntil([&] {
    std::lock_guard<std::mutex> lock(m);
    return order.size() >= 4;
  }));
  EXPECT_TRUE(handler_->Send([&] {
    // On the work thread Send runs inline instead of waiting for itself.
    return handler_->Send([] { return true; });
  }));
  std::lock_guard<std::mutex> lock(m);
  // Sorted by due time: 0 after 5 ms, 5 after 10 ms, then the pair at 30 ms.
  EXPECT_EQ(order, (std::vector<int>{0, 5, 1, 2}));
}

TEST_F(WorkHandlerTest, StopDropsQueuedTasksAndReleasesSenders) {
  std::atomic<bool> ran{false};
  // Due in 5 seconds, so it is still queued when Stop is called and must be dropped with the rest.
  handler_->PostAt(Clock::now() + std::chrono::seconds(5), [&] { ran = true; });
  // The busy task may still run after the test body: it owns what it waits on.
  struct Busy {
    std::mutex mutex;
    std::condition_variable end;
    bool released = false;
    std::atomic<bool> started{false};
  };
  auto busy = std::make_shared<Busy>();
  handler_->Post([busy] {
    busy->started = true;
    std::unique_lock<std::mutex> lock(busy->mutex);
    // The wait ends by itself after 50 ms, so the work thread is freed even if the test stops
    // before it sets released.
    busy->end.wait_for(lock, std::chrono::milliseconds(50), [&] { return busy->released; });
  });
  // Makes sure that the busy task already holds the work thread; otherwise the sender's task could
  // run at once and answer true.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return busy->started.load(); }));
  // Sent while the busy task runs: queued behind it (or after Stop), dropped
  // by Stop, so it answers false.
  std::thread sender([&] { EXPECT_FALSE(handler_->Send([] { return true; })); });
  handler_->Stop();
  // Returns only if Stop has released the waiting sender; a sender left waiting would hang the
  // test here.
  sender.join();
  {
    std::lock_guard<std::mutex> lock(busy->mutex);
    busy->released = true;
  }
  busy->end.notify_all();
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(handler_->Send([] { return true; }));
}

TEST_F(WorkHandlerTest, TimerTicksAtAFixedRateAndStopsWhenReleased) {
  std::atomic<int> ticks{0};
  auto timer = TimerHandler::Create([&] { ++ticks; });
  // Read before Start, so the measured time is never shorter than the time the timer has run, and
  // the bound below stays fair.
  const auto started = std::chrono::steady_clock::now();
  timer->Start(handler_, std::chrono::milliseconds(10));
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return ticks.load() >= 3; }));
  const int seen = ticks.load();
  // A fixed rate: no more ticks than periods passed (plus the one in flight).
  EXPECT_LE(seen, (std::chrono::steady_clock::now() - started) / std::chrono::milliseconds(10) + 1);
  timer.reset();
  // Releasing the timer may cross with a tick already on its way, so one more is allowed. A timer
  // still running would add about four in these 40 ms.
  EXPECT_TRUE(beamora::testing::StaysFalse([&] { return ticks.load() > seen + 1; }, std::chrono::milliseconds(40)));
}

TEST_F(WorkHandlerTest, FrameRateControllerMergesAndRepeats) {
  std::atomic<int> calls{0};
  std::atomic<uint32_t> flags{0};
  auto controller = FrameRateController::Create(handler_, [&](const FrameRequest& r) {
    ++calls;
    flags = r.flags;
    return true;
  });
  controller->SetMode(1);
  std::atomic<bool> release{false};
  // Keeps the work thread busy so that the ten requests gather before any of them can be served;
  // they must end in a single call.
  handler_->Post([&] {
    while (!release) std::this_thread::yield();
  });
  for (int i = 0; i < 10; ++i) controller->RequestFrame(FrameRequest{1, 0, 0, 0});
  // Must come before the first Send, which waits behind the spinning task and would otherwise
  // never return.
  release = true;
  EXPECT_TRUE(handler_->Send([] { return true; }));
  // The second Send gives a turn to work that was posted while the first one was queued.
  EXPECT_TRUE(handler_->Send([] { return true; }));
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(flags.load(), 1u);
  calls = 0;
  // The second field asks for repeats: one call for the request and two more make the 3 expected
  // below. Ten rounds of Send leave room for a fourth call to show itself.
  controller->RequestFrame(FrameRequest{1, 2, 0, 0});
  for (int i = 0; i < 10; ++i) handler_->Send([] { return true; });
  EXPECT_EQ(calls.load(), 3);
}

TEST_F(WorkHandlerTest, PacedModeWithZeroTargetDoesNotDivideByZero) {
  std::atomic<int> calls{0};
  auto controller = FrameRateController::Create(handler_, [&](const FrameRequest&) {
    ++calls;
    return false;  // a failing handler leaves it ready
  });
  controller->SetMode(0);
  controller->SetTargetFps(0);
  controller->RequestFrame(FrameRequest{1, 0, 0, 0});
  for (int i = 0; i < 5; ++i) handler_->Send([] { return true; });
  // The request is served once in spite of the target of 0, and the handler's false does not make
  // the controller try again on its own.
  EXPECT_EQ(calls.load(), 1);
}

// Makes a BGRA picture whose colours change from pixel to pixel. Rows are found through
// bytes_per_row, which may be larger than w * 4.
std::shared_ptr<os::PixelBuffer> Gradient(int w, int h) {
  auto b = os::PixelBuffer::Create(w, h, os::kPixelBGRA);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = b->base() + y * b->bytes_per_row() + x * 4;
      // The cast wraps at 256: x = 37 gives 259, stored as 3. The picture therefore has sharp
      // jumps as well as slopes.
      p[0] = static_cast<uint8_t>(x * 7);
      p[1] = static_cast<uint8_t>(y * 5);
      p[2] = static_cast<uint8_t>((x + y) * 3);
      p[3] = 255;
    }
  return b;
}

TEST(SoftScalerTest, Bt601VideoRangeMatchesLibyuv) {
  auto src = Gradient(64, 32);
  auto dst = os::PixelBuffer::Create(64, 32, os::kPixel420v);
  auto scaler = CreateSoftScaler();
  scaler->SetTargetRect(0, 0, 64, 32);
  // Range 2 is treated as video range, as the colour matrix test shows, and that is the range
  // libyuv writes.
  scaler->SetOutputDataSpace(0, 2, 0, 0);
  ASSERT_TRUE(scaler->Process(*src, *dst));
  std::vector<uint8_t> y(64 * 32), uv(64 * 16);
  // libyuv's ARGB is named by word, so its bytes in memory are B, G, R, A, the same order as in
  // the BGRA buffer. Only the luma is compared, row by row because the target's rows may be
  // padded.
  libyuv::ARGBToNV12(src->base(), src->bytes_per_row(), y.data(), 64, uv.data(), 64, 64, 32);
  for (int row = 0; row < 32; ++row)
    EXPECT_EQ(0, std::memcmp(dst->plane(0).data + row * dst->plane(0).bytes_per_row, &y[row * 64], 64));
}

TEST(SoftScalerTest, Bt709FollowsTheCombinedMatrix) {
  auto src = Gradient(32, 16);
  auto dst = os::PixelBuffer::Create(32, 16, os::kPixelYU24);
  auto scaler = CreateSoftScaler();
  scaler->SetOutputDataSpace(1, 0, 0, 0);
  // No target rectangle was set, so the picture fills the whole target; the samples below reach
  // row 15 and column 28.
  ASSERT_TRUE(scaler->Process(*src, *dst));
  const Matrix4 m = CombinedColorMatrix(os::kPixelBGRA, 0, 0, os::kPixelYU24, 1, 0);
  for (int yy = 0; yy < 16; yy += 5)
    for (int xx = 0; xx < 32; xx += 7) {
      const uint8_t* p = src->base() + yy * src->bytes_per_row() + xx * 4;
      const float r = p[2] / 255.0f, g = p[1] / 255.0f, b = p[0] / 255.0f;
      for (int c = 0; c < 3; ++c) {
        // Component c of the result is row c of the matrix: one factor from each colour column
        // plus the offset at 12 + c.
        const float v = m[c] * r + m[4 + c] * g + m[8 + c] * b + m[12 + c];
        const int want = static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
        // One step of tolerance allows for a different rounding of the same value.
        EXPECT_NEAR(dst->plane(c).data[yy * dst->plane(c).bytes_per_row + xx], want, 1) << c;
      }
    }
}

TEST(SoftScalerTest, YCbCrSourcesDecodeByTheInputDataSpaceNotTheirRangeLetter) {
  // Neutral luma 235: white in video range, 235 in full range.
  struct Case {
    uint32_t type;
    int standard, range;
    int want;
  };
  // The range argument alone decides. In video range 235 becomes (235 - 16) * 255 / 219 = 255, in
  // full range it stays 235, and each pair of types shows both results against its own letter or
  // with it.
  for (const Case c : {Case{os::kPixel420f, 0, 0, 255}, Case{os::kPixel420v, 0, 1, 235},
                       Case{os::kPixel420f, 1, 1, 235}, Case{os::kPixel420v, 6, 0, 255},
                       Case{os::kPixelf420, 0, 0, 255}, Case{os::kPixely420, 1, 1, 235}}) {
    auto src = os::PixelBuffer::Create(16, 16, c.type);
    // Chroma of 128 is neutral, so blue, green and red must all equal the decoded luma. The fill
    // includes any padding at the row ends.
    for (int p = 0; p < src->plane_count(); ++p)
      std::memset(src->plane(p).data, p == 0 ? 235 : 128,
                  static_cast<size_t>(src->plane(p).height) * src->plane(p).bytes_per_row);
    auto dst = os::PixelBuffer::Create(16, 16, os::kPixelBGRA);
    auto scaler = CreateSoftScaler();
    scaler->SetInputDataSpace(c.standard, c.range, 0, 0);
    ASSERT_TRUE(scaler->Process(*src, *dst));
    const uint8_t* px = dst->base() + 5 * dst->bytes_per_row() + 5 * 4;
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(px[k], c.want, 1) << FormatBytes(c.type) << " " << c.standard << "/" << c.range << " " << k;
  }
}

// A downscale by more than two on an axis box-filters only with the box
// filter on, and a new setting counts from the next rebuild (a change of
// either buffer's size or type, or of a layout), not from the next call.
// Every eighth column white: the box filter gives each pixel the column
// average 255 / 8; bilinear sampling between two black columns gives black.
TEST(SoftScalerTest, BoxFilterTakesEffectAtTheNextBuild) {
  auto src = os::PixelBuffer::Create(128, 16, os::kPixelBGRA);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 128; ++x)
      std::memset(src->base() + y * src->bytes_per_row() + x * 4, x % 8 == 0 ? 255 : 0, 4);
  auto small = os::PixelBuffer::Create(16, 2, os::kPixelBGRA);
  auto smaller = os::PixelBuffer::Create(16, 4, os::kPixelBGRA);
  auto scaler = CreateSoftScaler();
  // Scales into the whole of dst and returns the green byte of pixel (5, 1). Its centre falls at
  // source column 5.5 * 8 = 44, between two black columns, so bilinear sampling gives 0 and the
  // box average about 32.
  auto level = [&](os::PixelBuffer& dst) {
    scaler->SetTargetRect(0, 0, dst.width(), dst.height());
    EXPECT_TRUE(scaler->Process(*src, dst));
    return static_cast<int>(dst.base()[dst.bytes_per_row() + 5 * 4 + 1]);
  };
  constexpr int kBox = 32;  // 255 / 8
  EXPECT_LE(level(*small), 4) << "off by default";
  scaler->SetBoxFilter(true);
  EXPECT_LE(level(*small), 4) << "the same geometry keeps what was built";
  EXPECT_NEAR(level(*smaller), kBox, 2) << "a new target size rebuilds with the box filter";
  EXPECT_NEAR(level(*smaller), kBox, 2);
  scaler->SetBoxFilter(false);
  EXPECT_NEAR(level(*smaller), kBox, 2);
  // The filter was switched off two steps earlier but stayed in the built pipeline; the new layout
  // makes that setting count at last.
  scaler->SetTargetLayout(kFormatYU12);  // a layout change rebuilds too
  EXPECT_LE(level(*smaller), 4);
  // On, but the region no smaller than half the source on either axis: no
  // box filter, the region decides.
  scaler->SetBoxFilter(true);
  // 128 / 64 and 16 / 8 are exactly 2, and the filter needs more than that.
  auto wide = os::PixelBuffer::Create(64, 8, os::kPixelBGRA);
  auto avg = [](int a, int b) { return (a + b + 1) / 2; };
  scaler->SetTargetRect(0, 0, 64, 8);
  ASSERT_TRUE(scaler->Process(*src, *wide));
  // Pixel 4 is centred between source columns 8, which is white, and 9, which is black, so it
  // becomes (255 + 0 + 1) / 2 = 128.
  EXPECT_EQ(wide->base()[wide->bytes_per_row() + 4 * 4 + 1], avg(255, 0)) << "a 2:1 pair, either way";
}

// The YCbCr types, written from and read back into BGRA under three data
// spaces, judged against ffmpeg's swscale: what the scaler writes must be
// ffmpeg's yuv444p of the same picture, and ffmpeg's yuv444p stored in the
// type must come back as the picture. The packed types are 'y408' (bytes Cr,
// Cb, Y, A) and 'v408' (bytes Y, Cb, Cr, A). The picture is made of 2x2
// blocks, so that 4:2:0 chroma is exact, and reaches saturated blue.
TEST(SoftScalerTest, YCbCrTypesMatchSwscale) {
  BEAMORA_REQUIRE_FFMPEG();
  constexpr int kW = 64, kH = 32;
  auto src = os::PixelBuffer::Create(kW, kH, os::kPixelBGRA);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = src->base() + y * src->bytes_per_row() + x * 4;
      const int bx = x / 2, by = y / 2;
      // The first two rows of blocks, four pixel rows, are pure blue. Elsewhere no value wraps:
      // the block column reaches 31, which gives 248, and the block row reaches 15, which gives
      // 240.
      p[0] = static_cast<uint8_t>(by < 2 ? 255 : bx * 8);
      p[1] = static_cast<uint8_t>(by < 2 ? 0 : by * 16);
      p[2] = static_cast<uint8_t>(by < 2 ? 0 : 255 - bx * 8);
      p[3] = 255;
    }
  beamora::testing::TempDir dir("soft_scaler_444");
  {
    std::ofstream out(dir.path / "in.bgra", std::ios::binary);
    // Raw video has no padding, so each row is written as exactly 64 * 4 bytes whatever the
    // buffer's row length is.
    for (int y = 0; y < kH; ++y) out.write(reinterpret_cast<const char*>(src->base() + y * src->bytes_per_row()), kW * 4);
  }
  struct Space {
    int standard, range;
    const char* ffmpeg;
  };
  // Y, Cb, Cr of pixel (x, y) in the buffer; and the same stored.
  auto sample = [](const os::PixelBuffer& b, int c, int x, int y) -> uint8_t& {
    // The order is reversed here: Y is at byte 2, Cb at 1 and Cr at 0.
    if (b.type() == os::kPixely408) return b.plane(0).data[y * b.bytes_per_row() + x * 4 + 2 - c];
    if (b.type() == os::kPixelv408) return b.plane(0).data[y * b.bytes_per_row() + x * 4 + c];
    if (b.type() == os::kPixelYU24) return b.plane(c).data[y * b.plane(c).bytes_per_row + x];
    if (b.type() == os::kPixely420)
      return c == 0 ? b.plane(0).data[y * b.plane(0).bytes_per_row + x]
                    : b.plane(c).data[y / 2 * b.plane(c).bytes_per_row + x / 2];
    // Two pixels share a chroma pair. For x = 5, x / 2 * 2 gives 4, so Cb is read at byte 4 and Cr
    // at byte 5 of the half-height row.
    if (b.type() == os::kPixel420v)
      return c == 0 ? b.plane(0).data[y * b.plane(0).bytes_per_row + x]
                    : b.plane(1).data[y / 2 * b.plane(1).bytes_per_row + x / 2 * 2 + c - 1];
    const int p = c == 0 ? 0 : 1;  // 444v: luma, interleaved chroma
    return b.plane(p).data[y * b.plane(p).bytes_per_row + (c == 0 ? x : x * 2 + c - 1)];
  };
  for (const Space space : {Space{0, 0, "bt601:out_range=tv"}, Space{1, 1, "bt709:out_range=pc"},
                            Space{6, 0, "bt2020:out_range=tv"}}) {
    // The same file serves the three data spaces in turn; ffmpeg's -y lets it be overwritten.
    const std::string yuv = (dir.path / "out.yuv").string();
    auto run = beamora::testing::RunCommand(
        {"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "64x32", "-i",
         (dir.path / "in.bgra").string(), "-vf", std::string("scale=out_color_matrix=") + space.ffmpeg, "-sws_flags",
         "accurate_rnd+full_chroma_int+bitexact", "-pix_fmt", "yuv444p", "-f", "rawvideo", yuv});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string reference = beamora::testing::ReadFile(yuv);
    // Three full planes of 64 * 32 bytes, 6144 in all, so component c of pixel (x, y) is at c *
    // 2048 + y * 64 + x.
    ASSERT_EQ(reference.size(), static_cast<size_t>(kW * kH * 3));
    for (uint32_t type : {os::kPixely408, os::kPixelv408, os::kPixelYU24, os::kPixel444v, os::kPixel420v,
                          os::kPixely420}) {
      SCOPED_TRACE(FormatBytes(type) + " " + space.ffmpeg);
      auto scaler = CreateSoftScaler();
      scaler->SetTargetRect(0, 0, kW, kH);
      scaler->SetOutputDataSpace(space.standard, space.range, 0, 0);
      auto dst = os::PixelBuffer::Create(kW, kH, type);
      ASSERT_TRUE(scaler->Process(*src, *dst));
      int worst = 0;
      for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x)
            worst = std::max(worst, std::abs(sample(*dst, c, x, y) -
                                             static_cast<uint8_t>(reference[c * kW * kH + y * kW + x])));
      EXPECT_LE(worst, 1) << "written";
      if (type == os::kPixely408 || type == os::kPixelv408) {
        EXPECT_EQ(dst->base()[3], 255) << "opaque";
      }
      // ffmpeg's planes stored in the type, read back into BGRA.
      auto stored = os::PixelBuffer::Create(kW, kH, type);
      // In the 4:2:0 types four pixels write the same chroma sample and the last one stays.
      // Nothing is lost by that, since a 2x2 block has one colour.
      for (int c = 0; c < 3; ++c)
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x) sample(*stored, c, x, y) = reference[c * kW * kH + y * kW + x];
      // ffmpeg's planes have no alpha, so the fourth byte of the packed types is made opaque by
      // hand.
      if (type == os::kPixely408 || type == os::kPixelv408)
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x) stored->base()[y * stored->bytes_per_row() + x * 4 + 3] = 255;
      auto back = os::PixelBuffer::Create(kW, kH, os::kPixelBGRA);
      auto reader = CreateSoftScaler();
      reader->SetTargetRect(0, 0, kW, kH);
      reader->SetInputDataSpace(space.standard, space.range, 0, 0);
      ASSERT_TRUE(reader->Process(*stored, *back));
      worst = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(back->base()[y * back->bytes_per_row() + x * 4 + c] -
                                             src->base()[y * src->bytes_per_row() + x * 4 + c]));
      // The limit is wider than for writing because decoding enlarges rounding errors: in BT.2020
      // video range one step of Cb moves blue by 1.8814 * 255 / 224, about 2.1.
      EXPECT_LE(worst, 4) << "read back";
    }
  }
}

// A target rectangle taller or wider than the target stays inside the
// target's rows and columns, for packed and planar targets alike (run under
// AddressSanitizer, a write past them is a failure).
TEST(SoftScalerTest, ARectanglePastTheTargetStaysInside) {
  auto src = Gradient(32, 32);
  for (uint32_t type : {os::kPixelBGRA, os::kPixely408, os::kPixel420v, os::kPixely420, os::kPixelYU24}) {
    auto dst = os::PixelBuffer::Create(16, 16, type);
    auto scaler = CreateSoftScaler();
    // The rectangle starts at row 8, and its 24 and 40 both exceed the 16 columns and rows of the
    // target. Process must still succeed and cut off the excess.
    scaler->SetTargetRect(0, 8, 24, 40);
    EXPECT_TRUE(scaler->Process(*src, *dst)) << FormatBytes(type);
  }
}

TEST(SoftScalerTest, ScalesAndPacksIntoOneEightBitPlane) {
  auto src = Gradient(128, 64);
  auto dst = os::PixelBuffer::Create(64, 48, os::kPixelL008);  // 64 x 32 frame, 4:2:0 below it
  auto scaler = CreateSoftScaler();
  // The rectangle covers the luma only. The YU12 layout then places the two chroma parts, 32 x 16
  // each, below it at (0, 32) and (32, 32), which fills the 48 rows.
  scaler->SetTargetRect(0, 0, 64, 32);
  scaler->SetTargetLayout(kFormatYU12);
  scaler->SetOutputDataSpace(6, 1, 0, 0);
  EXPECT_TRUE(scaler->Process(*src, *dst));
}

TEST(SoftScalerTest, ReportsWhatItCannotDo) {
  std::vector<std::string> errors;
  auto scaler = CreateSoftScaler();
  // errors is declared before the scaler and so outlives the callback that writes to it.
  scaler->SetErrorCallback([&](const std::string& e) { errors.push_back(e); });
  auto l008 = os::PixelBuffer::Create(16, 24, os::kPixelL008);
  auto bgra = os::PixelBuffer::Create(16, 16, os::kPixelBGRA);
  EXPECT_FALSE(scaler->Process(*l008, *bgra));
  // The particular reason comes first and the general failure after it; the texts are compared
  // letter by letter.
  EXPECT_EQ(errors, (std::vector<std::string>{"Unknown input formrat", "Build pipeline failed."}));
  errors.clear();
  // An 8-bit plane has three passes, but this layout gives a single region. The mismatch is
  // reported alone, without the general message of the first case.
  scaler->SetTargetLayout(kFormatBA24);
  EXPECT_FALSE(scaler->Process(*bgra, *l008));
  EXPECT_EQ(errors, (std::vector<std::string>{"Pipeline count not match viewports size."}));
  // The software scaler refuses partial updates by answering false.
  EXPECT_FALSE(scaler->EnablePartialUpdate(true));
}

}  // namespace
}  // namespace zrtc::zxcapture::hwcapture
