// The video setting module: the in-process module on a real profile store
// (read back by sqlite3) beside the video profile module, the forwarding
// module against testing/app_peer, and the library's registration of both.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "beamora/testing/app_peer_fixture.h"
#include "beamora/testing/call_log.h"
#include "beamora/testing/client_api/scripted_module.h"
#include "beamora/testing/component_modules.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_profile.h"
#include "beamora/testing/wait.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/video_profile/video_profile_api.h"
#include "marl/video_profile/video_profile_impl.h"
#include "marl/video_setting/video_setting_api.h"
#include "marl/video_setting/video_setting_impl.h"
#include "marl/video_setting/video_setting_rpc.h"

namespace marl::video_setting::test {
namespace {

using base::threading::Fiber;
using beamora::testing::LogCapture;
using business::talk::media::video_profile::VideoProfileImpl;
using business::talk::media::video_setting::VideoSettingImpl;
using client_api::test::Drain;
using client_api::test::RegisteredModule;
using video::PortraitResolution;
using video::ShareMode;
using video::ShareResolution;

// Every event as text.
struct TextObserver : VideoSettingObserver, video_profile::VideoProfileObserver, beamora::testing::CallLog {
  // std::to_string has no bool overload; the value is promoted to int, so the text ends in 1 or 0.
  void onShareSmoothConfigChanged(bool v) override { Add("smooth " + std::to_string(v)); }
  void onShareModeConfigChanged(ShareMode v) override { Add("mode " + std::to_string(static_cast<int>(v))); }
  void onPortraitResolutionChanged(PortraitResolution v) override {
    Add("portrait " + std::to_string(static_cast<int>(v)));
  }
  void onShareResolutionChanged(ShareResolution v) override { Add("share " + std::to_string(static_cast<int>(v))); }
  void onTelepresenceConfigChanged(bool v) override { Add("telepresence " + std::to_string(v)); }
  // This parameter is the video profile module's own enum, which makes the method an overload of
  // the one above. The "profile" prefix shows in the log which module signalled.
  void onShareModeConfigChanged(video_profile::ShareMode v) override {
    Add("profile mode " + std::to_string(static_cast<int>(v)));
  }
  // What was heard once every event posted before ran.
  std::vector<std::string> Calls() {
    // Events are delivered on the callback executor. Reading the log without draining it first
    // could miss events that are posted but have not run yet.
    Drain(Fiber::GetCallbackExecutor());
    return CallLog::Calls();
  }
};

TEST(VideoSettingModule, PresetsOnAnEmptyStore) {
  // The temporary profile is made before the module, so the getters below meet a store without any
  // values and have to answer their presets.
  beamora::testing::TempProfile profile;
  VideoSettingImpl setting;
  EXPECT_EQ(setting.GetShareModeConfig(), ShareMode::Document);
  EXPECT_EQ(static_cast<int>(setting.GetPortraitResolution()), 0);
  // This preset is 2, unlike the other numeric ones, so a getter that fell back to plain zero
  // would fail here.
  EXPECT_EQ(static_cast<int>(setting.GetShareResolution()), 2);
  EXPECT_FALSE(setting.GetTelepresenceConfig());
  EXPECT_EQ(setting.GetVideoStreamFps(), 0);
  EXPECT_EQ(setting.GetShareStreamFps(), 0);
}

// Setters store, log and signal what they are given (the same value twice
// signals twice); the share mode reads 1 and 2 as stored and 0 otherwise,
// its line showing the stored value.
TEST(VideoSettingModule, SettersStoreLogAndSignalTheirValue) {
  beamora::testing::TempProfile profile;
  auto setting = std::make_shared<VideoSettingImpl>();
  // The static API functions find the module through its registration, so this has to come before
  // AddObserver and last until RemoveObserver.
  RegisteredModule<VideoSetting> registered(setting);
  auto observer = std::make_shared<TextObserver>();
  // TextObserver derives from two observer interfaces. The cast hands over the video setting side,
  // so the video profile events are not connected in this test.
  VideoSettingApi::AddObserver(std::static_pointer_cast<VideoSettingObserver>(observer));
  LogCapture log;

  // `set` is the raw number given to the setter and `read` is what the getter makes of it. They
  // differ for 5 and -1, which are stored unchanged but read as 0.
  struct ModeCase {
    int set;
    int read;
  };
  // For 5 the setter logs [5], the store holds 5, the getter logs [5] and answers 0. The casts are
  // needed to pass numbers for which the enum may have no name.
  for (const ModeCase c : {ModeCase{1, 1}, ModeCase{2, 2}, ModeCase{0, 0}, ModeCase{5, 0}, ModeCase{-1, 0}}) {
    SCOPED_TRACE(c.set);
    setting->SetShareModeConfig(static_cast<ShareMode>(c.set));
    EXPECT_EQ(static_cast<int>(setting->GetShareModeConfig()), c.read);
    // The count stays at one per pass because the five values differ and each pass calls the
    // getter once. The brackets keep [1] apart from [-1].
    EXPECT_EQ(log.Count({"[marl.video_setting]", "GetShareModeConfig: [" + std::to_string(c.set) + "]"}), 1);
    EXPECT_EQ(log.Count({"[marl.video_setting]", "SetShareModeConfig: [" + std::to_string(c.set) + "]"}), 1);
  }
  // The loop ended with -1, so 5 is set again to read the raw stored text. This call also accounts
  // for the second "mode 5" in the expected events.
  setting->SetShareModeConfig(static_cast<ShareMode>(5));
  EXPECT_EQ(profile.StoredValue("video.share_mode"), "5");

  setting->SetPortraitResolution(static_cast<PortraitResolution>(1));
  setting->SetShareResolution(static_cast<ShareResolution>(0));
  // Setting the same value again is deliberate: it must produce a second log line and a second
  // event, so the setter may not skip unchanged values.
  setting->SetShareResolution(static_cast<ShareResolution>(0));
  setting->SetTelepresenceConfig(true);
  // The two frame rate setters store and log their value but raise no event, which is why the
  // expected list below has no entry for them.
  setting->SetVideoStreamFps(15);
  setting->SetShareStreamFps(5);
  EXPECT_EQ(static_cast<int>(setting->GetPortraitResolution()), 1);
  EXPECT_EQ(static_cast<int>(setting->GetShareResolution()), 0);
  EXPECT_TRUE(setting->GetTelepresenceConfig());
  EXPECT_EQ(setting->GetVideoStreamFps(), 15);
  EXPECT_EQ(setting->GetShareStreamFps(), 5);
  EXPECT_TRUE(log.Contains("SetPortraitResolution resolution:1"));
  EXPECT_EQ(log.Count("SetShareResolution resolution:0"), 2);
  EXPECT_TRUE(log.Contains("SetTelepresenceConfig: [true]"));
  EXPECT_TRUE(log.Contains("SetVideoStreamFps: [15]"));
  EXPECT_TRUE(log.Contains("GetShareStreamFps: [5]"));
  EXPECT_EQ(profile.StoredValue("video.share_resolution"), "0");
  // The video frame rate is kept under a key without the "video." prefix that the share resolution
  // key has.
  EXPECT_EQ(profile.StoredValue("max_video_fps"), "15");

  // Five mode events come from the loop and one from the extra call, then follow the portrait, the
  // two share and the telepresence events. The modes appear as given, 5 and -1 included, not as
  // the getter reads them.
  EXPECT_EQ(observer->Calls(), (std::vector<std::string>{"mode 1", "mode 2", "mode 0", "mode 5", "mode -1", "mode 5",
                                                          "portrait 1", "share 0", "share 0", "telepresence 1"}));
  VideoSettingApi::RemoveObserver(std::static_pointer_cast<VideoSettingObserver>(observer));
}

// Three keys are shared with the video profile module: either module reads
// what the other wrote, and each signals only its own changes.
TEST(VideoSettingModule, SharedKeysWithTheVideoProfileModule) {
  // Both modules work on this one store. They share values through it and are not connected to
  // each other in this test.
  beamora::testing::TempProfile profile;
  auto setting = std::make_shared<VideoSettingImpl>();
  auto videoProfile = std::make_shared<VideoProfileImpl>();
  auto observer = std::make_shared<TextObserver>();
  // The module is filed under its interface type, not its implementation type, because the
  // interface is the key the API functions look it up by.
  base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(VideoSetting)), setting);
  RegisteredModule<video_profile::VideoProfile> registered(videoProfile);
  VideoSettingApi::AddObserver(std::static_pointer_cast<VideoSettingObserver>(observer));
  // The same observer listens to both modules, so a single log shows the order of events and which
  // module raised them.
  video_profile::VideoProfileApi::AddObserver(std::static_pointer_cast<video_profile::VideoProfileObserver>(observer));

  // The rate is written from each side in turn with a different number, 15 and then 24, so a value
  // left over from the previous step cannot satisfy the next check.
  setting->SetVideoStreamFps(15);
  EXPECT_EQ(videoProfile->GetVideoStreamFps(), 15);
  videoProfile->SetVideoStreamFps(24);
  EXPECT_EQ(setting->GetVideoStreamFps(), 24);
  videoProfile->SetShareStreamFps(7);
  EXPECT_EQ(setting->GetShareStreamFps(), 7);
  // kSmooth is 1 here and in the other module's enum. The two enum types are distinct, and what
  // they share is the stored number.
  videoProfile->SetShareModeConfig(video_profile::ShareMode::kSmooth);
  EXPECT_EQ(setting->GetShareModeConfig(), ShareMode::Smooth);
  setting->SetShareModeConfig(ShareMode::Intelligent);
  EXPECT_EQ(videoProfile->GetShareModeConfig(), video_profile::ShareMode::kIntelligent);
  // The value 5 is stored as it is, and the video profile module reads it as kDocument, just as
  // this module's getter reads it as 0.
  setting->SetShareModeConfig(static_cast<ShareMode>(5));
  EXPECT_EQ(videoProfile->GetShareModeConfig(), video_profile::ShareMode::kDocument);
  // Three mode changes give three events. The first was made through the video profile module and
  // shows up as "profile mode 1" without a "mode 1" beside it; the frame rate changes leave no
  // trace.
  EXPECT_EQ(observer->Calls(), (std::vector<std::string>{"profile mode 1", "mode 2", "mode 5"}));
  VideoSettingApi::RemoveObserver(std::static_pointer_cast<VideoSettingObserver>(observer));
  video_profile::VideoProfileApi::RemoveObserver(
      std::static_pointer_cast<video_profile::VideoProfileObserver>(observer));
}

// This has to match the path the forwarding module uses, because the fixture's peer is set up with
// it and the expected requests and subscription lines are built from it.
const std::string kPrefix = "/marl/video_setting/VideoSetting/";

class VideoSettingRpcTest : public beamora::testing::AppPeerFixture {
 protected:
  // The base fixture takes the prefix in its constructor, so the peer is configured for these
  // paths before a test body runs.
  VideoSettingRpcTest() : AppPeerFixture(kPrefix) {}
};

// Every operation is the other process's: the peer records the exact body,
// its reply is the answer (0 / false for a reply of another type), and no
// key of this process's store changes.
TEST_F(VideoSettingRpcTest, OperationsAreRequestsOfTheirBodiesAnsweredByTheirReplies) {
  // The temporary profile is in place before the first operation, so a value written locally by
  // mistake would be found by the check at the end.
  beamora::testing::TempProfile profile;
  media::video_setting::VideoSettingRpc rpc;
  // A row holds the operation, the peer's scripted reply, the call to make and the expected body.
  // Getters send null. Setters get replies such as "x" or "{}" to show that the reply's content
  // does not matter to them. A string "2" where a number is due reads as 0, while the number 5
  // comes through as 5, unlike the in-process getter, which turns it into 0. The rate -5 is sent
  // without being clamped.
  ExpectRequestBodies(kPrefix, {
      {"SetShareModeConfig", "x", [&] { rpc.SetShareModeConfig(ShareMode::Intelligent); }, R"({"mode":2})"},
      {"GetShareModeConfig", "5", [&] { EXPECT_EQ(static_cast<int>(rpc.GetShareModeConfig()), 5); }, "null"},
      {"GetShareModeConfig", "\"2\"", [&] { EXPECT_EQ(static_cast<int>(rpc.GetShareModeConfig()), 0); }, "null"},
      {"SetPortraitResolution", "", [&] { rpc.SetPortraitResolution(PortraitResolution{1}); },
       R"({"resolution":1})"},
      {"GetPortraitResolution", "1", [&] { EXPECT_EQ(static_cast<int>(rpc.GetPortraitResolution()), 1); }, "null"},
      {"SetShareResolution", "{}", [&] { rpc.SetShareResolution(ShareResolution{3}); }, R"({"resolution":3})"},
      {"GetShareResolution", "3", [&] { EXPECT_EQ(static_cast<int>(rpc.GetShareResolution()), 3); }, "null"},
      {"GetShareResolution", "{}", [&] { EXPECT_EQ(static_cast<int>(rpc.GetShareResolution()), 0); }, "null"},
      {"SetTelepresenceConfig", "x", [&] { rpc.SetTelepresenceConfig(true); }, R"({"enable":true})"},
      {"GetTelepresenceConfig", "true", [&] { EXPECT_TRUE(rpc.GetTelepresenceConfig()); }, "null"},
      {"GetTelepresenceConfig", "null", [&] { EXPECT_FALSE(rpc.GetTelepresenceConfig()); }, "null"},
      {"GetVideoStreamFps", "24", [&] { EXPECT_EQ(rpc.GetVideoStreamFps(), 24); }, "null"},
      {"GetShareStreamFps", "15", [&] { EXPECT_EQ(rpc.GetShareStreamFps(), 15); }, "null"},
      {"SetVideoStreamFps", "x", [&] { rpc.SetVideoStreamFps(30); }, R"({"fps":30})"},
      {"SetShareStreamFps", "x", [&] { rpc.SetShareStreamFps(-5); }, R"({"fps":-5})"},
  });
  // These are the keys behind the six settings, so a local write by any of the setters above would
  // show in one of them.
  for (const char* key : {"video.share_mode", "video.portrait_resolution", "video.share_resolution",
                          "video.telepresence_config", "max_video_fps", "video.share_stream_fps"}) {
    // The store may not have been created at all, so a missing store is accepted as well as an
    // empty value.
    const std::string stored = profile.StoredValue(key);
    EXPECT_TRUE(stored == "" || stored == "<no store>") << key << " = " << stored;
  }
}

// The other process's notifications are the module's signals, as observers
// of the client API hear them; unknown and malformed ones are dropped.
TEST_F(VideoSettingRpcTest, TheOtherProcessesNotificationsReachObservers) {
  LogCapture log;
  auto rpc = std::make_shared<media::video_setting::VideoSettingRpc>();
  // Constructing the forwarding module starts the subscription. Publishing has to wait for the
  // peer to confirm it, or the first texts could be lost.
  ASSERT_TRUE(peer.WaitForLine("subscribed " + kPrefix + "GetSignals"));
  // With the forwarding module filed under the interface, AddObserver below attaches to its
  // signals just as it would to those of the in-process module.
  base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(VideoSetting)), rpc);
  auto observer = std::make_shared<TextObserver>();
  VideoSettingApi::AddObserver(std::static_pointer_cast<VideoSettingObserver>(observer));
  const std::string path = kPrefix + "GetSignals";
  // Eleven texts give eight events. The first five are well formed. A mode sent as the string "2"
  // and a missing mode are both delivered as mode 0. The broken JSON, the unknown signal and the
  // text without data are dropped. The last one is well formed again, to show that the bad ones do
  // not end the subscription.
  const std::vector<std::string> texts{
      R"({"signal":"onShareSmoothConfigChanged","data":{"enable":true}})",
      R"({"signal":"onShareModeConfigChanged","data":{"mode":2}})",
      R"({"signal":"onPortraitResolutionChanged","data":{"resolution":1}})",
      R"({"signal":"onShareResolutionChanged","data":{"resolution":3}})",
      R"({"signal":"onTelepresenceConfigChanged","data":{"enable":false}})",
      R"({"signal":"onShareModeConfigChanged","data":{"mode":"2"}})",
      R"({"signal":"onShareModeConfigChanged","data":{}})",
      "{not json",
      R"({"signal":"onSomethingElse","data":{"mode":1}})",
      R"({"signal":"onShareResolutionChanged"})",
      R"({"signal":"onTelepresenceConfigChanged","data":{"enable":true}})",
  };
  for (const auto& text : texts) ASSERT_TRUE(peer.Publish(path, text));
  // The two "mode 0" entries come from the string mode and from the empty data object, so a field
  // that cannot be read is not a reason to drop the event.
  const std::vector<std::string> all{"smooth 1", "mode 2", "portrait 1", "share 3", "telepresence 0",
                               "mode 0",   "mode 0", "telepresence 1"};
  // Waiting for the number of events and comparing afterwards makes a mismatch print both lists.
  // As the last published text is a valid one, the eighth event is not complete before the dropped
  // texts were sent.
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return observer->Calls().size() == all.size(); }));
  EXPECT_EQ(observer->Calls(), all);
  // Just one of the three mode texts has the number 2 as its data, so its trace line is expected
  // once.
  EXPECT_EQ(log.Count({"[marl.app_communication.signal.trace]", path + "/onShareModeConfigChanged={\"mode\":2}"}), 1);
  VideoSettingApi::RemoveObserver(std::static_pointer_cast<VideoSettingObserver>(observer));
  // The subscription ends through the app-communication module, kept filed.
  base::module::ModuleManager::GetInstance()->Clear();
  base::module::ModuleManager::GetInstance()->Add(std::type_index(typeid(app_communication::AppHelper)), helper);
  // Clear() has already dropped the manager's reference, so this releases the test's own one and
  // lets the destructor end the subscription. Without the Clear() the module would stay alive and
  // the peer would not see it unsubscribe.
  rpc.reset();
  EXPECT_TRUE(peer.WaitForLine("unsubscribed " + kPrefix + "GetSignals"));
}

TEST(VideoSettingRegistration, InProcessForNineAppTypesForwardingForTwo) {
  // The outer vector holds one set of app types per registration, so the in-process registration
  // has to come first. The order of names inside a set does not matter.
  EXPECT_EQ(beamora::testing::RegisteredAppTypes(MARLVIDEO_LIBRARY, std::type_index(typeid(VideoSetting))),
            (std::vector<std::set<std::string>>{
                          {"zm", "ovo", "zmt", "zmr", "ovoPhone", "whiteBoard", "castScreen", "osd", "assist"},
                          {"zmk", "zmrSlave"}}));
}

}  // namespace
}  // namespace marl::video_setting::test
