// Cursor network data: the input's writer, the one reader, and an
// independent inflater of the written records.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <random>
#include <string>

#include "beamora/testing/command.h"
#include "beamora/testing/fake_capture_source.h"
#include "beamora/testing/fixture.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/wait.h"
#include "capture_harness.h"
#include "marl/video/stream/video_stream_manager.h"
#include "marl/base/algorithm/deflate.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/video/capture/cursor_net_data.h"

namespace marlvideo_test {
namespace {

using beamora::testing::FakeCaptureSource;
using beamora::testing::FakeCaptureSourceFactory;
using beamora::testing::FakeCursorInfo;
using Kind = video::CaptureSourceKind;
using beamora::testing::LogCapture;
using beamora::testing::WaitUntil;
using marl::video::VideoType;
using Bytes = std::vector<int8_t>;

// Makes a visible cursor with four bytes a pixel whose image depends on the seed alone, so a test
// can compare it later. The plain pattern uses seven levels and compresses well: with seed 1, byte
// 20 is (5 + 1) % 7 * 30 = 180. With `random` set the bytes are noise, which deflate cannot
// shrink.
FakeCursorInfo Cursor(int left, int top, int width, int height, uint8_t seed = 1, bool random = false) {
  FakeCursorInfo c;
  c.left = left;
  c.right = left + width;
  c.top = top;
  c.bottom = top + height;
  c.monitorWidth = 1920;
  c.monitorHeight = 1080;
  c.hotSpotX = 3;
  c.hotSpotY = 4;
  c.image.resize(static_cast<size_t>(width) * height * 4);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < c.image.size(); ++i) {
    c.image[i] = random ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>((i / 4 + seed) % 7 * 30);
  }
  return c;
}

// An input sharing with the cursor split off the screen, and its records.
class CursorNetDataTest : public ::testing::Test {
 public:
  // The recorder is attached before the capture starts, and the source can be looked up only after
  // the start, because starting is what creates it. The last argument of SetCursorConfig is the
  // record version, the one before it switches the remapping of positions.
  void SetUp() override {
    input = harness.MakeInput(6, VideoType::Share);
    recorder.Attach(*input);
    marl::video::ShareWindow window;
    window.handle = 3;
    window.screenWidth = 1920;
    window.screenHeight = 1080;
    window.maxSampleRate = 15;
    harness.OnLogic([&] { input->StartShareCapture(window, true); });
    source = sources->Last(Kind::Data);
    input->SetCursorConfig(1920, 1080, false, 1);
  }
  // The order matters: capture stops on the logic thread, the input goes away, and the executors
  // run dry before NothingHeld is asked. A task still waiting could otherwise hold a frame and
  // fail the check.
  void TearDown() override {
    harness.OnLogic([&] { input->StopCapture(); });
    input.reset();
    harness.DrainExecutors();
    EXPECT_TRUE(harness.NothingHeld());
    sources->Uninstall();
  }
  std::vector<Bytes> Records() { return recorder.Get(&InputRecorder::cursorRecords); }
  // Delivers one cursor and returns the record it caused, or an empty vector if none was added.
  // This relies on the record being there when DeliverCursor returns.
  Bytes Write(const FakeCursorInfo& cursor) {
    const size_t before = Records().size();
    source->DeliverCursor(cursor);
    auto records = Records();
    return records.size() > before ? records.back() : Bytes{};
  }

  // Declared first because members are constructed in this order: the fake sources are installed
  // before the harness exists.
  std::shared_ptr<FakeCaptureSourceFactory> sources = FakeCaptureSourceFactory::Install();
  CaptureHarness harness;
  std::shared_ptr<video::VideoInput> input;
  InputRecorder recorder;
  std::shared_ptr<FakeCaptureSource> source;
};

// Holds its own copy of the image, taken inside the callback, because the frame carries just an
// address and the comparison happens after the reader is gone.
struct Decoded {
  marl::video::CursorFrame frame;
  std::vector<uint8_t> image;
};

// Feeds `chunks` to a fresh reader and collects what it delivers.
std::vector<Decoded> Read(CaptureHarness& harness, const std::vector<Bytes>& chunks,
                          video::CursorNetDataReader::Status* last = nullptr) {
  video::CursorNetDataReader reader(harness.frames);
  std::vector<Decoded> out;
  for (const Bytes& chunk : chunks) {
    const auto status = reader.Push(1, chunk, [&](const marl::video::CursorFrame& frame) {
      const auto* p = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(frame.data.data));
      out.push_back({frame, std::vector<uint8_t>(p, p + frame.data.size)});
    });
    // Overwritten with each chunk, so the caller sees the status of the last push.
    if (last) *last = status;
  }
  return out;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One reader gets the same bytes in four different cuts, so it has to keep an unfinished header or
// payload until the rest arrives and must go on to the next record within one buffer. The status
// is kOk even for a lone byte at the end of a record.
TEST_F(CursorNetDataTest, RecordsReadBackHoweverTheyAreCut) {
  const std::vector<FakeCursorInfo> cursors = {Cursor(100, 200, 32, 32, 1), Cursor(5, 6, 16, 24, 2),
                                               Cursor(0, 0, 256, 256, 3, true)};
  std::vector<Bytes> records;
  for (const auto& c : cursors) records.push_back(Write(c));
  ASSERT_EQ(Records().size(), 3u);
  const Bytes all = Concat(records);

  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
  };
  std::vector<Case> cases = {{"one record each", records}, {"all in one buffer", {all}}};
  // Split inside the second header and inside the third payload.
  cases.push_back({"split", {Bytes(all.begin(), all.begin() + records[0].size() + 17),
                             Bytes(all.begin() + records[0].size() + 17, all.end() - 1000),
                             Bytes(all.end() - 1000, all.end())}});
  std::vector<Bytes> bytewise;
  for (int8_t b : all) bytewise.push_back({b});
  cases.push_back({"byte at a time", bytewise});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    video::CursorNetDataReader::Status status{};
    const auto decoded = Read(harness, c.chunks, &status);
    EXPECT_EQ(status, video::CursorNetDataReader::Status::kOk);
    ASSERT_EQ(decoded.size(), cursors.size());
    for (size_t i = 0; i < cursors.size(); ++i) {
      const auto& f = decoded[i].frame;
      EXPECT_EQ(decoded[i].image, cursors[i].image);
      EXPECT_EQ(f.left, cursors[i].left);
      EXPECT_EQ(f.right, cursors[i].right);
      EXPECT_EQ(f.top, cursors[i].top);
      EXPECT_EQ(f.bottom, cursors[i].bottom);
      EXPECT_EQ(f.monitorWidth, 1920);
      EXPECT_EQ(f.monitorHeight, 1080);
      EXPECT_EQ(f.hotSpotX, 3);
      EXPECT_EQ(f.hotSpotY, 4);
      // The record's ten fields are position, monitor size, hot spot and two sizes. Visibility,
      // shape change and format are not among them, so the reader sets fixed values; visible fits,
      // as hidden cursors are not written.
      EXPECT_TRUE(f.visible);
      EXPECT_FALSE(f.shapeChange);
      EXPECT_EQ(f.format, marl::video::PixelFormat::Unknown);
    }
  }
  // The random image does not shrink: the record holds it within the bound.
  const auto header = video::ReadCursorNetDataHeader(reinterpret_cast<const uint8_t*>(records[2].data()));
  // 262144 bytes of noise grow slightly under deflate, so a reader must not limit the compressed
  // size to the image size. DeflateBound is the limit that holds.
  EXPECT_GT(header.compressedSize, header.uncompressedSize);
  EXPECT_LE(static_cast<size_t>(header.compressedSize), marl::base::algorithm::DeflateBound(256 * 256 * 4));
}

TEST_F(CursorNetDataTest, HeaderIsLittleEndianAndRemapCentresTheMonitor) {
  struct Case {
    bool remap;
    int monitorWidth, monitorHeight;
    std::array<int32_t, 6> fields;  // left, right, top, bottom, monitor width, monitor height
  };
  // Remapping widens a narrower monitor to the configured 16:9 shape: height 2160 gives width 2160
  // × 1920 / 1080 = 3840. The cursor moves right by half the gain, (3840 - 2160) / 2 = 840, so 100
  // becomes 940 and 132 becomes 972. Vertical values stay, and so does a monitor that already has
  // the shape.
  for (const Case c : {Case{true, 3840, 2160, {100, 132, 200, 232, 3840, 2160}},
                       Case{true, 2160, 2160, {940, 972, 200, 232, 3840, 2160}},
                       Case{false, 2160, 2160, {100, 132, 200, 232, 2160, 2160}}}) {
    input->SetCursorConfig(1920, 1080, c.remap, 1);
    auto cursor = Cursor(100, 200, 32, 32);
    cursor.monitorWidth = c.monitorWidth;
    cursor.monitorHeight = c.monitorHeight;
    const Bytes record = Write(cursor);
    ASSERT_GE(record.size(), 40u);
    const auto* p = reinterpret_cast<const uint8_t*>(record.data());
    // Puts the number together byte by byte, so the check gives the same result on a machine of
    // either byte order. The top byte is widened to unsigned first, since shifting it into the
    // sign bit of an int must be avoided.
    const auto field = [p](int i) {
      return static_cast<int32_t>(p[4 * i] | (p[4 * i + 1] << 8) | (p[4 * i + 2] << 16) |
                                  (static_cast<uint32_t>(p[4 * i + 3]) << 24));
    };
    for (int i = 0; i < 6; ++i) EXPECT_EQ(field(i), c.fields[i]) << "field " << i << " remap " << c.remap;
    EXPECT_EQ(field(6), 3);
    EXPECT_EQ(field(7), 4);
    EXPECT_EQ(field(8), 32 * 32 * 4);
    EXPECT_EQ(static_cast<size_t>(field(9)), record.size() - 40);
  }
}

TEST_F(CursorNetDataTest, NothingIsWrittenForInvisibleCursorsOrAnotherVersion) {
  // A hidden cursor is skipped without a log line, unlike the wrong version and the refused images
  // below.
  auto hidden = Cursor(1, 1, 8, 8);
  hidden.visible = false;
  beamora::testing::LogCapture log;
  EXPECT_TRUE(Write(hidden).empty());
  EXPECT_FALSE(log.Contains("on cursor send"));
  input->SetCursorConfig(1920, 1080, false, 2);
  EXPECT_TRUE(Write(Cursor(1, 1, 8, 8)).empty());
  EXPECT_TRUE(log.Contains("on cursor send, exception with onCursorFrameNetData, talkId=6 type=1"));
  // An image a reader refuses (none at all, or beyond 256x256) is not sent.
  input->SetCursorConfig(1920, 1080, false, 1);
  EXPECT_TRUE(Write(Cursor(1, 1, 0, 0)).empty());
  EXPECT_TRUE(Write(Cursor(1, 1, 257, 256)).empty());
  EXPECT_EQ(log.Count("on cursor send, cursor record not written, talkId=6 type=1"), 1) << "first, then every 300th";
  // The refusals leave the input usable: the next acceptable cursor is written again.
  EXPECT_FALSE(Write(Cursor(1, 1, 8, 8)).empty());
}

TEST_F(CursorNetDataTest, AnIndependentInflaterReadsThePayload) {
  const auto cursor = Cursor(10, 20, 48, 40, 9);
  const Bytes record = Write(cursor);
  ASSERT_GT(record.size(), 40u);
  // The payload begins after the 40 header bytes. zlib.decompress expects the zlib wrapper with
  // its header and checksum, so this also shows that the payload is not a bare deflate stream. The
  // result comes back as hex because it passes through text output.
  const std::string payload(reinterpret_cast<const char*>(record.data()) + 40, record.size() - 40);
  const auto result = beamora::testing::RunCommand(
      {"/usr/bin/python3", "-c", "import zlib,sys; sys.stdout.write(zlib.decompress(sys.stdin.buffer.read()).hex())"},
      payload);
  if (result.exitCode == -1 && !result.timedOut) BEAMORA_FIXTURE_UNAVAILABLE("python3 cannot start");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::string hex;
  for (uint8_t b : cursor.image) hex += fmt::format("{:02x}", b);
  EXPECT_EQ(result.output, hex);
}

TEST_F(CursorNetDataTest, WithoutSplitCursorsGoToTheEngineWhileForwarding) {
  // The fixture started with the cursor split off, so the capture is restarted without the split.
  // That brings a new source, which has to be fetched again.
  harness.OnLogic([&] { input->StopCapture(); });
  marl::video::ShareWindow window;
  window.handle = 4;
  window.screenWidth = 1280;
  window.screenHeight = 720;
  harness.OnLogic([&] { input->StartShareCapture(window, false); });
  source = sources->Last(Kind::Data);
  auto& engine = *harness.engines.Last();
  source->DeliverCursor(Cursor(1, 2, 16, 16));
  // Cursors arriving before StartForward are not sent. Afterwards one comes from the source and
  // one from PostCursorFrame, which makes the 2 expected below.
  EXPECT_EQ(engine.CountOf("SendCursorFrame"), 0u);
  input->StartForward();
  source->DeliverCursor(Cursor(1, 2, 16, 16));
  marl::video::CursorFrame posted;
  input->PostCursorFrame(6, VideoType::Share, posted);
  EXPECT_EQ(engine.CountOf("SendCursorFrame"), 2u);
  EXPECT_TRUE(Records().empty());
  auto broken = Cursor(1, 2, 16, 16);
  broken.monitorWidth = -1;
  beamora::testing::LogCapture log;
  source->DeliverCursor(broken);
  EXPECT_TRUE(log.Contains("VideoInput::OnRecvCaptureCursorFrame ConvertZrtcCursorFrame:code=900400"));
  EXPECT_EQ(engine.CountOf("SendCursorFrame"), 2u);
}

// A valid record with one header field replaced.
Bytes WithField(Bytes record, int field, int32_t value) {
  // Works on its own copy of the record, so `good` stays intact. Fields are numbered as in the
  // header test: 4 and 5 are the monitor size, 8 the uncompressed and 9 the compressed size,
  // lowest byte first.
  auto* p = reinterpret_cast<uint8_t*>(record.data()) + 4 * field;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
  return record;
}

TEST_F(CursorNetDataTest, ReaderDropsTheBufferOnEveryCapViolationAndReadsOn) {
  const Bytes good = Write(Cursor(1, 2, 16, 16));
  const int32_t compressed = static_cast<int32_t>(good.size() - 40);
  struct Case {
    const char* name;
    Bytes record;
  };
  Bytes truncatedPayload = good;
  truncatedPayload.resize(good.size() - 2);
  // The header has to agree with the shortened payload. Otherwise the reader would take two bytes
  // of the following record to complete this one, and the case would test something else.
  truncatedPayload = WithField(truncatedPayload, 9, compressed - 2);
  Bytes corruptPayload = good;
  // Byte 45 is the sixth byte of the payload, behind the two-byte zlib header, so the damage lies
  // in the compressed data.
  corruptPayload[45] ^= 0x5a;
  const std::vector<Case> cases = {
      {"uncompressed 0", WithField(good, 8, 0)},
      {"uncompressed beyond 256x256x4", WithField(good, 8, 262145)},
      {"compressed 0", WithField(good, 9, 0)},
      {"compressed beyond the bound", WithField(good, 9, static_cast<int32_t>(
                                                            marl::base::algorithm::DeflateBound(1024) + 1))},
      {"negative monitor width", WithField(good, 4, -1)},
      {"monitor height beyond 16384", WithField(good, 5, 16385)},
      {"inflates to less", WithField(good, 8, 16 * 16 * 4 + 1)},
      {"stream cut short", truncatedPayload},
      {"corrupt stream", corruptPayload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    video::CursorNetDataReader reader(harness.frames);
    int delivered = 0;
    const auto count = [&](const marl::video::CursorFrame&) { ++delivered; };
    EXPECT_EQ(reader.Push(1, good, count), video::CursorNetDataReader::Status::kOk);
    Bytes bad = c.record;
    // Both records arrive in one push. The valid one behind the bad one is lost with the buffer,
    // because after a bad header its start can no longer be relied on.
    bad.insert(bad.end(), good.begin(), good.end());  // a good record after the bad one
    beamora::testing::LogCapture log;
    EXPECT_EQ(reader.Push(1, bad, count), video::CursorNetDataReader::Status::kDropped);
    EXPECT_TRUE(reader.Dropped());
    EXPECT_EQ(reader.Buffered(), 0u);
    const auto header = video::ReadCursorNetDataHeader(reinterpret_cast<const uint8_t*>(c.record.data()));
    // In this message dstSize is the compressed size and srcSize the uncompressed one, both as the
    // header states them.
    EXPECT_EQ(log.Count(fmt::format("PushCursorNetData error, cursorData decode failed, dstSize = {}, srcSize = {}",
                                    header.compressedSize, header.uncompressedSize)),
              1);
    EXPECT_EQ(delivered, 1) << "the record behind the bad one goes with the buffer";
    EXPECT_EQ(reader.Push(1, good, count), video::CursorNetDataReader::Status::kOk) << "later data is read";
    EXPECT_EQ(delivered, 2);
  }
  {
    // The second constructor argument replaces the name at the start of the warning, so the log
    // tells which entry point received the data.
    video::CursorNetDataReader reader(harness.frames, "PushCustomSessionCursorNetData");
    beamora::testing::LogCapture log;
    EXPECT_EQ(reader.Push(1, WithField(good, 9, 0), {}), video::CursorNetDataReader::Status::kDropped);
    EXPECT_TRUE(log.Contains("PushCustomSessionCursorNetData error, cursorData decode failed, dstSize = 0, srcSize = 1024"));
  }
  // Caps at their limits still read.
  EXPECT_EQ(Read(harness, {WithField(WithField(good, 4, 16384), 5, 0)}).size(), 1u);
  video::CursorNetDataReader reader(harness.frames);
  try {
    // An unsupported version is reported by an exception and not by a status, and it does not
    // count as a drop.
    reader.Push(2, good, {});
    ADD_FAILURE() << "version 2 accepted";
  } catch (const marl::base::exception::MarlException& e) {
    EXPECT_EQ(e.Code(), 900599);
    EXPECT_STREQ(e.what(), "can't find cursor version");
  }
  EXPECT_FALSE(reader.Dropped());
}

// The graph's share source reads the same records: pushed in chunks of 1, 7
// and 4096 bytes they reach the share sink; a record outside the caps drops
// what is buffered with one warning and the next push is read; version 2 is
// refused in the task.
TEST_F(CursorNetDataTest, GraphShareStreamReadsTheRecordsItIsPushed) {
  auto manager = std::make_shared<video::VideoStreamManager>(harness.frames, harness.captureExecutor);
  // The manager is started and stopped on the logic thread, while the cursors arrive on another
  // one, hence the mutex around `got`.
  harness.OnLogic([&] {
    manager->Init();
    marl::video::ShareInfo info;
    info.handle = 3;
    manager->StartShareCapture(info, true);
    manager->StartShareStream(9, false);
  });
  std::mutex mutex;
  std::vector<Decoded> got;
  auto connection = manager->onCursorFrameDelivery->Connect(
      [&](const std::string& id, const marl::video::CursorFrame& frame) {
        if (id != "Share,TalkId=9") return;
        const auto* p = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(frame.data.data));
        std::lock_guard<std::mutex> lock(mutex);
        got.push_back({frame, std::vector<uint8_t>(p, p + frame.data.size)});
      });
  const auto count = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return got.size();
  };
  const std::vector<FakeCursorInfo> cursors = {Cursor(10, 20, 32, 32, 1), Cursor(0, 0, 256, 256, 2, true)};
  Bytes all;
  for (const auto& c : cursors) {
    const auto record = Write(c);
    all.insert(all.end(), record.begin(), record.end());
  }
  // Counts over the whole test: 2, 4 and 6 after the three chunk sizes, then 8 after the good push
  // behind the bad one.
  std::size_t expected = 0;
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    SCOPED_TRACE(chunk);
    for (std::size_t at = 0; at < all.size(); at += chunk) {
      const auto end = std::min(all.size(), at + chunk);
      manager->PushCursorNetData(1, std::vector<uint8_t>(all.begin() + at, all.begin() + end));
    }
    expected += cursors.size();
    // One task a push: the one-byte pushes of the 256x256 cursor take
    // seconds under a sanitizer on a loaded machine.
    ASSERT_TRUE(WaitUntil([&] { return count() == expected; }, std::chrono::seconds(60)));
    // Taken only after the wait, because count() locks the same mutex and would block if it were
    // already held here.
    std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t i = 0; i < cursors.size(); ++i) {
      // `got` keeps growing, so this picks the last round: with 4 expected and 2 cursors it reads
      // entries 2 and 3.
      const auto& d = got[expected - cursors.size() + i];
      EXPECT_EQ(d.image, cursors[i].image);
      EXPECT_EQ(d.frame.left, cursors[i].left);
      EXPECT_EQ(d.frame.bottom, cursors[i].bottom);
    }
  }

  LogCapture log;
  // The call itself returns normally; the refusal happens later in the task, so the test waits for
  // the log line instead of catching an exception.
  manager->PushCursorNetData(2, std::vector<uint8_t>(all.begin(), all.begin() + 40));
  // The task's failure is the framework's to report.
  ASSERT_TRUE(log.WaitFor("task:[VideoStreamManager::PushCursorNetData] code:900599 what:can't find cursor version"));
  Bytes bad = all;
  // Bytes 32 to 35 are field 8 of the first record. The second record in this push is valid but is
  // dropped along with it.
  for (int i = 32; i < 36; ++i) bad[i] = 0;  // uncompressed size 0
  manager->PushCursorNetData(1, std::vector<uint8_t>(bad.begin(), bad.end()));
  manager->PushCursorNetData(1, std::vector<uint8_t>(all.begin(), all.end()));
  ASSERT_TRUE(log.WaitFor(fmt::format("PushCursorNetData error, cursorData decode failed, dstSize = {}, srcSize = 0",
                                      video::ReadCursorNetDataHeader(reinterpret_cast<const uint8_t*>(bad.data()))
                                          .compressedSize)));
  expected += cursors.size();
  ASSERT_TRUE(WaitUntil([&] { return count() == expected; }, std::chrono::seconds(60)));
  // Lets remaining tasks finish before the final count, so that a delivery too many would still be
  // noticed.
  harness.DrainExecutors();
  EXPECT_EQ(count(), expected);
  EXPECT_EQ(log.Count("PushCursorNetData error, cursorData decode failed"), 1);

  harness.OnLogic([&] { manager->Uninit(); });
}

}  // namespace
}  // namespace marlvideo_test
