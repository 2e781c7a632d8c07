#pragma once

// Drives one effect group: every operation is sent synchronously to the
// group's work thread, where the group's link runs. 10010: never handled.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "videoefx/video_effect_callbacks.h"
#include "videoefx/video_effect_group_manager.h"

namespace videoefx {

class VideoEffectLink;
class WorkThread;

constexpr int kMessageNotDelivered = 10010;

class IVideoEffectModule {
 public:
  virtual ~IVideoEffectModule() = default;
  virtual int StartEffect(const char* effectName) = 0;
  virtual void StopEffect(const char* effectName) = 0;
  virtual int SetConfig(const char* effectName, const char* config) = 0;
  virtual int SetParam(const char* effectName, const char* param) = 0;
  virtual int IsEffectStart(const char* effectName) = 0;
  // `length`: capacity in, text length out; -101 no buffer, -102 too small.
  virtual int GetConfig(const char* effectName, char* buffer, int* length) = 0;
  // Takes the frame over.
  virtual int Process(IVideoFrameBase* frame) = 0;
  virtual int SetProcessCallBack(IVideoEffectProcessCallback* callback) = 0;
};

namespace video_effect_module_message {

class VideoEffectModuleMessageBase {
 public:
  virtual ~VideoEffectModuleMessageBase() = default;
  virtual int DealInit(const std::string& groupName, EffectGroupInfo* info) = 0;
  virtual void DealUninit() = 0;
  virtual int DealStartEffect(const std::string& effectName) = 0;
  virtual void DealStopEffect(const std::string& effectName) = 0;
  virtual int DealSetConfig(const std::string& effectName, const std::string& config) = 0;
  virtual int DealSetParam(const std::string& effectName, const std::string& param) = 0;
  virtual int DealIsEffectStart(const std::string& effectName) = 0;
  virtual int DealGetConfig(const std::string& effectName, char* buffer, int* length) = 0;
  virtual void DealProcess(IVideoFrameBase* frame) = 0;
  virtual void DealSetProcessCallBack(IVideoEffectProcessCallback* callback) = 0;
};

}  // namespace video_effect_module_message

class VideoEffectModuleImpl : public IVideoEffectModule,
                              public video_effect_module_message::VideoEffectModuleMessageBase {
 public:
  VideoEffectModuleImpl() = default;
  ~VideoEffectModuleImpl() override = default;

  int Init(const std::string& groupName);
  void Uninit();

  int StartEffect(const char* effectName) override;
  void StopEffect(const char* effectName) override;
  int SetConfig(const char* effectName, const char* config) override;
  int SetParam(const char* effectName, const char* param) override;
  int IsEffectStart(const char* effectName) override;
  int GetConfig(const char* effectName, char* buffer, int* length) override;
  int Process(IVideoFrameBase* frame) override;
  int SetProcessCallBack(IVideoEffectProcessCallback* callback) override;

  int DealInit(const std::string& groupName, EffectGroupInfo* info) override;
  void DealUninit() override;
  int DealStartEffect(const std::string& effectName) override;
  void DealStopEffect(const std::string& effectName) override;
  int DealSetConfig(const std::string& effectName, const std::string& config) override;
  int DealSetParam(const std::string& effectName, const std::string& param) override;
  int DealIsEffectStart(const std::string& effectName) override;
  int DealGetConfig(const std::string& effectName, char* buffer, int* length) override;
  void DealProcess(IVideoFrameBase* frame) override;
  void DealSetProcessCallBack(IVideoEffectProcessCallback* callback) override;

 private:
  template <typename Deal>
  int Send(Deal deal);

  std::shared_ptr<VideoEffectLink> m_link;  // group thread only
  std::mutex m_threadMutex;                 // the work thread, dropped on the group thread by Uninit
  std::shared_ptr<WorkThread> m_workThread;
  std::string m_groupName;
  std::atomic<int> m_processCount{0};
};

}  // namespace videoefx
