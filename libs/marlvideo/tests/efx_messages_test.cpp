// The effect module's messages: each handler hands its data's arguments to
// the target's Deal operation of the same name and keeps the result; a
// message without data changes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "videoefx/video_effect_module.h"

namespace {

namespace msg = videoefx::video_effect_module_message;

class RecordingTarget : public msg::VideoEffectModuleMessageBase {
 public:
  int DealInit(const std::string& groupName, videoefx::EffectGroupInfo*) override { return Note("Init " + groupName, 1); }
  void DealUninit() override { Note("Uninit", 0); }
  int DealStartEffect(const std::string& name) override { return Note("StartEffect " + name, 2); }
  void DealStopEffect(const std::string& name) override { Note("StopEffect " + name, 0); }
  int DealSetConfig(const std::string& name, const std::string& config) override {
    return Note("SetConfig " + name + " " + config, 3);
  }
  int DealSetParam(const std::string& name, const std::string& param) override {
    return Note("SetParam " + name + " " + param, 4);
  }
  int DealIsEffectStart(const std::string& name) override { return Note("IsEffectStart " + name, 5); }
  int DealGetConfig(const std::string& name, char*, int* length) override {
    return Note("GetConfig " + name + " " + std::to_string(*length), 6);
  }
  void DealProcess(videoefx::IVideoFrameBase*) override { Note("Process", 0); }
  void DealSetProcessCallBack(videoefx::IVideoEffectProcessCallback*) override { Note("SetProcessCallBack", 0); }

  int Note(std::string call, int result) {
    calls.push_back(std::move(call));
    return result;
  }
  std::vector<std::string> calls;
};

template <typename Handler, typename Data>
int Deliver(Handler& handler, Data& data) {
  rtc::Message message;
  message.phandler = &handler;
  message.pdata = &data;
  handler.OnMessage(&message);
  return data.result;
}

TEST(EffectModuleMessages, EachHandlerCallsItsDealAndKeepsTheResult) {
  RecordingTarget target;
  int length = 64;
  struct Row {
    const char* call;
    int result;
    std::function<int()> deliver;
  };
  msg::InitMessageHandler init;
  msg::InitMessageData initData(&target, "g", nullptr);
  msg::UninitMessageHandler uninit;
  msg::UninitMessageData uninitData(&target);
  msg::StartEffectMessageHandler start;
  msg::StartEffectMessageData startData(&target, "fx");
  msg::StopEffectMessageHandler stop;
  msg::StopEffectMessageData stopData(&target, "fx");
  msg::SetConfigMessageHandler config;
  msg::SetConfigMessageData configData(&target, "fx", "{}");
  msg::SetParamMessageHandler param;
  msg::SetParamMessageData paramData(&target, "fx", "p=1");
  msg::IsEffectStartMessageHandler running;
  msg::IsEffectStartMessageData runningData(&target, "fx");
  msg::GetConfigMessageHandler get;
  msg::GetConfigMessageData getData(&target, "fx", nullptr, &length);
  msg::ProcessMessageHandler process;
  msg::ProcessMessageData processData(&target, nullptr);
  msg::SetProcessCallBackMessageHandler callback;
  msg::SetProcessCallBackMessageData callbackData(&target, nullptr);
  const std::vector<Row> rows = {
      {"Init g", 1, [&] { return Deliver(init, initData); }},
      {"Uninit", 0, [&] { return Deliver(uninit, uninitData); }},
      {"StartEffect fx", 2, [&] { return Deliver(start, startData); }},
      {"StopEffect fx", 0, [&] { return Deliver(stop, stopData); }},
      {"SetConfig fx {}", 3, [&] { return Deliver(config, configData); }},
      {"SetParam fx p=1", 4, [&] { return Deliver(param, paramData); }},
      {"IsEffectStart fx", 5, [&] { return Deliver(running, runningData); }},
      {"GetConfig fx 64", 6, [&] { return Deliver(get, getData); }},
      {"Process", 0, [&] { return Deliver(process, processData); }},
      {"SetProcessCallBack", 0, [&] { return Deliver(callback, callbackData); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    EXPECT_EQ(row.deliver(), row.result);
    ASSERT_FALSE(target.calls.empty());
    EXPECT_EQ(target.calls.back(), row.call);
  }
  EXPECT_EQ(target.calls.size(), rows.size());
}

TEST(EffectModuleMessages, AMessageWithoutDataIsIgnoredAndTheResultStaysUnhandled) {
  RecordingTarget target;
  msg::SetParamMessageHandler handler;
  rtc::Message empty;
  handler.OnMessage(&empty);
  handler.OnMessage(nullptr);
  EXPECT_TRUE(target.calls.empty());
  msg::SetParamMessageData data(&target, "fx", "p");
  EXPECT_EQ(data.result, videoefx::kMessageNotDelivered);
}

}  // namespace
