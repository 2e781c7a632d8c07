// The effects manager: the configuration reader, and one process's whole
// life of the manager through the front functions.

#include <gtest/gtest.h>

#include <string>

#include "beamora/testing/wait.h"
#include "efx_test_support.h"
#include "videoefx/video_effect_group_manager.h"
#include "videoefx/video_effect_module.h"
#include "videoefx/video_efx_api.h"
#include "videoefx/video_efx_manager.h"

namespace marlvideo_efx_test {
namespace {

using videoefx::EfxConfig;
using videoefx::ParseEfxConfig;

TEST(EfxConfigReader, ResultsByShape) {
  struct Case {
    std::string text;
    int result;
  };
  for (const auto& c : {Case{"", -1}, Case{"[", -2}, Case{"[] // comment", -2}, Case{std::string(1024 * 1024 + 1, ' '), -2},
                        Case{"{}", -2}, Case{"\"text\"", -2}, Case{"[]", -3}, Case{"[1, \"x\", {}]", 0}}) {
    EfxConfig config;
    EXPECT_EQ(ParseEfxConfig(c.text, config), c.result) << c.text.substr(0, 40);
  }
}

TEST(EfxConfigReader, GroupsAndModules) {
  EfxConfig config;
  ASSERT_EQ(ParseEfxConfig(R"([
    {"name": "a", "max_frame_rate": 30, "modules": [
      {"name": "invert", "lib_name": "efx_invert", "init_config": {"k": "vé"}, "start_config": [1, 2], "enable": true},
      {"name": "mask", "lib_name": "efx_mask"},
      {"name": "invert", "lib_name": "efx_invert2", "enable": false},
      {"name": "", "lib_name": "x"}, {"name": "y", "lib_name": ""}, 7]},
    {"name": "b", "max_frame_rate": 15.5, "modules": {}},
    {"name": "c"},
    {"name": "", "modules": [{"name": "lost", "lib_name": "l"}]},
    {"name": "d", "max_frame_rate": 99999999999},
    {"name": "b", "max_frame_rate": 12, "modules": [{"name": "pass", "lib_name": "efx_pass", "enable": true}]}
  ])",
                           config),
            0);
  ASSERT_EQ(config.groups.size(), 4U);
  const auto& a = config.groups.at("a");
  EXPECT_EQ(a.max_frame_rate, 30);
  ASSERT_EQ(a.effects.size(), 2U);
  EXPECT_EQ(a.effects[0].effect_name, "mask");
  EXPECT_EQ(a.effects[1].effect_name, "invert") << "a repeated name moves to its later place";
  EXPECT_FALSE(a.effects[1].enable);
  EXPECT_EQ(config.libs.at("invert").lib_name, "efx_invert2") << "the later module wins";
  EXPECT_EQ(config.libs.at("invert").init_config, "null");
  EXPECT_EQ(config.libs.at("mask").start_config, "null");
  EXPECT_EQ(config.groups.at("b").max_frame_rate, 12) << "a later group replaces the rate and list";
  EXPECT_EQ(config.groups.at("b").effects.size(), 1U);
  EXPECT_EQ(config.groups.at("c").max_frame_rate, -1);
  EXPECT_TRUE(config.groups.at("c").effects.empty());
  EXPECT_EQ(config.groups.at("d").max_frame_rate, -1);
  EXPECT_EQ(config.libs.count("lost"), 0U);

  EfxConfig text;
  ASSERT_EQ(ParseEfxConfig(R"([{"name":"g","modules":[{"name":"e","lib_name":"l","init_config":{"k":"vé"},"start_config":[1,2]}]}])",
                           text),
            0);
  EXPECT_EQ(text.libs.at("e").init_config, "{\"k\":\"vé\"}") << "compact, non-ASCII kept";
  EXPECT_EQ(text.libs.at("e").start_config, "[1,2]");
}

class FrameCounter : public videoefx::IVideoEffectProcessCallback {
 public:
  void OnProcessResult(videoefx::IVideoFrameBase* frame) override {
    seen++;
    videoefx::VideoFrameBufManagerImpl::Instance().ReleaseFrameBuf(frame);
  }
  std::atomic<int> seen{0};
};

// Init once, operations, Uninit, and no second life: the manager is one per
// process, so this is the only test that drives it.
TEST(EfxManagerLife, InitOnceOperateUninitNeverAgain) {
  EfxLogLines log;
  CountingBufManager buffers;
  EXPECT_EQ(videoefx::VideoEfxSetFrameBufManager(&buffers), 0);
  EXPECT_EQ(videoefx::VideoEfxIsEffectSupport("mgr_pass", ""), videoefx::kMessageNotDelivered) << "before Init";
  EXPECT_TRUE(log.Contains("Work Thread Null"));

  const char* config = R"([{"name": "mgr_group", "max_frame_rate": 60, "modules": [
      {"name": "mgr_pass", "lib_name": "efx_pass", "start_config": {"s": 1}, "enable": true},
      {"name": "mgr_missing", "lib_name": "efx_not_there", "enable": true},
      {"name": "mgr_evil", "lib_name": "../evil", "enable": true}]}])";
  EXPECT_EQ(videoefx::VideoEfxInit(config), 0);
  EXPECT_EQ(videoefx::VideoEfxInit("[]"), 0) << "a second Init answers the first result";
  EXPECT_EQ(videoefx::VideoEfxIsEffectSupport("mgr_pass", "x"), 0);
  EXPECT_EQ(videoefx::VideoEfxIsEffectSupport("mgr_missing", "x"), -1);
  EXPECT_EQ(videoefx::VideoEfxIsEffectSupport("mgr_evil", "x"), -1);
  EXPECT_TRUE(log.Contains("effect library rejected: ../evil"));
  EXPECT_NE(videoefx::VideoEfxGetFunc("EfxTestCallLog"), nullptr);
  EXPECT_EQ(videoefx::VideoEfxGetFunc("NoSuchFunction"), nullptr);
  EXPECT_EQ(videoefx::VideoEfxCreateEffect(""), nullptr);
  EXPECT_EQ(videoefx::VideoEfxCreateEffect("mgr_unknown_group"), nullptr);

  videoefx::VideoEfxSetEffectConfig("mgr_pass", "{\"s\":2}");
  videoefx::VideoEfxSetEffectEnable("mgr_group", "mgr_missing", false);
  videoefx::IVideoEffectModule* module = videoefx::VideoEfxCreateEffect("mgr_group");
  ASSERT_NE(module, nullptr);
  char text[32] = {};
  int length = sizeof(text);
  ASSERT_EQ(module->GetConfig("mgr_pass", text, &length), 0);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "{\"s\":2}");
  EXPECT_EQ(module->IsEffectStart("mgr_missing"), -1);
  FrameCounter consumer;
  module->SetProcessCallBack(&consumer);
  for (int i = 0; i < 5; ++i) {
    auto* frame = buffers.CreateFrameBuf(32, 16);
    ASSERT_EQ(module->Process(frame), 0);
  }
  EXPECT_TRUE(beamora::testing::WaitUntil([&] { return consumer.seen >= 1; }, std::chrono::seconds(10)));
  videoefx::VideoEfxDestoryEffect(module);
  videoefx::VideoEfxDestoryEffect(nullptr);

  videoefx::VideoEfxUninit();
  EXPECT_TRUE(log.Contains("Time record func name (VideoEfxManager Uninit) begin"));
  EXPECT_TRUE(log.Contains("Video Effect Lib, Lib Name(efx_pass), module_quit (true) End."));
  EXPECT_EQ(videoefx::VideoEfxInit(config), videoefx::kInitAfterUninit);
  videoefx::VideoEfxUninit();
  EXPECT_EQ(buffers.Created(), buffers.Released()) << "no frame held after Uninit";
  videoefx::VideoEfxSetFrameBufManager(nullptr);
}

}  // namespace
}  // namespace marlvideo_efx_test
