/*
 * Checks how the switcher picks between a hardware and a window list backend, falls back from one
 * to the other, and hands remembered settings to the backend it starts. Injected factories create
 * fake backends that write to one shared journal, so the order of calls across both can be
 * compared as a single list. A backend exists only after Start: setters called earlier answer -1,
 * yet most of their values are kept for the replay.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_test_support.h"
#include "zxcapture/desktop/video_hw_capture_source_switcher.h"

namespace zrtc::zxcapture {
namespace {

using Journal = std::vector<std::string>;

// Records every call as "<name>.<operation>[ args]".
class FakeSource final : public IVideoCaptureSource {
 public:
  // setterResult answers every call except Start and Stop, which have results of their own, so a
  // backend can start well and still refuse each setting.
  FakeSource(std::string name, Journal* journal, int startResult, int setterResult = 0)
      : name_(std::move(name)), journal_(journal), startResult_(startResult), setterResult_(setterResult) {}
  int ConnectToDeliverySink(IVideoFrameDeliverySink*) override { return Note("connect"); }
  int DisconnectToDeliverySink(IVideoFrameDeliverySink*) override { return Note("disconnect"); }
  int Start(const VideoCaptureSourceInfo&, IVideoCaptureSourceEventSink*) override {
    Note("start");
    return startResult_;
  }
  int Stop() override {
    Note("stop");
    return stopResult;
  }
  int UpdateCapturedImageOrientation(int32_t) override { return Note("orientation"); }
  int SetFilterHandles(void** h, int n) override { return NoteList("filter", h, n); }
  int SetNotFilterHandles(void** h, int n) override { return NoteList("notfilter", h, n); }
  int SetNotNecessaryHandles(void** h, int n) override { return NoteList("notnecessary", h, n); }
  int SetMonitorFilterProcess(unsigned long*, int n) override { return Note("monitorprocess " + std::to_string(n)); }
  int SetAppIncludeProcess(unsigned long*, int n) override { return Note("includeprocess " + std::to_string(n)); }
  int SetAppWindowClip(int l, int, int, int) override { return Note("clip " + std::to_string(l)); }
  int UpdateCaptureFrameRate(int r) override { return Note("rate " + std::to_string(r)); }
  int UpdateCapturedMirrorStatus(VideoCaptureMirrorType) override { return Note("mirror"); }
  int SetScreenDetectDirtyRegion(bool) override { return Note("dirty"); }

  // Public so that a test can make a running backend refuse to stop and later let it stop.
  int stopResult = 0;

 private:
  int Note(const std::string& what) {
    journal_->push_back(name_ + "." + what);
    return setterResult_;
  }
  int NoteList(const std::string& what, void** h, int n) {
    std::string s = what;
    // Writes the handles as numbers, so the journal shows which list arrived and not just its
    // length: {2, 3} gives "filter 2 3", and a count of 0 gives the bare name.
    for (int i = 0; i < n; ++i) s += " " + std::to_string(reinterpret_cast<uintptr_t>(h[i]));
    return Note(s);
  }
  std::string name_;
  Journal* journal_;
  int startResult_;
  int setterResult_;
};

// The factories capture this and the fakes keep a pointer to journal, so a Backends object has to
// outlive the switcher. The tests declare it first, which destroys it last.
struct Backends {
  Journal journal;
  int hardwareStart = 0;
  int windowStart = 0;
  bool displaysFail = false;
  int created = 0;
  std::shared_ptr<FakeSource> lastWindowList;

  VideoHWCaptureSourceSwitcher::Factories Factories() {
    VideoHWCaptureSourceSwitcher::Factories f;
    f.hardware = [this] {
      ++created;
      // The final -1 makes the hardware fake refuse every setting, while the window list fake
      // accepts them with 0.
      return std::make_shared<FakeSource>("hw", &journal, hardwareStart, -1);
    };
    f.windowList = [this] {
      ++created;
      // Keeps a second reference, so a test can change stopResult while the switcher is using the
      // backend.
      lastWindowList = std::make_shared<FakeSource>("wl", &journal, windowStart);
      return lastWindowList;
    };
    f.activeDisplays = [this]() -> std::optional<std::vector<uint32_t>> {
      // No list at all stands for a failed query, which differs from an empty list of displays.
      if (displaysFail) return std::nullopt;
      // Targets 66 and 67 therefore count as displays; 12345 and 54321 in the tests do not.
      return std::vector<uint32_t>{66, 67};
    };
    return f;
  }
};

VideoCaptureSourceInfo Info(int64_t target, bool hardware, bool filterWindow = false) {
  VideoCaptureSourceInfo info;
  info.sourceType = kCaptureSourceData;
  info.screen.target = target;
  info.format.hardware = hardware;
  info.screen.filterWindow = filterWindow;
  return info;
}

// hardwareStart and windowStart are what the two fakes answer to Start; result and kind are what
// the switcher should report. Kind 1 is the hardware backend and 0 the window list.
struct ChoiceCase {
  const char* name;
  VideoCaptureSourceInfo info;
  int hardwareStart;
  int windowStart;
  bool displaysFail;
  int result;
  int kind;
  Journal journal;
};

class SwitcherChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(SwitcherChoiceTest, PicksTheBackend) {
  const ChoiceCase& c = GetParam();
  Backends b;
  b.hardwareStart = c.hardwareStart;
  b.windowStart = c.windowStart;
  b.displaysFail = c.displaysFail;
  testing::LogCollector logs;
  VideoHWCaptureSourceSwitcher switcher(b.Factories());
  EXPECT_EQ(switcher.Start(c.info, nullptr), c.result);
  EXPECT_EQ(switcher.backendKind(), c.kind);
  EXPECT_EQ(b.journal, c.journal);
  // The logged number is 1 whenever hardware was tried, even if it did not last. In
  // HardwareFailsFallsBack the final kind is 0, but the hardware answer of -1 makes this
  // expression 1.
  EXPECT_EQ(logs.Count("VideoHWCaptureSourceSwitcher start backend " + std::to_string(c.kind == 1 || c.hardwareStart != 0 ? 1 : 0)), 1);
}

// Hardware is tried only in the two rows that have the hardware flag, a listed display, no window
// filter and a readable display list; the other rows each miss at least one of these. A failed
// hardware start falls back to the window list, while a failed window list start is final and its
// -1 is returned.
const ChoiceCase kChoices[] = {
    {"WindowHandle", Info(12345, true), 0, 0, false, 0, 0, {"wl.start"}},
    {"DisplayWithoutHardwareFlag", Info(66, false), 0, 0, false, 0, 0, {"wl.start"}},
    {"ActiveDisplayWithHardware", Info(67, true), 0, 0, false, 0, 1, {"hw.start"}},
    {"HardwareFailsFallsBack", Info(66, true), -1, 0, false, 0, 0, {"hw.start", "wl.start"}},
    {"FilterWindowForcesWindowList", Info(66, true, true), 0, 0, false, 0, 0, {"wl.start"}},
    {"DisplayListUnavailable", Info(66, true), 0, 0, true, 0, 0, {"wl.start"}},
    {"WindowListFails", Info(12345, false), 0, -1, false, -1, 0, {"wl.start"}},
};

INSTANTIATE_TEST_SUITE_P(Table, SwitcherChoiceTest, ::testing::ValuesIn(kChoices),
                         [](const ::testing::TestParamInfo<ChoiceCase>& i) { return std::string(i.param.name); });

TEST(SwitcherTest, SettingsBeforeStartAreReplayedInFixedOrder) {
  Backends b;
  VideoHWCaptureSourceSwitcher switcher(b.Factories());
  // Never dereferenced by the fakes, so any non-null address will do.
  IVideoFrameDeliverySink* sink = reinterpret_cast<IVideoFrameDeliverySink*>(0x10);
  void* first[] = {reinterpret_cast<void*>(1)};
  void* second[] = {reinterpret_cast<void*>(2), reinterpret_cast<void*>(3)};
  unsigned long pids[] = {7};
  // Here -1 means that no backend could take the value yet, not that the value is lost.
  EXPECT_EQ(switcher.SetScreenDetectDirtyRegion(true), -1);
  EXPECT_EQ(switcher.SetAppWindowClip(5, 0, 0, 0), -1);
  EXPECT_EQ(switcher.SetFilterHandles(first, 1), -1);
  EXPECT_EQ(switcher.SetMonitorFilterProcess(pids, 1), -1);
  // Replaces the list set before: the replay holds one filter entry with 2 and 3, and nothing of
  // handle 1.
  EXPECT_EQ(switcher.SetFilterHandles(second, 2), -1);
  // An empty list is a valid setting and is replayed as a bare "wl.notfilter", unlike the count of
  // -1 below.
  EXPECT_EQ(switcher.SetNotFilterHandles(nullptr, 0), -1);
  EXPECT_EQ(switcher.UpdateCaptureFrameRate(15), -1);
  EXPECT_EQ(switcher.SetNotNecessaryHandles(first, -1), -1);  // rejected, not remembered
  EXPECT_EQ(switcher.ConnectToDeliverySink(sink), -1);
  ASSERT_EQ(switcher.Start(Info(12345, false), nullptr), 0);
  // The replay follows the start and has an order of its own: the dirty region flag was set first
  // but comes last, and the sink was connected last but comes first. The frame rate of 15 is not
  // replayed.
  EXPECT_EQ(b.journal, (Journal{"wl.start", "wl.connect", "wl.filter 2 3", "wl.notfilter", "wl.monitorprocess 1",
                                "wl.clip 5", "wl.dirty"}));
}

TEST(SwitcherTest, BackendChangeStopsTheOldOneAndReplays) {
  Backends b;
  VideoHWCaptureSourceSwitcher switcher(b.Factories());
  ASSERT_EQ(switcher.Start(Info(67, true), nullptr), 0);
  EXPECT_EQ(switcher.SetAppWindowClip(1, 0, 0, 0), -1);  // the hardware backend refuses, the value is kept
  // Drops the entries of the first start and of the refused clip, so only the change of backend is
  // compared.
  b.journal.clear();
  ASSERT_EQ(switcher.Start(Info(12345, false), nullptr), 0);
  EXPECT_EQ(switcher.backendKind(), 0);
  // The old backend is stopped before the new one starts, so the two never capture together, and
  // the clip that hardware refused reaches the window list.
  EXPECT_EQ(b.journal, (Journal{"hw.stop", "wl.start", "wl.clip 1"}));
}

TEST(SwitcherTest, SameKindRestartsTheRunningBackend) {
  Backends b;
  VideoHWCaptureSourceSwitcher switcher(b.Factories());
  ASSERT_EQ(switcher.Start(Info(12345, false), nullptr), 0);
  ASSERT_EQ(switcher.Start(Info(54321, false), nullptr), 0);
  // One object serves both starts, and the journal shows no stop between them.
  EXPECT_EQ(b.created, 1);
  EXPECT_EQ(b.journal, (Journal{"wl.start", "wl.start"}));
}

TEST(SwitcherTest, RefusedStopKeepsTheBackend) {
  Backends b;
  VideoHWCaptureSourceSwitcher switcher(b.Factories());
  ASSERT_EQ(switcher.Start(Info(12345, false), nullptr), 0);
  // From here the backend refuses to stop. The switcher must hold on to it, and the next Start has
  // to reuse it rather than create a second one beside it.
  b.lastWindowList->stopResult = -1;
  EXPECT_EQ(switcher.Stop(), -1);
  EXPECT_NE(switcher.current(), nullptr);
  ASSERT_EQ(switcher.Start(Info(12345, false), nullptr), 0);
  EXPECT_EQ(b.created, 1);
  b.lastWindowList->stopResult = 0;
  EXPECT_EQ(switcher.Stop(), 0);
  EXPECT_EQ(switcher.current(), nullptr);
  // With the backend gone there is nothing to stop or to forward to, so both calls answer -1.
  EXPECT_EQ(switcher.Stop(), -1);
  EXPECT_EQ(switcher.UpdateCaptureFrameRate(10), -1);
}

TEST(SwitcherTest, DisconnectOfAnUnknownSinkStillForwards) {
  Backends b;
  VideoHWCaptureSourceSwitcher switcher(b.Factories());
  ASSERT_EQ(switcher.Start(Info(12345, false), nullptr), 0);
  // This sink was never connected. The 0 is the backend's own answer, passed back by the switcher.
  EXPECT_EQ(switcher.DisconnectToDeliverySink(reinterpret_cast<IVideoFrameDeliverySink*>(0x20)), 0);
  EXPECT_EQ(b.journal.back(), "wl.disconnect");
}

}  // namespace
}  // namespace zrtc::zxcapture
