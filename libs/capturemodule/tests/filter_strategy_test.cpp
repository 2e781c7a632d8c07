/*
 * Tests how a monitor capture and a single-window capture choose the windows to show, the
 * rectangle to grab and the result code. A table drives the single-call cases: each row describes
 * a fake desktop, the settings and the filter lists, and one parameterised test builds the
 * matching strategy, hands it the lists, calls CalcCaptureInfo once and compares the answer.
 * Behaviour that depends on earlier calls, such as a target that vanishes, has tests of its own
 * that keep one strategy alive over several calls.
 */
#include <gtest/gtest.h>

#include "desktop_test_support.h"
#include "zxcapture/desktop/filter_strategy.h"

namespace zrtc::zxcapture {
namespace {

using testing::Config;
using testing::Display;
using testing::FakeDesktop;
using testing::FakeWindowProvider;
using testing::Win;
using List = std::vector<uint64_t>;

constexpr int32_t kOwnPid = 100;

// Style 2 picks the monitor strategy, and target is then a display id. selfProcess matters only
// together with filterWindow: with that off, the application's own windows stay in the capture.
CaptureSettings MonitorSettings(int64_t target, bool filterWindow, bool selfProcess = true) {
  CaptureSettings s;
  s.ownPid = kOwnPid;
  s.target = target;
  s.style = 2;
  s.filterWindow = filterWindow;
  s.monitorFilterSelfProcess = selfProcess;
  return s;
}

// Here target is a window id and ownerPid the process that owns it. With whiteBoard set, a missing
// target gives -3020001 instead of -3020005.
CaptureSettings AppSettings(int64_t target, int32_t ownerPid, bool whiteBoard = false) {
  CaptureSettings s;
  s.ownPid = kOwnPid;
  s.target = target;
  s.style = 1;
  s.ownerPid = ownerPid;
  s.whiteBoard = whiteBoard;
  return s;
}

// Displays are given by their edges, not sizes, so the second one spans x 1920 to 3840. This must
// stay defined above kScenarios, whose rows copy it while the globals are initialised in order of
// definition.
const DesktopConfig kTwoDisplays = Config({Display(1, 0, 0, 1920, 1080), Display(2, 1920, 0, 3840, 1080)});

// Rows name just the fields they need and the defaults fill the rest; designated initialisers have
// to follow the order of these members, so moving a member can break rows that use it.
struct Scenario {
  const char* name;
  CaptureSettings settings;
  // Listed front to back. For a window target, menus on a higher layer and untitled windows of the
  // same process in front of it are captured too: 60 (layer 101) and 61 (no title) join target 50.
  // A titled window of that process on the target's own layer, 62, ends this, and then 60 and 61
  // are both left out.
  std::vector<WindowDescription> windows = {};
  DesktopConfig config = kTwoDisplays;
  std::set<uint32_t> builtin = {};
  List filterHandles = {}, includeHandles = {}, notNecessary = {}, filterProcesses = {}, includeProcesses = {};
  // Insets from left, top, right and bottom: {10, 20, 30, 40} turns a window with the edges 100,
  // 100, 500, 400 into {110, 120, 470, 360}.
  std::array<uint32_t, 4> clip = {0, 0, 0, 0};
  bool failQueries = false;
  int32_t code = 0;
  List windowsOut = {};
  // Left empty, it is not compared. A window over two displays is cut to the one holding more of
  // it, with even sizes: x 1700 to 2000 has 220 points on display 1 and 80 on display 2, and a
  // height of 301 becomes 300, so the result is {1700, 100, 1920, 400}. At 1820 to 2020 both parts
  // are 100 wide and the first display wins.
  DesktopRectLTRB captureRect = {};
  int64_t handle = 0;  // 0: the target
};

class FilterScenarioTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(FilterScenarioTest, SelectsWindowsAndRectangle) {
  const Scenario& s = GetParam();
  auto desktop = std::make_shared<FakeDesktop>();
  desktop->windows = s.windows;
  desktop->config = s.config;
  desktop->builtin = s.builtin;
  desktop->failQueries = s.failQueries;
  FakeWindowProvider provider(desktop);
  std::unique_ptr<DataCapturerFilterStrategy> strategy;
  if (s.settings.style == 2) {
    strategy = std::make_unique<FilterStrategyMonitor>(s.settings, &provider);
  } else {
    strategy = std::make_unique<FilterStrategyApp>(s.settings, &provider);
  }
  strategy->SetFilterHandles(s.filterHandles);
  strategy->SetNotFilterHandles(s.includeHandles);
  strategy->SetNotNecessaryHandles(s.notNecessary);
  strategy->SetFilterProcess(s.filterProcesses);
  strategy->SetNotFilterProcess(s.includeProcesses);
  strategy->SetAppWindowClip(s.clip[0], s.clip[1], s.clip[2], s.clip[3]);
  CapturerInfo info;
  EXPECT_EQ(strategy->CalcCaptureInfo(s.config, info), s.code);
  // On success an empty expected list means that no window may be selected; on an error the list
  // is compared only if the row gives one.
  if (s.code == 0 || !s.windowsOut.empty()) {
    EXPECT_EQ(info.windows, s.windowsOut);
  }
  if (!s.captureRect.IsEmpty()) {
    EXPECT_TRUE(info.areaValid);
    EXPECT_EQ(info.captureRect, s.captureRect);
  }
  // Checked for failed calls too: the handle names the target even when there is nothing to
  // capture. Only the WPS Office row expects another one, as full-screen window 91 takes over from
  // 90.
  EXPECT_EQ(info.handle, s.handle ? s.handle : s.settings.target);
}

const WindowDescription kCursorWindow = Win(11, 1, "Window Server", "Cursor", 1000, 0, 0, 16, 16);

// In a presentation program the slide show decides the rectangle: window 81 fills display 2, so
// {1920, 0, 3840, 1080} is captured although target 80 lies on display 1. Without a show, the
// target's own bounds are used, {100, 100, 900, 700}, and the small panel 83 is dropped. Clip
// insets of 200 on the left and right use up a width of 400 and give -3020006, the code for a
// window on no display.
const Scenario kScenarios[] = {
    {.name = "MonitorWithoutFilterKeepsOwnWindowsButNotTheCursor",
     .settings = MonitorSettings(1, false),
     .windows = {Win(10, kOwnPid, "me", "mine", 0, 0, 0, 100, 100), kCursorWindow,
                 Win(12, 200, "other", "o", 0, 50, 50, 10, 10)},
     .windowsOut = {10, 12},
     .captureRect = {0, 0, 1920, 1080}},
    {.name = "MonitorFilterDropsOwnProcessButKeepsIncludeHandle",
     .settings = MonitorSettings(1, true),
     .windows = {Win(13, kOwnPid, "me", "toolbar", 0, 0, 0, 10, 10), Win(10, kOwnPid, "me", "mine", 0, 0, 0, 10, 10),
                 kCursorWindow, Win(12, 200, "other", "o", 0, 0, 0, 10, 10)},
     .includeHandles = {13},
     .windowsOut = {13, 12}},
    {.name = "MonitorFilterWithoutSelfProcessKeepsOwnWindows",
     .settings = MonitorSettings(1, true, false),
     .windows = {Win(10, kOwnPid, "me", "mine", 0, 0, 0, 10, 10), Win(12, 200, "other", "o", 0, 0, 0, 10, 10)},
     .windowsOut = {10, 12}},
    {.name = "MonitorFilterDropsListedHandlesAndProcesses",
     .settings = MonitorSettings(2, true),
     .windows = {Win(12, 200, "a", "a", 0, 0, 0, 1, 1), Win(14, 201, "b", "b", 0, 0, 0, 1, 1),
                 Win(15, 300, "c", "c", 0, 0, 0, 1, 1), Win(16, 400, "d", "d", 0, 0, 0, 1, 1)},
     .filterHandles = {12},
     .notNecessary = {14},
     .filterProcesses = {300},
     .windowsOut = {16},
     .captureRect = {1920, 0, 3840, 1080}},
    {.name = "MonitorBuiltinTargetSelectsFirstBuiltinDisplay",
     .settings = MonitorSettings(99, false),
     .windows = {Win(12, 200, "a", "a", 0, 0, 0, 1, 1)},
     .config = Config({Display(1, 0, 0, 1920, 1080), Display(2, 1920, 0, 3840, 1080, 0, true)}),
     .builtin = {99},
     .windowsOut = {12},
     .captureRect = {1920, 0, 3840, 1080}},
    {.name = "MonitorDisconnectedDisplay", .settings = MonitorSettings(7, false), .code = -3030001},
    {.name = "MonitorNoDisplays", .settings = MonitorSettings(1, false), .config = Config({}), .code = -3030001},
    {.name = "MonitorEmptyBounds",
     .settings = MonitorSettings(1, false),
     .config = Config({Display(1, 0, 0, 0, 1080)}),
     .code = -3030003},
    {.name = "MonitorQueryFails", .settings = MonitorSettings(1, false), .failQueries = true, .code = -3030002},
    {.name = "AppLargerPartWinsWithEvenSize",
     .settings = AppSettings(50, 500),
     .windows = {Win(50, 500, "Editor", "Doc", 0, 1700, 100, 300, 301)},
     .windowsOut = {50},
     .captureRect = {1700, 100, 1920, 400}},
    {.name = "AppTieGoesToFirstDisplay",
     .settings = AppSettings(50, 500),
     .windows = {Win(50, 500, "Editor", "Doc", 0, 1820, 0, 200, 100)},
     .windowsOut = {50},
     .captureRect = {1820, 0, 1920, 100}},
    {.name = "AppOnePointPartIsTooSmall",
     .settings = AppSettings(50, 500),
     .windows = {Win(50, 500, "Editor", "Doc", 0, 1919, 0, 1, 100)},
     .code = -104},
    {.name = "AppOnNoDisplay",
     .settings = AppSettings(50, 500),
     .windows = {Win(50, 500, "Editor", "Doc", 0, 5000, 0, 100, 100)},
     .code = -3020006},
    {.name = "AppClipInsetsShrinkTheCapture",
     .settings = AppSettings(50, 500),
     .windows = {Win(50, 500, "Editor", "Doc", 0, 100, 100, 400, 300)},
     .clip = {10, 20, 30, 40},
     .windowsOut = {50},
     .captureRect = {110, 120, 470, 360}},
    {.name = "AppClipConsumingTheWindow",
     .settings = AppSettings(50, 500),
     .windows = {Win(50, 500, "Editor", "Doc", 0, 100, 100, 400, 300)},
     .clip = {200, 0, 200, 0},
     .code = -3020006},
    {.name = "AppComposesMenusAndUnnamedCompanions",
     .settings = AppSettings(50, 500),
     .windows = {Win(60, 500, "Editor", "menu", 101, 0, 0, 50, 50), Win(61, 500, "Editor", "", 0, 0, 0, 50, 50),
                 Win(63, 600, "Other", "x", 0, 0, 0, 50, 50), Win(50, 500, "Editor", "Doc", 0, 0, 0, 400, 300)},
     .windowsOut = {60, 61, 50},
     .captureRect = {0, 0, 400, 300}},
    {.name = "AppNamedSameLayerWindowInFrontEndsCompanions",
     .settings = AppSettings(50, 500),
     .windows = {Win(60, 500, "Editor", "menu", 101, 0, 0, 50, 50), Win(62, 500, "Editor", "Other", 0, 0, 0, 50, 50),
                 Win(61, 500, "Editor", "", 0, 0, 0, 50, 50), Win(50, 500, "Editor", "Doc", 0, 0, 0, 400, 300)},
     .windowsOut = {50}},
    {.name = "AppIncludeHandlesAndProcessesAreComposed",
     .settings = AppSettings(50, 500),
     .windows = {Win(70, 900, "Helper", "h", 0, 0, 0, 5, 5), Win(71, 901, "Tool", "t", 0, 0, 0, 5, 5),
                 Win(72, 902, "Else", "e", 0, 0, 0, 5, 5), Win(50, 500, "Editor", "Doc", 0, 0, 0, 400, 300)},
     .includeHandles = {71},
     .includeProcesses = {900},
     .windowsOut = {70, 71, 50}},
    {.name = "AppFilteredCompanionIsSkipped",
     .settings = AppSettings(50, 500),
     .windows = {Win(60, 500, "Editor", "menu", 101, 0, 0, 50, 50), Win(50, 500, "Editor", "Doc", 0, 0, 0, 400, 300)},
     .filterHandles = {60},
     .windowsOut = {50}},
    {.name = "AppPresentationSlideShowDisplayIsCaptured",
     .settings = AppSettings(80, 800),
     .windows = {Win(81, 800, "Microsoft PowerPoint", "Slide Show", 0, 1920, 0, 1920, 1080),
                 Win(80, 800, "Microsoft PowerPoint", "Deck", 0, 100, 100, 800, 600)},
     .windowsOut = {81, 80},
     .captureRect = {1920, 0, 3840, 1080}},
    {.name = "AppPresentationWithoutSlideShowUsesTheTarget",
     .settings = AppSettings(80, 800),
     .windows = {Win(83, 800, "Keynote", "panel", 0, 10, 10, 50, 50), Win(80, 800, "Keynote", "Deck", 0, 100, 100, 800, 600)},
     .windowsOut = {80},
     .captureRect = {100, 100, 900, 700}},
    {.name = "AppWpsOfficeFullScreenWindowBecomesTheHandle",
     .settings = AppSettings(90, 901),
     .windows = {Win(91, 901, "WPS Office", "Show", 0, 0, 0, 1920, 1080),
                 Win(90, 901, "WPS Office", "Doc", 0, 100, 100, 400, 300)},
     .windowsOut = {91},
     .captureRect = {0, 0, 1920, 1080},
     .handle = 91},
    {.name = "AppNoDisplays", .settings = AppSettings(50, 500), .config = Config({}), .code = -105},
    {.name = "AppTargetMissingOnFirstCall", .settings = AppSettings(50, 500), .code = -3020005},
    {.name = "WhiteBoardOffScreen",
     .settings = AppSettings(50, 500, true),
     .windows = {Win(50, 500, "Editor", "Doc", 0, 0, 0, 400, 300, false)},
     .code = -3020002},
    {.name = "WhiteBoardUnknownTarget", .settings = AppSettings(50, 500, true), .code = -3020001},
    {.name = "WhiteBoardIncludeProcessWindowsInFront",
     .settings = AppSettings(50, 500, true),
     .windows = {Win(95, 900, "Pen", "p", 0, 0, 0, 5, 5), Win(96, 1, "Else", "e", 0, 0, 0, 5, 5),
                 Win(50, 500, "Editor", "Doc", 0, 0, 0, 400, 300)},
     .includeProcesses = {900},
     .windowsOut = {95, 50},
     .captureRect = {0, 0, 400, 300}},
};

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, FilterScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// A change of presence takes up one call: -1020002 when the target appears after a miss, -1020003
// when it goes after being seen. The next call gives the steady result, 0 or -3020005. A target
// present from the first call gets 0 at once, as in the table, because nothing was missed before.
TEST(FilterStrategyAppTest, LostAndFoundAreReportedOncePerChange) {
  auto desktop = std::make_shared<FakeDesktop>();
  desktop->config = kTwoDisplays;
  FakeWindowProvider provider(desktop);
  const WindowDescription other = Win(99, 999, "Desk", "bg", 0, 0, 0, 10, 10);
  desktop->windows = {other};
  FilterStrategyApp strategy(AppSettings(50, 500), &provider);
  CapturerInfo info;
  EXPECT_EQ(strategy.CalcCaptureInfo(kTwoDisplays, info), -3020005);
  desktop->windows = {Win(50, 500, "Editor", "Doc", 0, 0, 0, 400, 300), other};
  EXPECT_EQ(strategy.CalcCaptureInfo(kTwoDisplays, info), -1020002);
  EXPECT_EQ(strategy.CalcCaptureInfo(kTwoDisplays, info), 0);
  desktop->windows = {other};
  EXPECT_EQ(strategy.CalcCaptureInfo(kTwoDisplays, info), -1020003);
  EXPECT_EQ(strategy.CalcCaptureInfo(kTwoDisplays, info), -3020005);
}

TEST(FilterStrategyAppTest, PresentationPrefersTheShowOverlappingThePreviousCapture) {
  auto desktop = std::make_shared<FakeDesktop>();
  desktop->config = kTwoDisplays;
  const WindowDescription deck = Win(80, 800, "Keynote", "Deck", 0, 100, 100, 800, 600);
  const WindowDescription show1 = Win(81, 800, "Keynote", "Show", 0, 0, 0, 1920, 1080);
  const WindowDescription show2 = Win(82, 800, "Keynote", "Show", 0, 1920, 0, 1920, 1080);
  desktop->windows = {show2, deck};
  FakeWindowProvider provider(desktop);
  FilterStrategyApp strategy(AppSettings(80, 800), &provider);
  CapturerInfo info;
  ASSERT_EQ(strategy.CalcCaptureInfo(kTwoDisplays, info), 0);
  EXPECT_EQ(info.captureRect, (DesktopRectLTRB{1920, 0, 3840, 1080}));
  // show1 is now in front, but show2 covers the rectangle of the previous call, so the capture
  // stays on display 2 and does not jump to {0, 0, 1920, 1080}. The first call, with show2 alone,
  // is what sets that rectangle.
  desktop->windows = {show1, show2, deck};
  ASSERT_EQ(strategy.CalcCaptureInfo(kTwoDisplays, info), 0);
  EXPECT_EQ(info.captureRect, (DesktopRectLTRB{1920, 0, 3840, 1080}));
}

TEST(FilterStrategyAppTest, AllZeroClipSwitchesClippingOff) {
  auto desktop = std::make_shared<FakeDesktop>();
  desktop->config = kTwoDisplays;
  desktop->windows = {Win(50, 500, "Editor", "Doc", 0, 100, 100, 400, 300)};
  FakeWindowProvider provider(desktop);
  FilterStrategyApp strategy(AppSettings(50, 500), &provider);
  CapturerInfo info;
  strategy.SetAppWindowClip(10, 10, 10, 10);
  ASSERT_EQ(strategy.CalcCaptureInfo(kTwoDisplays, info), 0);
  EXPECT_EQ(info.captureRect, (DesktopRectLTRB{110, 110, 490, 390}));
  // Four zeros bring back the window's full bounds on the next call, with no need for a new
  // strategy.
  strategy.SetAppWindowClip(0, 0, 0, 0);
  ASSERT_EQ(strategy.CalcCaptureInfo(kTwoDisplays, info), 0);
  EXPECT_EQ(info.captureRect, (DesktopRectLTRB{100, 100, 500, 400}));
}

// With filterWindow on, the set holds the own process id and the listed ones; with it off, the set
// stays empty even though a list was given and the self-process flag is on.
TEST(FilterStrategyMonitorTest, ExcludedProcessesFollowTheFlags) {
  auto desktop = std::make_shared<FakeDesktop>();
  FakeWindowProvider provider(desktop);
  FilterStrategyMonitor filtered(MonitorSettings(1, true), &provider);
  filtered.SetFilterProcess({300, 301});
  EXPECT_EQ(filtered.ExcludedProcessesForTesting(), (std::set<uint64_t>{kOwnPid, 300, 301}));
  FilterStrategyMonitor unfiltered(MonitorSettings(1, false), &provider);
  unfiltered.SetFilterProcess({300});
  EXPECT_TRUE(unfiltered.ExcludedProcessesForTesting().empty());
}

}  // namespace
}  // namespace zrtc::zxcapture
