#include "videoefx/video_effect_module.h"

#include <cstring>

#include "rtckit/rtc_base/message_handler.h"
#include "videoefx/video_effect_link.h"
#include "videoefx/video_effect_log_output.h"
#include "videoefx/work_thread.h"

namespace videoefx {

namespace message = video_effect_module_message;

int VideoEffectModuleImpl::Send(rtc::MessageHandler& handler, message::MessageDataWithResult& data) {
  std::shared_ptr<WorkThread> thread;
  {
    std::lock_guard lock(m_threadMutex);
    thread = m_workThread;
  }
  if (!thread) {
    EFX_LOGI("Video Effect Module Name(%s) Send Task Failed For Work Thread Null", m_groupName.c_str());
    return data.result;
  }
  thread->SendTask(&handler, &data);
  return data.result;
}

int VideoEffectModuleImpl::Init(const std::string& groupName) {
  const char* name = groupName.c_str();
  EFX_LOGI("Video Effect Module Group Name(%s), Init", name);
  if (groupName.empty()) return -1;
  m_groupName = groupName;
  EffectGroupInfo info;
  const int found = VideoEffectGroupManager::Instance().GetEffectGroupInfo(groupName, info);
  if (found != 0) {
    EFX_LOGI("Video Effect Module Group Name(%s), Init Failed For Get Group Info Result(%d)", name, found);
    return found;
  }
  {
    std::lock_guard lock(m_threadMutex);
    m_workThread = info.work_thread;
  }
  if (!info.work_thread) {
    EFX_LOGI("Video Effect Module Group Name(%s), Init Failed Wrok Thread Null", name);
    return -2;
  }
  message::InitMessageHandler handler;
  message::InitMessageData data(this, groupName, &info);
  const int result = Send(handler, data);
  EFX_LOGI("Video Effect Module Group Name(%s), Init Result(%d)", name, result);
  return result;
}

int VideoEffectModuleImpl::DealInit(const std::string& groupName, EffectGroupInfo* info) {
  m_link = std::make_shared<VideoEffectLink>();
  std::shared_ptr<WorkThread> thread;
  {
    std::lock_guard lock(m_threadMutex);
    thread = m_workThread;
  }
  m_link->Start(thread, groupName, info ? info->max_frame_rate : -1,
                info ? info->effects : std::vector<EffectGroupItem>{});
  EFX_LOGI("Video Effect Module Name(%s), Deal Init Result(%d)", groupName.c_str(), 0);
  return 0;
}

void VideoEffectModuleImpl::Uninit() {
  const char* name = m_groupName.c_str();
  EFX_LOGI("Video Effect Module Group Name(%s), Uninit begin", name);
  bool hasThread = false;
  {
    std::lock_guard lock(m_threadMutex);
    hasThread = m_workThread != nullptr;
  }
  if (!hasThread) {
    EFX_LOGI("Video Effect Module Group Name(%s), Uninit end 1", name);
    return;
  }
  message::UninitMessageHandler handler;
  message::UninitMessageData data(this);
  Send(handler, data);
  EFX_LOGI("Video Effect Module Group Name(%s), Uninit end 2", name);
}

void VideoEffectModuleImpl::DealUninit() {
  EFX_LOGI("Video Effect Module Name(%s), Deal Uninit", m_groupName.c_str());
  {
    std::lock_guard lock(m_threadMutex);
    m_workThread.reset();
  }
  if (m_link) {
    m_link->Stop();
    m_link.reset();
  } else {
    EFX_LOGI("Video Effect Module Name(%s), Deal Uninit, Effect Link Null", m_groupName.c_str());
  }
}

int VideoEffectModuleImpl::StartEffect(const char* effectName) {
  const char* group = m_groupName.c_str();
  if (effectName == nullptr) {
    EFX_LOGI("Video Effect Module Group Name(%s), Start Effect Name Null", group);
    return -1;
  }
  EFX_LOGI("Video Effect Module Group Name(%s), Start Effect (%s)", group, effectName);
  const std::string name = effectName;
  message::StartEffectMessageHandler handler;
  message::StartEffectMessageData data(this, name);
  const int result = Send(handler, data);
  EFX_LOGI("Video Effect Module Group Name(%s), Start Effect (%s), Result(%d)", group, effectName, result);
  return result;
}

int VideoEffectModuleImpl::DealStartEffect(const std::string& effectName) {
  return m_link ? m_link->StartEffect(effectName) : -1;
}

void VideoEffectModuleImpl::StopEffect(const char* effectName) {
  const char* group = m_groupName.c_str();
  if (effectName == nullptr) {
    EFX_LOGI("Video Effect Module Group Name(%s), Stop Effect Name Null", group);
    return;
  }
  EFX_LOGI("Video Effect Module Group Name(%s), Stop Effect (%s) begin", group, effectName);
  const std::string name = effectName;
  message::StopEffectMessageHandler handler;
  message::StopEffectMessageData data(this, name);
  Send(handler, data);
  EFX_LOGI("Video Effect Module Group Name(%s), Stop Effect (%s) end", group, effectName);
}

void VideoEffectModuleImpl::DealStopEffect(const std::string& effectName) {
  if (m_link) m_link->StopEffect(effectName);
}

int VideoEffectModuleImpl::SetConfig(const char* effectName, const char* config) {
  const char* group = m_groupName.c_str();
  if (effectName == nullptr) {
    EFX_LOGI("Video Effect Module Group Name(%s), Set Config Effect Name Null", group);
    return -1;
  }
  if (config == nullptr) {
    EFX_LOGI("Video Effect Module Group Name(%s), Set Config Effect(%s), Config Null", group, effectName);
    return -2;
  }
  EFX_LOGI("Video Effect Module Group Name(%s), Set Config Effect(%s)", group, effectName);
  const std::string name = effectName;
  const std::string text = config;
  message::SetConfigMessageHandler handler;
  message::SetConfigMessageData data(this, name, text);
  const int result = Send(handler, data);
  EFX_LOGI("Video Effect Module Group Name(%s), Set Config Effect(%s), Result(%d)", group, effectName, result);
  return result;
}

int VideoEffectModuleImpl::DealSetConfig(const std::string& effectName, const std::string& config) {
  return m_link ? m_link->SetConfig(effectName, config) : -1;
}

int VideoEffectModuleImpl::SetParam(const char* effectName, const char* param) {
  const char* group = m_groupName.c_str();
  if (effectName == nullptr) {
    EFX_LOGI("Video Effect Module Group Name(%s), Set Param Effect Name Null", group);
    return -1;
  }
  if (param == nullptr) {
    EFX_LOGI("Video Effect Module Group Name(%s), Set Param Effect(%s), Param Null", group, effectName);
    return -2;
  }
  EFX_LOGI("Video Effect Module Group Name(%s), Set Param Effect(%s), Param(%s)", group, effectName, param);
  const std::string name = effectName;
  const std::string text = param;
  message::SetParamMessageHandler handler;
  message::SetParamMessageData data(this, name, text);
  const int result = Send(handler, data);
  EFX_LOGI("Video Effect Module Group Name(%s), Set Param Effect(%s), Param(%s), Result(%d)", group, effectName, param,
           result);
  return result;
}

int VideoEffectModuleImpl::DealSetParam(const std::string& effectName, const std::string& param) {
  return m_link ? m_link->SetParam(effectName, param) : -1;
}

int VideoEffectModuleImpl::IsEffectStart(const char* effectName) {
  const char* group = m_groupName.c_str();
  if (effectName == nullptr) {
    EFX_LOGI("Video Effect Module Group Name(%s), Is Effect Start Effect Name Null", group);
    return -1;
  }
  EFX_LOGI("Video Effect Module Group Name(%s), Is Effect Start Effect Name(%s)", group, effectName);
  const std::string name = effectName;
  message::IsEffectStartMessageHandler handler;
  message::IsEffectStartMessageData data(this, name);
  const int result = Send(handler, data);
  EFX_LOGI("Video Effect Module Group Name(%s), Is Effect Start Effect Name(%s), Result(%d)", group, effectName, result);
  return result;
}

int VideoEffectModuleImpl::DealIsEffectStart(const std::string& effectName) {
  return m_link ? m_link->IsEffectStart(effectName) : -1;
}

int VideoEffectModuleImpl::GetConfig(const char* effectName, char* buffer, int* length) {
  const char* group = m_groupName.c_str();
  if (effectName == nullptr) {
    EFX_LOGI("Video Effect Module Group Name(%s), Get Config Effect Name Null", group);
    return -1;
  }
  if (length == nullptr) return -101;
  EFX_LOGI("Video Effect Module Group Name(%s), Get Config Effect Name(%s), In Config Len(%d)", group, effectName,
           *length);
  const std::string name = effectName;
  message::GetConfigMessageHandler handler;
  message::GetConfigMessageData data(this, name, buffer, length);
  const int result = Send(handler, data);
  EFX_LOGI("Video Effect Module Group Name(%s), Get Config Effect Name(%s) Result(%d), Out Config Len(%d)", group,
           effectName, result, *length);
  return result;
}

int VideoEffectModuleImpl::DealGetConfig(const std::string& effectName, char* buffer, int* length) {
  if (!m_link) return -1;
  std::string text;
  const int found = m_link->GetConfig(effectName, text);
  if (found != 0) return found;
  if (buffer == nullptr) return -101;
  if (*length < 0 || text.size() >= static_cast<size_t>(*length)) return -102;
  std::memcpy(buffer, text.data(), text.size());
  *length = static_cast<int>(text.size());
  return 0;
}

int VideoEffectModuleImpl::Process(IVideoFrameBase* frame) {
  int count = ++m_processCount;
  if (count >= 0xFFFFFF) {
    m_processCount = 1;
    count = 1;
  }
  const char* group = m_groupName.c_str();
  if (frame == nullptr) {
    EFX_LOGI("Video Effect Module Group Name(%s), Process Video Frame Null", group);
    return -1;
  }
  if (count % 60 == 1) {
    EFX_LOGI("Video Effect Module Group Name(%s), Process Video Frame times(%d)", group, count);
  }
  message::ProcessMessageHandler handler;
  message::ProcessMessageData data(this, frame);
  const int result = Send(handler, data);
  // Nobody took the frame: it goes back, or the pool runs dry.
  if (result == kMessageNotDelivered) VideoFrameBufManagerImpl::Instance().ReleaseFrameBuf(frame);
  return 0;
}

void VideoEffectModuleImpl::DealProcess(IVideoFrameBase* frame) {
  if (frame == nullptr) return;
  auto owned = std::make_unique<VideoFrameFromBufManager>(frame);
  if (m_link) m_link->OnProcess(std::move(owned));
}

int VideoEffectModuleImpl::SetProcessCallBack(IVideoEffectProcessCallback* callback) {
  const char* group = m_groupName.c_str();
  EFX_LOGI("Video Effect Module Group Name(%s), Set Process Call Back(%p)", group, static_cast<void*>(callback));
  message::SetProcessCallBackMessageHandler handler;
  message::SetProcessCallBackMessageData data(this, callback);
  Send(handler, data);
  EFX_LOGI("Video Effect Module Group Name(%s), Set Process Call Back(%p), Result(%d)", group,
           static_cast<void*>(callback), 0);
  return 0;
}

void VideoEffectModuleImpl::DealSetProcessCallBack(IVideoEffectProcessCallback* callback) {
  if (m_link) m_link->SetProcessCallBack(callback);
}

}  // namespace videoefx
