/*
 * Carries effect calls from the caller's thread to a group's work thread and brings the results
 * back. A call's arguments travel in a message data object together with its target; the handler
 * written for that data type unpacks them and runs the matching Deal operation.
 * VideoEffectModuleImpl stands at both ends, as the interface the caller holds and as the target
 * the handlers call. Because the sender waits, a message can point at the caller's own buffer,
 * length or frame. Init has to succeed before a module is used, and Uninit has to run before it is
 * deleted.
 */
#pragma once

// Drives one effect group: every operation is sent synchronously to the
// group's work thread, where the group's link runs. 10010: never handled.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "rtckit/rtc_base/message_handler.h"
#include "videoefx/deal_message_handler.h"

#include "videoefx/video_effect_callbacks.h"
#include "videoefx/video_effect_group_manager.h"

namespace videoefx {

class VideoEffectLink;
class WorkThread;

// Results start at this value, so a caller can tell an operation that ran and failed from one that
// never ran. The effect wrapper's messages use a separate constant with the same value; change
// both together to keep one meaning.
constexpr int kMessageNotDelivered = 10010;

// What the holder of a module sees. A module is given back through the manager's DestoryEffect
// rather than deleted directly, since that is where Uninit runs before the delete.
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

// The side that runs on the work thread. Handlers know the module only by this class, which lets
// them be defined ahead of VideoEffectModuleImpl. The string references point into the message and
// end with it, so an implementation must copy a text it wants to keep.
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

// One synchronous message to the group's work thread: its data names the
// module (`target`) and carries the arguments; its handler calls the target's
// Deal operation of the same name and stores the result, which stays 10010
// when the message is never handled. Texts are copies made with the message.
class MessageDataWithResult : public rtc::MessageData {
 public:
  explicit MessageDataWithResult(VideoEffectModuleMessageBase* target) : target(target) {}
  VideoEffectModuleMessageBase* target;
  int result = kMessageNotDelivered;
};

class InitMessageData : public MessageDataWithResult {
 public:
  // Inside the initialiser parentheses the name means the parameter, not the member of the same
  // name, so the by-value copy is moved into the field.
  InitMessageData(VideoEffectModuleMessageBase* target, std::string groupName, EffectGroupInfo* info)
      : MessageDataWithResult(target), groupName(std::move(groupName)), info(info) {}
  std::string groupName;
  EffectGroupInfo* info;
};

class UninitMessageData : public MessageDataWithResult {
 public:
  using MessageDataWithResult::MessageDataWithResult;
};

// An effect name alone: start, stop and the start query.
class EffectNameMessageData : public MessageDataWithResult {
 public:
  EffectNameMessageData(VideoEffectModuleMessageBase* target, std::string effectName)
      : MessageDataWithResult(target), effectName(std::move(effectName)) {}
  std::string effectName;
};
// Start, stop and query share their fields but not their type: the handler template is
// instantiated per data type, so each operation keeps its own empty subclass.
class StartEffectMessageData : public EffectNameMessageData {
 public:
  using EffectNameMessageData::EffectNameMessageData;
};
class StopEffectMessageData : public EffectNameMessageData {
 public:
  using EffectNameMessageData::EffectNameMessageData;
};
class IsEffectStartMessageData : public EffectNameMessageData {
 public:
  using EffectNameMessageData::EffectNameMessageData;
};

// An effect name and a text: configuration or parameter.
class EffectTextMessageData : public MessageDataWithResult {
 public:
  EffectTextMessageData(VideoEffectModuleMessageBase* target, std::string effectName, std::string text)
      : MessageDataWithResult(target), effectName(std::move(effectName)), text(std::move(text)) {}
  std::string effectName;
  std::string text;
};
class SetConfigMessageData : public EffectTextMessageData {
 public:
  using EffectTextMessageData::EffectTextMessageData;
};
class SetParamMessageData : public EffectTextMessageData {
 public:
  using EffectTextMessageData::EffectTextMessageData;
};

// Unlike the effect name, the buffer and the length are not copied: DealGetConfig receives the
// caller's own memory, which must stay valid until the send returns.
class GetConfigMessageData : public MessageDataWithResult {
 public:
  GetConfigMessageData(VideoEffectModuleMessageBase* target, std::string effectName, char* buffer, int* length)
      : MessageDataWithResult(target), effectName(std::move(effectName)), buffer(buffer), length(length) {}
  std::string effectName;
  char* buffer;
  int* length;
};

// Holds the frame as a bare pointer and has no destructor to release it. If the message is never
// handled, the frame is still the sender's to deal with, and a result of 10010 is the sign of
// that.
class ProcessMessageData : public MessageDataWithResult {
 public:
  ProcessMessageData(VideoEffectModuleMessageBase* target, IVideoFrameBase* frame)
      : MessageDataWithResult(target), frame(frame) {}
  IVideoFrameBase* frame;
};

class SetProcessCallBackMessageData : public MessageDataWithResult {
 public:
  SetProcessCallBackMessageData(VideoEffectModuleMessageBase* target, IVideoEffectProcessCallback* callback)
      : MessageDataWithResult(target), callback(callback) {}
  IVideoEffectProcessCallback* callback;
};

class InitMessageHandler : public DealMessageHandler<InitMessageData> {
  int Deal(InitMessageData& d) override { return d.target->DealInit(d.groupName, d.info); }
};
// DealUninit returns nothing, so the 0 stands for having run at all; without it a completed call
// would look like the 10010 default. The stop, process and callback handlers do the same.
class UninitMessageHandler : public DealMessageHandler<UninitMessageData> {
  int Deal(UninitMessageData& d) override {
    d.target->DealUninit();
    return 0;
  }
};
class StartEffectMessageHandler : public DealMessageHandler<StartEffectMessageData> {
  int Deal(StartEffectMessageData& d) override { return d.target->DealStartEffect(d.effectName); }
};
class StopEffectMessageHandler : public DealMessageHandler<StopEffectMessageData> {
  int Deal(StopEffectMessageData& d) override {
    d.target->DealStopEffect(d.effectName);
    return 0;
  }
};
class SetConfigMessageHandler : public DealMessageHandler<SetConfigMessageData> {
  int Deal(SetConfigMessageData& d) override { return d.target->DealSetConfig(d.effectName, d.text); }
};
class SetParamMessageHandler : public DealMessageHandler<SetParamMessageData> {
  int Deal(SetParamMessageData& d) override { return d.target->DealSetParam(d.effectName, d.text); }
};
class IsEffectStartMessageHandler : public DealMessageHandler<IsEffectStartMessageData> {
  int Deal(IsEffectStartMessageData& d) override { return d.target->DealIsEffectStart(d.effectName); }
};
class GetConfigMessageHandler : public DealMessageHandler<GetConfigMessageData> {
  int Deal(GetConfigMessageData& d) override { return d.target->DealGetConfig(d.effectName, d.buffer, d.length); }
};
class ProcessMessageHandler : public DealMessageHandler<ProcessMessageData> {
  int Deal(ProcessMessageData& d) override {
    d.target->DealProcess(d.frame);
    return 0;
  }
};
class SetProcessCallBackMessageHandler : public DealMessageHandler<SetProcessCallBackMessageData> {
  int Deal(SetProcessCallBackMessageData& d) override {
    d.target->DealSetProcessCallBack(d.callback);
    return 0;
  }
};

}  // namespace video_effect_module_message

// Implements both sides in one object. The two base parts can lie at different addresses, so a
// pointer to one of them has to be converted by a cast that knows this class, not by way of void*.
class VideoEffectModuleImpl : public IVideoEffectModule,
                              public video_effect_module_message::VideoEffectModuleMessageBase {
 public:
  VideoEffectModuleImpl() = default;
  // Can be defaulted although VideoEffectLink and WorkThread are only declared here: a shared_ptr
  // fixes its deleter on creation, while a unique_ptr would need the full types. The destructor
  // stops nothing itself, which is why Uninit must come first.
  ~VideoEffectModuleImpl() override = default;

  // Anything but 0 is a failure, after which DealCreateEffect calls Uninit and discards the
  // module; Uninit therefore has to cope with an Init that stopped halfway.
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
  // Sends `data` with `handler` to the work thread; the message's result.
  int Send(rtc::MessageHandler& handler, video_effect_module_message::MessageDataWithResult& data);

  std::shared_ptr<VideoEffectLink> m_link;  // group thread only
  std::mutex m_threadMutex;                 // the work thread, dropped on the group thread by Uninit
  std::shared_ptr<WorkThread> m_workThread;
  std::string m_groupName;
  std::atomic<int> m_processCount{0};
};

}  // namespace videoefx
