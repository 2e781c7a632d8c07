/*
 * Drives the camera watcher with a temporary folder to watch, scripted answers for its nodes and a
 * clock moved by hand. Harness wires these into the watcher's options and records its callbacks as
 * text; the folder scripts then list steps and the events expected from them. Callbacks run apart
 * from the test body, so the records are guarded by a mutex and waited for. To show that no
 * further event is due, a sentinel node is sent through after the steps. Other tests cover the
 * node query itself, stopping and restarting, and synthetic cameras from the process-wide
 * registry.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/os/camera_device.h"
#include "beamora/os/camera_watcher.h"
#include "beamora/os/fake_camera.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"

namespace {

namespace fs = std::filesystem;
using beamora::os::CameraNodeAnswer;
using beamora::os::CameraWatcher;
using beamora::os::FakeCameraRegistry;
using beamora::testing::WaitUntil;
using Kind = CameraNodeAnswer::Kind;
using namespace std::chrono_literals;

// Must match the watcher's naming rule, or it would be ignored, and must not be used by a script,
// whose events would be mixed up with it.
constexpr char kSentinelNode[] = "video99";
constexpr char kSentinelId[] = "sentinel";

// A watcher on a folder of the test's own, nodes answering from a script,
// the clock moved by hand; events recorded as "+id" and "-id".
class Harness {
 public:
  explicit Harness(const std::string& name) : dir_(name), outside_(name + "_outside") {
    Answer(kSentinelNode, Kind::kCapture, kSentinelId);
    CameraWatcher::Options options;
    options.folder = dir_.path.string();
    // The watcher calls this instead of opening a device. The question is counted before it is
    // answered, and a node without a scripted answer gives kFailed.
    options.query = [this](const std::string& path) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++asked_[fs::path(path).filename().string()];
      auto it = answers_.find(fs::path(path).filename().string());
      return it == answers_.end() ? CameraNodeAnswer{Kind::kFailed, ""} : it->second;
    };
    // Reads the hand-moved clock, so a delay in the watcher passes only when Advance is called.
    options.now = [this] { return CameraWatcher::Clock::time_point(std::chrono::nanoseconds(now_ns_.load())); };
    options.on_connected = [this](const std::string& id) { Record("+" + id); };
    options.on_lost = [this](const std::string& id) { Record("-" + id); };
    options.on_warning = [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      warnings_.push_back(line);
    };
    // Created last, when the options are complete. It is not started here, so a test can first
    // fill the folder with nodes that are present from the beginning.
    watcher_ = std::make_unique<CameraWatcher>(std::move(options));
  }

  CameraWatcher& watcher() { return *watcher_; }
  fs::path Path(const std::string& node) const { return dir_.path / node; }

  // Replaces the earlier answer for the node; the watcher learns of it the next time it asks.
  void Answer(const std::string& node, Kind kind, const std::string& id = "") {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[node] = CameraNodeAnswer{kind, id};
  }
  void Create(const std::string& node) { Touch(Path(node)); }
  void Remove(const std::string& node) { fs::remove(Path(node)); }
  // Touch creates files with mode 0600, so this changes the attributes and leaves the content
  // alone.
  void Chmod(const std::string& node) { fs::permissions(Path(node), fs::perms::owner_all); }
  // The file is made in the other folder first, so the watched one sees a node moved in and not
  // one created in place.
  void RenameIn(const std::string& node) {
    Touch(outside_.path / node);
    fs::rename(outside_.path / node, Path(node));
  }
  void RenameOut(const std::string& node) { fs::rename(Path(node), outside_.path / node); }
  // Waits until the watcher asked `node` `times` times, so that what it
  // read of the clock for that event comes before the next Advance.
  void AwaitAsked(const std::string& node, int times) {
    EXPECT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return asked_[node] >= times;
    })) << node;
  }
  void Advance(std::chrono::milliseconds step) {
    // The clock moves before the wake-up, so the woken watcher already reads the new time.
    now_ns_ += std::chrono::nanoseconds(step).count();
    watcher_->Wake();
  }

  // What the watcher raised up to a sentinel node created now: events are
  // handled in order, so whatever the earlier steps raise comes before it.
  std::vector<std::string> EventsSoFar() {
    // The sentinel may have been used by an earlier call, so its new event is recognized by a
    // rising count and not by its mere presence.
    const size_t before = Count(kSentinelTag());
    Create(kSentinelNode);
    EXPECT_TRUE(WaitUntil([&] { return Count(kSentinelTag()) > before; }));
    Remove(kSentinelNode);
    // One call adds one "+" and one "-" of the sentinel, so both counts were equal at the start
    // and the same number serves here. Waiting for the loss also leaves the sentinel unknown to
    // the watcher, so that a later call can raise it again.
    EXPECT_TRUE(WaitUntil([&] { return Count("-" + std::string(kSentinelId)) > before; }));
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> result;
    for (const std::string& e : events_) {
      // Skips the sign and compares the id, which drops both sentinel events.
      if (e.substr(1) != kSentinelId) result.push_back(e);
    }
    return result;
  }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::string> Warnings() {
    std::lock_guard<std::mutex> lock(mutex_);
    return warnings_;
  }

 private:
  static std::string kSentinelTag() { return "+" + std::string(kSentinelId); }
  static void Touch(const fs::path& path) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    // A fatal assertion needs a function returning void. It leaves Touch alone; the caller goes
    // on.
    ASSERT_GE(fd, 0) << path;
    close(fd);
  }
  void Record(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  size_t Count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count(events_.begin(), events_.end(), event));
  }

  beamora::testing::TempDir dir_;
  beamora::testing::TempDir outside_;
  std::mutex mutex_;
  std::map<std::string, CameraNodeAnswer> answers_;
  // Questions per file name, which AwaitAsked polls.
  std::map<std::string, int> asked_;
  std::vector<std::string> events_;
  std::vector<std::string> warnings_;
  // Nanoseconds, starting at one second; Advance(500ms) makes it 1'500'000'000. Atomic because the
  // watcher reads it while a test moves it.
  std::atomic<int64_t> now_ns_{1'000'000'000};
  // Declared last and so destroyed first, while the mutex, the records and the folders that its
  // callbacks use still exist.
  std::unique_ptr<CameraWatcher> watcher_;
};

TEST(CameraNodeNameTest, VideoAndOneToTenDigits) {
  const struct {
    const char* name;
    bool matches;
  } cases[] = {{"video0", true},   {"video3", true},       {"video1234567890", true}, {"video12345678901", false},
               {"video", false},   {"videox", false},      {"video3a", false},        {"video-1", false},
               {"xvideo3", false}, {"v4l-subdev0", false}, {"video 3", false}};
  // The whole name has to match: ten digits pass and eleven fail, and a prefix as in "xvideo3" or
  // a tail as in "video3a" fails too.
  for (const auto& c : cases) EXPECT_EQ(beamora::os::IsCameraNodeName(c.name), c.matches) << c.name;
}

TEST(CameraNodeQueryTest, NodesThatAreNoCamerasAreTold) {
  beamora::testing::TempDir dir("camera_node_query");
  const fs::path plain = dir.path / "video0";
  { std::FILE* f = std::fopen(plain.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  // A plain file refuses the capability query; a node not there yet is not
  // ready (udev may still be making it).
  EXPECT_EQ(beamora::os::QueryCameraNode(plain.string()).kind, Kind::kFailed);
  EXPECT_EQ(beamora::os::QueryCameraNode((dir.path / "video1").string()).kind, Kind::kNotReady);
}

TEST(CameraNodeQueryTest, KernelCamerasCarryTheEnumerationsIds) {
  // With the registry off, the list holds kernel devices, whose nodes can be queried by path.
  FakeCameraRegistry::Instance().SetEnabled(false);
  const std::vector<beamora::os::CameraDeviceInfo> cameras = beamora::os::EnumerateCameras();
  if (cameras.empty()) GTEST_SKIP() << "no V4L2 camera on this machine";
  for (const auto& camera : cameras) {
    const CameraNodeAnswer answer = beamora::os::QueryCameraNode(camera.node);
    EXPECT_EQ(answer.kind, Kind::kCapture) << camera.node;
    // The watcher and the enumeration must give a camera the same id, or an event could not be
    // matched to a listed camera.
    EXPECT_EQ(answer.id, camera.unique_id) << camera.node;
  }
}

// One action of a script. Which fields count depends on op: kind and id belong to kAnswer, and ms
// is a time for kAdvanceMs but a number of questions for kAsked.
struct Step {
  enum Op { kAnswer, kCreate, kRemove, kChmod, kRenameIn, kRenameOut, kAsked, kAdvanceMs } op;
  std::string node;
  Kind kind = Kind::kCapture;
  std::string id;
  int ms = 0;
};

// Base of the small functions below, which let a script read as a list of calls; fields that an
// operation does not use keep their defaults.
Step On(Step::Op op, const std::string& node) {
  Step step;
  step.op = op;
  step.node = node;
  return step;
}
Step Answer(const std::string& node, Kind kind, const std::string& id = "") {
  Step step = On(Step::kAnswer, node);
  step.kind = kind;
  step.id = id;
  return step;
}
Step Create(const std::string& node) { return On(Step::kCreate, node); }
Step Remove(const std::string& node) { return On(Step::kRemove, node); }
Step Chmod(const std::string& node) { return On(Step::kChmod, node); }
Step RenameIn(const std::string& node) { return On(Step::kRenameIn, node); }
Step RenameOut(const std::string& node) { return On(Step::kRenameOut, node); }
Step Asked(const std::string& node, int times) {
  Step step = On(Step::kAsked, node);
  // The number of questions travels in ms and comes back out in RunSteps as the count for
  // AwaitAsked.
  step.ms = times;
  return step;
}
Step AdvanceMs(int ms) {
  Step step = On(Step::kAdvanceMs, "");
  step.ms = ms;
  return step;
}

// One case: steps done before the watcher starts, steps done while it runs, and the events and
// number of warnings that must result, sentinel excluded.
struct Script {
  const char* name;
  std::vector<Step> before_start;  // the folder as the watcher finds it
  std::vector<Step> steps;
  std::vector<std::string> expected;
  size_t warnings = 0;
};

void RunSteps(Harness& h, const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    switch (s.op) {
      case Step::kAnswer: h.Answer(s.node, s.kind, s.id); break;
      case Step::kCreate: h.Create(s.node); break;
      case Step::kRemove: h.Remove(s.node); break;
      case Step::kChmod: h.Chmod(s.node); break;
      case Step::kRenameIn: h.RenameIn(s.node); break;
      case Step::kRenameOut: h.RenameOut(s.node); break;
      case Step::kAsked: h.AwaitAsked(s.node, s.ms); break;
      case Step::kAdvanceMs: h.Advance(std::chrono::milliseconds(s.ms)); break;
    }
  }
}

TEST(CameraWatcherTest, FolderScripts) {
  // The scripts pin the retry delay to 500 ms: after the first question, 499 ms raise nothing and
  // 1 ms more brings "+cam". Asked(node, 1) stands between Create and the new Answer because the
  // first question could otherwise already get kCapture. Where two nodes share an id, "+cam" comes
  // with the first node and "-cam" with the last one to go.
  const Script scripts[] = {
      {"capture node appears", {}, {Answer("video3", Kind::kCapture, "cam"), Create("video3")}, {"+cam"}},
      {"metadata node", {}, {Answer("video3", Kind::kOther), Create("video3"), Remove("video3")}, {}},
      {"one of two nodes of an id goes",
       {},
       {Answer("video3", Kind::kCapture, "cam"), Answer("video4", Kind::kCapture, "cam"), Create("video3"),
        Create("video4"), Remove("video3")},
       {"+cam"}},
      {"both nodes of an id go",
       {},
       {Answer("video3", Kind::kCapture, "cam"), Answer("video4", Kind::kCapture, "cam"), Create("video3"),
        Create("video4"), Remove("video3"), Remove("video4")},
       {"+cam", "-cam"}},
      {"two ids", {},
       {Answer("video1", Kind::kCapture, "a"), Answer("video2", Kind::kCapture, "b"), Create("video1"),
        Create("video2"), Remove("video1")},
       {"+a", "+b", "-a"}},
      {"not accessible, then its permissions change",
       {},
       {Answer("video3", Kind::kNotReady), Create("video3"), Answer("video3", Kind::kCapture, "cam"), Chmod("video3")},
       {"+cam"}},
      {"not accessible, asked again when the delay passed",
       {},
       {Answer("video3", Kind::kNotReady), Create("video3"), Asked("video3", 1), Answer("video3", Kind::kCapture, "cam"),
        AdvanceMs(499)},
       {}},
      {"not accessible, the delay passed",
       {},
       {Answer("video3", Kind::kNotReady), Create("video3"), Asked("video3", 1), Answer("video3", Kind::kCapture, "cam"),
        AdvanceMs(499), AdvanceMs(1)},
       {"+cam"}},
      {"never accessible: given up once",
       {},
       {Answer("video3", Kind::kNotReady), Create("video3"), Asked("video3", 1), AdvanceMs(500), Asked("video3", 2),
        AdvanceMs(500)},
       {},
       1},
      {"a removal never seen", {Answer("video5", Kind::kOther), Create("video5")}, {Remove("video5"), Remove("video6")}, {}},
      {"names that are no video nodes",
       {},
       {Answer("videox", Kind::kCapture, "x"), Answer("video12345678901", Kind::kCapture, "long"),
        Answer("video1234567890", Kind::kCapture, "ten"), Create("videox"), Create("video12345678901"),
        Create("video1234567890")},
       {"+ten"}},
      {"renamed in and out",
       {},
       {Answer("video5", Kind::kCapture, "cam"), RenameIn("video5"), RenameOut("video5")},
       {"+cam", "-cam"}},
      {"present at start: known, removal reported",
       {Answer("video8", Kind::kCapture, "old"), Create("video8")},
       {Remove("video8")},
       {"-old"}},
      {"an attribute change of a known node", {Answer("video8", Kind::kCapture, "old"), Create("video8")},
       {Chmod("video8")}, {}},
  };
  FakeCameraRegistry::Instance().SetEnabled(false);
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    Harness h("camera_watcher_script");
    // Nodes made here are known to the watcher from the start and raise no "+", though their
    // removal is reported.
    RunSteps(h, script.before_start);
    ASSERT_TRUE(h.watcher().Start());
    RunSteps(h, script.steps);
    // Must come before the warnings are counted: it waits until the watcher has worked through the
    // steps.
    EXPECT_EQ(h.EventsSoFar(), script.expected);
    EXPECT_EQ(h.Warnings().size(), script.warnings);
    h.watcher().Stop();
  }
}

TEST(CameraWatcherTest, AFolderThatCannotBeWatchedFailsTheStart) {
  CameraWatcher::Options options;
  options.folder = "/nonexistent-camera-folder";
  std::vector<std::string> warnings;
  // No mutex is needed, as the warning is expected to be there when Start returns, and no watcher
  // is running afterwards.
  options.on_warning = [&](const std::string& line) { warnings.push_back(line); };
  CameraWatcher watcher(std::move(options));
  EXPECT_FALSE(watcher.Start());
  EXPECT_FALSE(watcher.IsRunning());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("/nonexistent-camera-folder"), std::string::npos);
}

TEST(CameraWatcherTest, NoCallbackAfterStopWhileNodesComeAndGo) {
  FakeCameraRegistry::Instance().SetEnabled(false);
  Harness h("camera_watcher_stop");
  // Eight nodes with an id each, so that every arrival and every loss is an event of its own.
  for (int i = 0; i < 8; ++i) h.Answer("video" + std::to_string(i), Kind::kCapture, "cam" + std::to_string(i));
  ASSERT_TRUE(h.watcher().Start());
  std::atomic<bool> churn{true};
  std::thread churner([&] {
    for (int round = 0; churn; ++round) {
      // Walks through video0 to video7 and starts over: round 9 uses video1.
      const std::string node = "video" + std::to_string(round % 8);
      h.Create(node);
      h.Remove(node);
    }
  });
  // Four events show that the watcher is in the middle of its work when it is stopped.
  ASSERT_TRUE(WaitUntil([&] { return h.Events().size() >= 4; }));
  h.watcher().Stop();
  // Taken while the other thread still creates and removes nodes; an event raised after Stop would
  // make the later count larger.
  const size_t at_stop = h.Events().size();
  EXPECT_FALSE(h.watcher().IsRunning());
  churn = false;
  // A round removes the node it created, so after the join the folder is empty and the restarted
  // watcher begins with no known camera.
  churner.join();
  EXPECT_EQ(h.Events().size(), at_stop);
  // A stopped watcher starts again with what is present.
  ASSERT_TRUE(h.watcher().Start());
  h.Create("video2");
  // Exactly one more event: the restart itself raises nothing for what came and went in between.
  EXPECT_TRUE(WaitUntil([&] { return h.Events().size() == at_stop + 1; }));
  EXPECT_EQ(h.Events().back(), "+cam2");
}

// Tests with the synthetic registry switched on. It is shared by the whole process, so it is
// emptied on both sides of a test and left disabled.
class CameraWatcherRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    registry().Clear();
    registry().SetEnabled(true);
    registry().SetHideRealDevices(true);
  }
  void TearDown() override {
    registry().Clear();
    registry().SetEnabled(false);
  }
  static FakeCameraRegistry& registry() { return FakeCameraRegistry::Instance(); }
  static beamora::os::FakeCameraConfig Camera(const std::string& id) {
    beamora::os::FakeCameraConfig camera;
    camera.unique_id = id;
    camera.name = "Camera " + id;
    return camera;
  }
};

TEST_F(CameraWatcherRegistryTest, SyntheticCamerasArePluggedLikeNodes) {
  // Present before the start, so its arrival is not reported; its removal is, as the last expected
  // event.
  ASSERT_TRUE(registry().AddCamera(Camera("before")));
  Harness h("camera_watcher_registry");
  ASSERT_TRUE(h.watcher().Start());
  ASSERT_TRUE(registry().AddCamera(Camera("fake-a")));
  ASSERT_TRUE(registry().Replug("fake-a"));
  ASSERT_TRUE(registry().AddCamera(Camera("fake-a")));  // added again under a present id
  ASSERT_TRUE(registry().RemoveCamera("fake-a"));
  EXPECT_FALSE(registry().RemoveCamera("fake-a"));
  ASSERT_TRUE(registry().RemoveCamera("before"));
  // Adding gives "+", the replug "-" and "+", adding again under the present id "-" and "+", and
  // the removal "-". The failed second removal gives nothing, and "-before" makes seven.
  const std::vector<std::string> expected = {"+fake-a", "-fake-a", "+fake-a", "-fake-a",
                                             "+fake-a", "-fake-a", "-before"};
  // Waits for the number first, then compares the whole list, so a missing event shows as a
  // timeout and a wrong order as a mismatch.
  ASSERT_TRUE(WaitUntil([&] { return h.Events().size() >= expected.size(); }));
  EXPECT_EQ(h.Events(), expected);
  // The folder and the registry are one list.
  h.Answer("video1", Kind::kCapture, "kernel-cam");
  h.Create("video1");
  ASSERT_TRUE(WaitUntil([&] { return h.Events().size() == expected.size() + 1; }));
  EXPECT_EQ(h.Events().back(), "+kernel-cam");

  // The id the watcher reports is the one the enumeration lists.
  ASSERT_TRUE(registry().AddCamera(Camera("cam-c")));
  ASSERT_TRUE(WaitUntil([&] { return h.Events().size() == expected.size() + 2; }));
  const auto cameras = beamora::os::EnumerateCameras();
  // One camera only: "kernel-cam" exists just in the harness's scripted answers, which the
  // enumeration does not ask.
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ("+" + cameras[0].unique_id, h.Events().back());
}

TEST_F(CameraWatcherRegistryTest, ADisabledRegistryAndAStoppedWatcherRaiseNothing) {
  Harness h("camera_watcher_registry_off");
  ASSERT_TRUE(h.watcher().Start());
  registry().SetEnabled(false);
  ASSERT_TRUE(registry().AddCamera(Camera("hidden")));
  // Enabling the registry does not make up for the arrival of "hidden" while it was off.
  registry().SetEnabled(true);
  ASSERT_TRUE(registry().AddCamera(Camera("shown")));
  ASSERT_TRUE(WaitUntil([&] { return !h.Events().empty(); }));
  // "shown" was added last, so an event for "hidden" would stand before it in this list.
  EXPECT_EQ(h.Events(), std::vector<std::string>{"+shown"});
  h.watcher().Stop();
  // The camera was known to the watcher, so a running one would report this removal.
  ASSERT_TRUE(registry().RemoveCamera("shown"));
  EXPECT_EQ(h.Events(), std::vector<std::string>{"+shown"});
}

TEST_F(CameraWatcherRegistryTest, ListenersSeeChangesInOrderAndClear) {
  std::mutex mutex;
  std::vector<std::string> seen;
  const int token = registry().AddListener([&](const std::string& id, bool present) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back((present ? "+" : "-") + id);
  });
  EXPECT_NE(token, 0);
  ASSERT_TRUE(registry().AddCamera(Camera("a")));
  ASSERT_TRUE(registry().AddCamera(Camera("b")));
  // Clearing reports a removal for each camera present, in the order in which they were added.
  registry().Clear();
  // Taken off before "c" is added, so "+c" must be missing from the list. After this the test
  // reads seen without the mutex.
  registry().RemoveListener(token);
  ASSERT_TRUE(registry().AddCamera(Camera("c")));
  EXPECT_EQ(seen, (std::vector<std::string>{"+a", "+b", "-a", "-b"}));
  // A token that was not handed out is ignored.
  registry().RemoveListener(12345);
}

}  // namespace
