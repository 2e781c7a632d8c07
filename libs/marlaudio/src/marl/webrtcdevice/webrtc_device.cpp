#include "marl/webrtcdevice/webrtc_device.h"

#include <cstring>
#include <utility>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"
#include "marl/base/threading/strand_executor.h"

namespace marl::business::webrtcdevice {

namespace {

using base::log::LogManager;
using base::threading::Fiber;

constexpr const char* kMemberTag = "marl.audio.webrtcDevice";
constexpr const char* kInitTag = "marl.audio.webrtcdevice";
constexpr int kListCapacity = 32;

std::shared_ptr<base::log::Logger> Tagged(const char* tag) { return LogManager::GetCommonLogger(tag); }

}  // namespace

void AdmLogLine(admwrap::AdmLogLevel level, const char* text, int length) {
  if (!text || length < 0) return;
  const std::string line(text, static_cast<std::size_t>(length));
  auto logger = Tagged("third.admwrap");
  switch (level) {
    case admwrap::kAdmLogDebug:
      logger->Debug(line);
      break;
    case admwrap::kAdmLogWarning:
      logger->Warn(line);
      break;
    case admwrap::kAdmLogError:
      logger->Error(line);
      break;
    default:
      logger->Info(line);
      break;
  }
}

namespace {

std::unique_ptr<admwrap::AdmApi> DefaultAdm() {
  return admwrap::AdmFactory::CreateAdmImpl(admwrap::kPlatformDefaultAudio);
}

std::string Field(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

// A start found no device to set.
void WarnNoDevice(base::log::Logger& logger, bool playout, const std::string& id) {
  if (playout) {
    logger.Warn("set audio playout device [{}] failed", id);
  } else {
    logger.Warn("set audio record device [{}] failed", id);
  }
}

}  // namespace

WebRtcDevice::WebRtcDevice() : WebRtcDevice(AdmMaker(&DefaultAdm)) {}

WebRtcDevice::WebRtcDevice(const AdmMaker& makeAdm, std::shared_ptr<base::threading::Executor> deviceExecutor)
    : logger(Tagged(kMemberTag)),
      executor(deviceExecutor ? std::move(deviceExecutor)
                              : std::make_shared<base::threading::StrandExecutor>("marl.webrtcDevice",
                                                                                  Fiber::GetWorkerExecutor())) {
  admwrap::AdmFactory::SetLogCallback(&AdmLogLine);
  adm = makeAdm ? std::shared_ptr<admwrap::AdmApi>(makeAdm()) : nullptr;
  auto initLogger = Tagged(kInitTag);
  if (!adm) {
    initLogger->Warn("Create AudioDeviceModule failed.");
    throw base::exception::MarlException("WebRtc device init failed", kWebRtcDeviceInitFailed);
  }
  logSink = std::make_unique<RtcLogSink>();
  initLogger->Info("init begin");
  if (adm->Init() != 0) logger->Warn("Failed to initialize the ADM.");
  initLogger->Info("init adm finish");
  if (adm->SetStereoPlayout(true) != 0) initLogger->Warn("Failed to set stereo playout mode.");
  initLogger->Info("SetStereoPlayout finish");
  if (adm->SetStereoRecording(true) != 0) initLogger->Warn("Failed to set stereo recording mode.");
  initLogger->Info("SetStereoRecording finish");
  base::profile::ProfileGet("audio.spkvolume.check", spkVolumeCheck);
}

WebRtcDevice::~WebRtcDevice() {
  // The module may still call the installed observer until it is cleared.
  if (adm) adm->SetAudioCallback(nullptr);
}

void WebRtcDevice::ReleaseAdmForTesting() {
  Run("ReleaseAdmForTesting", [](WebRtcDevice& self) {
    if (self.adm) self.adm->SetAudioCallback(nullptr);
    self.adm.reset();
  });
}

template <typename R, typename Body>
R WebRtcDevice::Run(const char* operation, R fallback, Body body) {
  return Run(operation, operation, std::move(fallback), std::move(body));
}

template <typename R, typename Body>
R WebRtcDevice::Run(const char* operation, const char* task, R fallback, Body body) {
  std::weak_ptr<WebRtcDevice> weak = weak_from_this();
  // A copy: the wait may outlast this object.
  const std::shared_ptr<base::threading::Executor> strand = executor;
  return Fiber::Await(
      [weak, operation, fallback = std::move(fallback), body = std::move(body)]() -> R {
        auto self = weak.lock();
        if (!self) {
          Tagged(kMemberTag)->Warn("failed to {}, WebRtcDevice is null.", operation);
          return fallback;
        }
        return body(*self);
      },
      strand, std::string("WebRtcDevice.") + task);
}

template <typename Body>
void WebRtcDevice::Run(const char* operation, Body body) {
  std::weak_ptr<WebRtcDevice> weak = weak_from_this();
  const std::shared_ptr<base::threading::Executor> strand = executor;
  Fiber::Await(
      [weak, operation, body = std::move(body)] {
        auto self = weak.lock();
        if (!self) {
          Tagged(kMemberTag)->Warn("failed to {}, WebRtcDevice is null.", operation);
          return;
        }
        body(*self);
      },
      strand, std::string("WebRtcDevice.") + operation);
}

void WebRtcDevice::OnStart() {
  if (auto self = weak_from_this().lock()) {
    feedback = std::make_shared<AudioDeviceFeedback>(self);
    feedback->Register();
  }
  Tagged(kInitTag)->Info("Onstart");
}

void WebRtcDevice::OnStop() {
  feedback.reset();
  StopRecord();
  StopPlayOut();
}

void WebRtcDevice::RegisterWebRtcObserver(const std::shared_ptr<admwrap::AudioDeviceFeedbackObserver>& observer) {
  Run("RegisterWebRtcObserver", [observer](WebRtcDevice& self) {
    if (!observer || !self.adm) return;
    const bool ok = self.adm->RegisterFeedbackObserver(observer.get());
    self.logger->Info("WebRtcDevice register oberver[{}] [{}]", static_cast<const void*>(observer.get()), ok);
  });
}

void WebRtcDevice::RemoveWebRtcObserver() {
  Run("RemoveWebRtcObserver", [](WebRtcDevice& self) {
    if (!self.adm) return;
    const bool ok = self.adm->RegisterFeedbackObserver(nullptr);
    self.logger->Info("WebRtcDevice remove oberver [{}]", ok);
  });
}

void WebRtcDevice::WebRtcAudioDeviceEvent(admwrap::AudioDeviceEvent event) {
  logger->Info("AudioDeviceManager::AudioDeviceFeedbackEvent event[{}]", static_cast<int>(event));
  std::weak_ptr<WebRtcDevice> weak = weak_from_this();
  Fiber::Async(
      [weak, event] {
        auto self = weak.lock();
        if (!self) {
          Tagged(kMemberTag)->Warn("WebRtcDevice is nullptr, ignore this event");
          return;
        }
        self->HandleDeviceEvent(static_cast<int>(event));
      },
      Fiber::GetLogicExecutorNoexcept(), "WebRtcDevice.WebRtcAudioDeviceEvent");
}

void WebRtcDevice::HandleDeviceEvent(int event) {
  switch (event) {
    case 1: {
      EnumAudioPlayOutDevices();
      std::lock_guard<std::mutex> lock(playoutIndexMutex);
      if (playoutDeviceIndex.count(spkId) != 0) onSpkDeviceError(spkId);
      break;
    }
    case 3: {
      EnumAudioRecordDevices();
      std::string mic;
      bool listed;
      {
        std::lock_guard<std::mutex> lock(recordIndexMutex);
        mic = micId;
        listed = recordDeviceIndex.count(micId) != 0;
      }
      if (listed) {
        onMicDeviceError(mic);
        if (!HasMicPermission()) onNoMicPermission(mic, kMicAccessDenied, std::string("no mic permission"));
      }
      break;
    }
    case 4:
      onAudioRestart();
      break;
    case 5:
      onAudioRestartCapture();
      break;
    case 6:
      onAudioRestartPlay();
      break;
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
      onAudioDeviceEvent(static_cast<audio_device::AudioDeviceEvent>(event - 7));
      break;
    default:
      break;
  }
}

// Playout and recording.

std::string WebRtcDevice::RememberedSpeaker() const {
  std::lock_guard<std::mutex> lock(playoutIndexMutex);
  return spkId;
}

std::string WebRtcDevice::RememberedMicrophone() const {
  std::lock_guard<std::mutex> lock(recordIndexMutex);
  return micId;
}

bool WebRtcDevice::SetPlayOutDevice(const std::string& id, bool fromStart) {
  if (id.empty()) {
    logger->Warn("set audio playout device [{}] failed", id);
    std::lock_guard<std::mutex> lock(playoutIndexMutex);
    spkId = id;
    return false;
  }
  return Run("SetPlayOutDevice", false,
             [id, fromStart](WebRtcDevice& self) { return self.ChoosePlayOutDevice(id, fromStart); });
}

bool WebRtcDevice::ChoosePlayOutDevice(const std::string& id, bool fromStart) {
  logger->Info("set audio playout device id = [{}]", id);
  {
    std::lock_guard<std::mutex> lock(playoutIndexMutex);
    spkId = id;
  }
  if (!adm) {
    logger->Warn("set audio playout device [{}] failed, adm is nullptr", id);
    return false;
  }
  adm->StopPlayout();
  const int32_t result = adm->SetPlayoutDevice(id.c_str());
  if (result != 0) {
    logger->Warn("set audio playout device[{}] failed[{}]", id, result);
    return false;
  }
  logger->Info("set audio playout device[{}] success[{}]", id, result);
  if (!fromStart) spkOpenRetryLeft.exchange(1);
  return true;
}

bool WebRtcDevice::SetRecordDevice(const std::string& id, bool fromStart) {
  if (id.empty()) {
    logger->Warn("set audio record device [{}] failed", id);
    std::lock_guard<std::mutex> lock(recordIndexMutex);
    micId = id;
    return false;
  }
  return Run("SetRecordDevice", false,
             [id, fromStart](WebRtcDevice& self) { return self.ChooseRecordDevice(id, fromStart); });
}

bool WebRtcDevice::ChooseRecordDevice(const std::string& id, bool fromStart) {
  logger->Info("set audio record device id = [{}]", id);
  {
    std::lock_guard<std::mutex> lock(recordIndexMutex);
    micId = id;
  }
  if (!adm) {
    logger->Warn("set audio record device [{}] failed, adm is nullptr", id);
    return false;
  }
  adm->StopRecording();
  const int32_t result = adm->SetRecordingDevice(id.c_str());
  if (result != 0) {
    logger->Warn("set audio record device[{}] failed[{}]", id, result);
    return false;
  }
  logger->Info("set audio record device[{}] success[{}]", id, result);
  if (!fromStart) micOpenRetryLeft.exchange(1);
  return true;
}

bool WebRtcDevice::SetRememberedDevice(bool playout, std::string& id) {
  if (id.empty()) {
    // Nothing was remembered when the start copied it; a choice stored since
    // is kept and applied (writing the empty copy back over it would make
    // every later start fail).
    {
      std::lock_guard<std::mutex> lock(playout ? playoutIndexMutex : recordIndexMutex);
      id = playout ? spkId : micId;
    }
    if (id.empty()) {
      WarnNoDevice(*logger, playout, id);
      return false;
    }
  }
  // The strand may still hold a choice posted before this start: the task
  // applies the identifier remembered when it runs.
  return Run(playout ? "SetPlayOutDevice" : "SetRecordDevice", false, [playout, &id](WebRtcDevice& self) {
    id = playout ? self.RememberedSpeaker() : self.RememberedMicrophone();
    if (id.empty()) {
      WarnNoDevice(*self.logger, playout, id);
      return false;
    }
    return playout ? self.ChoosePlayOutDevice(id, true) : self.ChooseRecordDevice(id, true);
  });
}

bool WebRtcDevice::StartPlayOut() {
  std::string id = RememberedSpeaker();
  if (!SetRememberedDevice(true, id)) {
    logger->Warn("Device set failed, start playOut stop");
    onSpkDeviceOpenFailed(id, 0, std::string("set spk device failed"));
    return false;
  }
  // The task is named after the operation; a module gone warns as the
  // device module's start does.
  return Run("StartPlayout", "StartPlayOut", false, [](WebRtcDevice& self) {
    const std::string spk = self.RememberedSpeaker();
    self.logger->Info("start playout device_id = [{}]", spk);
    if (!self.adm) {
      self.logger->Warn("failed to StartPlayout, adm is null.");
      self.HandleSpkOpenFailed(0, "adm is null");
      return false;
    }
    if (self.adm->Playing()) {
      self.logger->Info("start playout but it already started.");
      return true;
    }
    if (const int32_t code = self.adm->InitPlayout(); code != 0) {
      self.logger->Warn("ADM init playout failed[{}]", code);
      self.HandleSpkOpenFailed(code, "init playout failed");
      return false;
    }
    if (const int32_t code = self.adm->StartPlayout(); code != 0) {
      self.logger->Warn("ADM start playout failed[{}]", code);
      self.adm->StopPlayout();
      self.HandleSpkOpenFailed(code, "start playout failed");
      return false;
    }
    self.logger->Info("start playout success");
    if (self.spkVolumeCheck) self.CheckSpkVolume();
    return true;
  });
}

bool WebRtcDevice::StartRecord() {
  std::string id = RememberedMicrophone();
  if (!SetRememberedDevice(false, id)) {
    logger->Warn("Device set failed, start record stop.");
    onMicDeviceOpenFailed(id, 0, std::string("set record device failed"));
    return false;
  }
  return Run("StartRecord", false, [](WebRtcDevice& self) {
    const std::string mic = self.RememberedMicrophone();
    self.logger->Info("start record device_id = [{}]", mic);
    if (!self.adm) {
      self.logger->Warn(" failed to StartRecord, adm is null.");
      self.HandleMicOpenFailed(0, "adm is null");
      return false;
    }
    if (self.adm->Recording()) {
      self.logger->Info("start recording but it already started.");
      return true;
    }
    if (const int32_t code = self.adm->InitRecording(); code != 0) {
      self.logger->Warn("ADM init recording failed[{}]", code);
      self.HandleMicOpenFailed(code, " init record failed");
      return false;
    }
    if (const int32_t code = self.adm->StartRecording(); code != 0) {
      self.logger->Warn("ADM start recording failed[{}]", code);
      self.adm->StopRecording();
      self.HandleMicOpenFailed(code, "start record failed");
      return false;
    }
    self.logger->Info("start record success");
    return true;
  });
}

void WebRtcDevice::StopPlayOut() {
  Run("StopPlayOut", [](WebRtcDevice& self) {
    const std::string spk = self.RememberedSpeaker();
    self.logger->Info("stop playout begin, spkId = [{}]", spk);
    if (self.adm) self.adm->StopPlayout();
    self.logger->Info("stop playout end, spkId = [{}]", spk);
  });
}

void WebRtcDevice::StopRecord() {
  Run("StopRecord", [](WebRtcDevice& self) {
    const std::string mic = self.RememberedMicrophone();
    self.logger->Info("stop record begin, micId = [{}]", mic);
    if (self.adm) self.adm->StopRecording();
    self.logger->Info("stop record end, micId = [{}]", mic);
  });
}

void WebRtcDevice::HandleSpkOpenFailed(int32_t code, const std::string& message) {
  logger->Info("handle spk open failed times = [{}]", spkOpenRetryLeft.load());
  if (spkOpenRetryLeft.load() > 0) {
    --spkOpenRetryLeft;
    onAudioRestartPlay();
    return;
  }
  std::string spk;
  {
    std::lock_guard<std::mutex> lock(playoutIndexMutex);
    spk = spkId;
  }
  onSpkDeviceOpenFailed(spk, code, message);
}

void WebRtcDevice::HandleMicOpenFailed(int32_t code, const std::string& message) {
  logger->Info("handle mic open failed times = [{}]", micOpenRetryLeft.load());
  if (micOpenRetryLeft.load() > 0) {
    --micOpenRetryLeft;
    onAudioRestartCapture();
    return;
  }
  std::string mic;
  {
    std::lock_guard<std::mutex> lock(recordIndexMutex);
    mic = micId;
  }
  if (code == kMicAccessDenied) {
    onNoMicPermission(mic, kMicAccessDenied, message);
  } else {
    onMicDeviceOpenFailed(mic, code, message);
  }
}

void WebRtcDevice::CheckSpkVolume() {
  if (!adm) return;
  const int32_t current = adm->SpeakerVolume();
  if (current == -1) return;
  const int32_t maximum = adm->MaxSpeakerVolume();
  if (maximum == 0 || maximum == -1) return;
  const float currentF = static_cast<float>(current);
  const float maximumF = static_cast<float>(maximum);
  if (!(static_cast<double>(maximumF) * 0.1 > static_cast<double>(currentF))) return;
  const auto percent = static_cast<int32_t>(currentF / maximumF * 100.0f);
  std::string spk;
  {
    std::lock_guard<std::mutex> lock(playoutIndexMutex);
    spk = spkId;
  }
  onReportSpkVolumeTooLow(spk, percent);
}

std::vector<audio_device::DeviceInfo> WebRtcDevice::Enumerate(bool playout) {
  const char* side = playout ? "playout" : "record";
  logger->Info("enum audio {} devices begin", side);
  std::vector<audio_device::DeviceInfo> devices;
  if (!adm) return devices;
  admwrap::AdmDeviceRecord records[kListCapacity];
  std::memset(records, 0, sizeof(records));
  const int16_t count =
      playout ? adm->PlayoutDeviceList(records, kListCapacity) : adm->RecordingDeviceList(records, kListCapacity);
  logger->Info("get {} device list size = [{}]", side, count);
  for (int i = 0; i < count && i < kListCapacity; ++i) {
    audio_device::DeviceInfo info;
    info.friendlyName = Field(records[i].name, sizeof(records[i].name));
    info.deviceId = Field(records[i].id, sizeof(records[i].id));
    logger->Info("enum {} device id = [{}], name = [{}]", side, info.deviceId, info.friendlyName);
    devices.push_back(std::move(info));
  }
  {
    std::lock_guard<std::mutex> lock(playout ? playoutIndexMutex : recordIndexMutex);
    auto& index = playout ? playoutDeviceIndex : recordDeviceIndex;
    index.clear();
    for (std::size_t i = 0; i < devices.size(); ++i) index[devices[i].deviceId] = static_cast<int32_t>(i);
  }
  logger->Info("enum audio {} devices end", side);
  return devices;
}

std::vector<audio_device::DeviceInfo> WebRtcDevice::EnumAudioPlayOutDevices() {
  return Run("EnumAudioPlayOutDevices", std::vector<audio_device::DeviceInfo>{},
             [](WebRtcDevice& self) { return self.Enumerate(true); });
}

std::vector<audio_device::DeviceInfo> WebRtcDevice::EnumAudioRecordDevices() {
  return Run("EnumAudioRecordDevices", std::vector<audio_device::DeviceInfo>{},
             [](WebRtcDevice& self) { return self.Enumerate(false); });
}

// The queries and switches that only pass the module's answer on.
#define MARL_WEBRTC_DEVICE_QUERY(Operation, TaskName, Call)                                              \
  bool WebRtcDevice::Operation() {                                                                      \
    return Run(TaskName, false, [](WebRtcDevice& self) { return self.adm ? self.adm->Call() : false; }); \
  }
MARL_WEBRTC_DEVICE_QUERY(RecordingIsAvailable, "RecordingIsAvailable", RecordingIsAvailable)
MARL_WEBRTC_DEVICE_QUERY(PlayoutIsAvailable, "PlayoutIsAvaliable", PlayoutIsAvailable)
MARL_WEBRTC_DEVICE_QUERY(Recording, "Recording", Recording)
MARL_WEBRTC_DEVICE_QUERY(Playing, "Playing", Playing)
MARL_WEBRTC_DEVICE_QUERY(BuiltInAecIsAvailable, "BuiltInAecIsAvailable", BuiltInAecIsAvailable)
MARL_WEBRTC_DEVICE_QUERY(BuiltInAgcIsAvailable, "BuiltInAgcIsAvailable", BuiltInAgcIsAvailable)
MARL_WEBRTC_DEVICE_QUERY(BuiltInAnsIsAvailable, "BuiltInAnsIsAvailable", BuiltInAnsIsAvailable)
#undef MARL_WEBRTC_DEVICE_QUERY

#define MARL_WEBRTC_DEVICE_SWITCH(Effect)                                                              \
  int32_t WebRtcDevice::EnableBuiltIn##Effect(bool enable) {                                           \
    return Run("EnableBuiltIn" #Effect, int32_t{-1}, [enable](WebRtcDevice& self) -> int32_t {         \
      self.logger->Info("AudioDeviceManager EnableBuiltIn" #Effect " enable = [{}].", enable);         \
      if (!self.adm) return -1;                                                                        \
      const int32_t result = self.adm->EnableBuiltIn##Effect(enable);                                  \
      self.logger->Info("WebRtcDevice EnableBuiltIn" #Effect " with result[{}].", result);             \
      return result;                                                                                   \
    });                                                                                                \
  }
MARL_WEBRTC_DEVICE_SWITCH(Aec)
MARL_WEBRTC_DEVICE_SWITCH(Agc)
MARL_WEBRTC_DEVICE_SWITCH(Ans)
#undef MARL_WEBRTC_DEVICE_SWITCH

// Audio callback, microphone volume, mute, permission, lists.

void WebRtcDevice::SetAudioCallBack(const std::shared_ptr<admwrap::AudioFrameObserver>& observer) {
  Run("SetAudioCallBack", [observer](WebRtcDevice& self) {
    if (!self.adm) return;
    self.adm->SetAudioCallback(observer.get());
    // The module has let go of the previous one: it may be freed now.
    self.frameObserver = observer;
  });
}

#define MARL_WEBRTC_DEVICE_GET(Type, Operation, Fallback, Call)                                              \
  Type WebRtcDevice::Operation() {                                                                          \
    return Run(#Operation, Type{Fallback}, [](WebRtcDevice& self) { return self.adm ? self.adm->Call() : Type{Fallback}; }); \
  }
MARL_WEBRTC_DEVICE_GET(int32_t, GetMicrophoneVolume, -1, MicrophoneVolume)
MARL_WEBRTC_DEVICE_GET(int32_t, GetMaxMicrophoneVolume, -1, MaxMicrophoneVolume)
MARL_WEBRTC_DEVICE_GET(int32_t, GetMinMicrophoneVolume, -1, MinMicrophoneVolume)
MARL_WEBRTC_DEVICE_GET(bool, GetMicrophoneMuteState, false, MicrophoneMute)
MARL_WEBRTC_DEVICE_GET(bool, GetSpeakerMuteState, false, SpeakerMute)
#undef MARL_WEBRTC_DEVICE_GET

int32_t WebRtcDevice::SetMicrophoneVolume(uint32_t volume) {
  return Run("SetMicrophoneVolume", int32_t{-1},
             [volume](WebRtcDevice& self) { return self.adm ? self.adm->SetMicrophoneVolume(volume) : -1; });
}

int32_t WebRtcDevice::SetMicrophoneMuteState(bool mute) {
  return Run("SetMicrophoneMuteState", int32_t{-1},
             [mute](WebRtcDevice& self) { return self.adm ? self.adm->SetMicrophoneMute(mute) : -1; });
}

bool WebRtcDevice::HasMicPermission() {
  return Run("HasMicPermission", true, [](WebRtcDevice& self) {
    self.logger->Warn("mic permission check start");
    bool permitted = true;
    if (self.adm) {
      self.adm->StopRecording();
      const int32_t code = self.adm->InitRecording();
      self.adm->StopRecording();
      if (code == kMicAccessDenied) {
        self.logger->Warn("mic permission check end, no mic permission");
        permitted = false;
      }
    }
    self.logger->Warn("mic permission check end, result = [{}]", permitted);
    return permitted;
  });
}

std::vector<audio_device::DeviceInfo> WebRtcDevice::List(bool playout) {
  const char* side = playout ? "playout" : "record";
  std::vector<audio_device::DeviceInfo> devices;
  if (!adm) {
    logger->Warn("get {} device list failed, adm is nullptr", side);
    return devices;
  }
  admwrap::AdmDeviceRecord records[kListCapacity];
  std::memset(records, 0, sizeof(records));
  const int16_t count =
      playout ? adm->PlayoutDeviceList(records, kListCapacity) : adm->RecordingDeviceList(records, kListCapacity);
  logger->Info("get mobile {} device list size = [{}]", side, count);
  for (int i = 0; i < count && i < kListCapacity; ++i) {
    audio_device::DeviceInfo info;
    info.deviceId = Field(records[i].id, sizeof(records[i].id));
    info.friendlyName = Field(records[i].name, sizeof(records[i].name));
    logger->Info("enum mobile {} device[{}] device_id = [{}], device_name = [{}]", side, i, info.deviceId,
                 info.friendlyName);
    devices.push_back(std::move(info));
  }
  if (playout) devices.push_back(audio_device::DeviceInfo{"None", "None", {}, 0});
  return devices;
}

std::vector<audio_device::DeviceInfo> WebRtcDevice::GetPlayoutDeviceList() {
  return Run("GetPlayoutDeviceList", std::vector<audio_device::DeviceInfo>{},
             [](WebRtcDevice& self) { return self.List(true); });
}

std::vector<audio_device::DeviceInfo> WebRtcDevice::GetRecordDeviceList() {
  return Run("GetRecordDeviceList", std::vector<audio_device::DeviceInfo>{},
             [](WebRtcDevice& self) { return self.List(false); });
}

int32_t WebRtcDevice::GetMicrophoneGain() { return adm ? static_cast<int32_t>(adm->MicrophoneGain()) : -1; }
int32_t WebRtcDevice::GetMaxMicrophoneGain() { return adm ? static_cast<int32_t>(adm->MaxMicrophoneGain()) : -1; }
int32_t WebRtcDevice::GetMinMicrophoneGain() { return adm ? static_cast<int32_t>(adm->MinMicrophoneGain()) : -1; }
int32_t WebRtcDevice::GetCurrentMicrophoneGain() { return GetMicrophoneGain(); }

// Platform operations: one row each.

struct PlatformOperationRow {
  const char* name;
  const char* trace;
  const char* emptyAdm;
};

namespace {
// clang-format off
constexpr PlatformOperationRow kGetSystemStreamVolume{"GetSystemStreamVolume", "WebRtcDevice::GetSystemStreamVolume type = [{}]", "Get system stream volume failed, adm is nullptr"};
constexpr PlatformOperationRow kGetSystemStreamMaxVolume{"GetSystemStreamMaxVolume", "WebRtcDevice::GetSystemStreamMaxVolume type = [{}]", "Get system stream max volume failed, adm is nullptr"};
constexpr PlatformOperationRow kGetSystemStreamMinVolume{"GetSystemStreamMinVolume", "WebRtcDevice::GetSystemStreamMinVolume type = [{}]", "Get system stream min volume failed, adm is nullptr"};
constexpr PlatformOperationRow kSetAudioMode{"SetAudioMode", "WebRtcDevice::SetAudioMode = [{}]", "set audio mode failed, adm is nullptr"};
constexpr PlatformOperationRow kGetAudioMode{"GetAudioMode", "WebRtcDevice::GetAudioMode", "get audio mode failed, adm is nullptr"};
constexpr PlatformOperationRow kStartRingingVibration{"StartRingingVibration", "WebRtcDevice::StartRingingVibration", "start ring vibration failed, adm is nullptr"};
constexpr PlatformOperationRow kStopRingingVibration{"StopRingingVibration", "WebRtcDevice::StopRingingVibration", "stop ring vibration failed, adm is nullptr"};
constexpr PlatformOperationRow kRestartBluetoothManager{"RestartBluetoothManager", "WebRtcDevice::RestartBluetoothManager", "restart bluetooth manager failed, adm is nullptr"};
constexpr PlatformOperationRow kRestartSystemCallManager{"RestartSystemCallManager", "WebRtcDevice::RestartSystemCallManager", "restart system call manager failed, adm is nullptr"};
constexpr PlatformOperationRow kRequestAudioFocus{"RequestAudioFocus", "WebRtcDevice::RequestAudioFocus", "request audio focus failed, adm is nullptr"};
constexpr PlatformOperationRow kAbandonAudioFocus{"AbandonAudioFocus", "WebRtcDevice::AbandonAudioFocus", "abandon audio focus failed, adm is nullptr"};
constexpr PlatformOperationRow kGetRingMode{"GetRingMode", "WebRtcDevice::GetRingMode", "get ring mode failed, adm is nullptr"};
constexpr PlatformOperationRow kSetAudioStreamType{"SetAudioStreamType", "WebRtcDevice::SetAudioStreamType = [{}]", "set audio stream type failed, adm is nullptr"};
constexpr PlatformOperationRow kBluetoothPermission{"BluetoothPermission", "WebRtcDevice::BluetoothPermission", "get bluetooth permission failed, adm is nullptr"};
constexpr PlatformOperationRow kSystemCallStatusPermission{"SystemCallStatusPermission", "WebRtcDevice::SystemCallStatusPermission", "get systemcall status permission failed, adm is nullptr"};
// clang-format on
}  // namespace

template <typename R, typename Call, typename... TraceArgs>
R WebRtcDevice::PassThrough(const PlatformOperationRow& row, R fallback, Call call, TraceArgs... traceArgs) {
  return Run(row.name, fallback, [&row, fallback, call, traceArgs...](WebRtcDevice& self) -> R {
    self.logger->Info(fmt::format(fmt::runtime(row.trace), traceArgs...));
    if (!self.adm) {
      self.logger->Warn(row.emptyAdm);
      return fallback;
    }
    return call(self);
  });
}

void WebRtcDevice::SetSystemStreamVolume(int16_t type, uint32_t volume) {
  Run("SetSystemStreamVolume", [type, volume](WebRtcDevice& self) {
    if (!self.adm) {
      self.logger->Warn("Set system stream volume failed, adm is nullptr");
      return;
    }
    self.logger->Info("WebRtcDevice::SetSystemStreamVolume type = [{}], volume = [{}]", type, volume);
    self.adm->SetSystemStreamVolume(type, static_cast<int16_t>(volume & 0xffffu));
  });
}

int32_t WebRtcDevice::GetSystemStreamVolume(int16_t type) {
  return PassThrough(kGetSystemStreamVolume, int32_t{0},
                     [type](WebRtcDevice& self) { return self.adm->GetSystemStreamVolume(type); }, type);
}
int32_t WebRtcDevice::GetSystemStreamMaxVolume(int16_t type) {
  return PassThrough(kGetSystemStreamMaxVolume, int32_t{0},
                     [type](WebRtcDevice& self) { return self.adm->GetSystemStreamMaxVolume(type); }, type);
}
int32_t WebRtcDevice::GetSystemStreamMinVolume(int16_t type) {
  return PassThrough(kGetSystemStreamMinVolume, int32_t{0},
                     [type](WebRtcDevice& self) { return self.adm->GetSystemStreamMinVolume(type); }, type);
}
void WebRtcDevice::SetAudioMode(int32_t mode) {
  PassThrough(kSetAudioMode, 0, [mode](WebRtcDevice& self) { return (self.adm->SetAudioMode(mode), 0); }, mode);
}
int32_t WebRtcDevice::GetAudioMode() {
  return PassThrough(kGetAudioMode, int32_t{-1}, [](WebRtcDevice& self) { return self.adm->GetAudioMode(); });
}
void WebRtcDevice::StartRingingVibration() {
  PassThrough(kStartRingingVibration, 0, [](WebRtcDevice& self) { return (self.adm->StartRingingVibration(), 0); });
}
void WebRtcDevice::StopRingingVibration() {
  PassThrough(kStopRingingVibration, 0, [](WebRtcDevice& self) { return (self.adm->StopRingingVibration(), 0); });
}
void WebRtcDevice::RestartBluetoothManager() {
  PassThrough(kRestartBluetoothManager, 0,
              [](WebRtcDevice& self) { return (self.adm->RestartBluetoothManager(), 0); });
}
void WebRtcDevice::RestartSystemCallManager() {
  PassThrough(kRestartSystemCallManager, 0, [](WebRtcDevice& self) {
    self.adm->RestartSystemCallManager();
    self.onAppStatusChanged(static_cast<SystemCallStatus>(self.adm->GetSystemCallStatus()));
    return 0;
  });
}
bool WebRtcDevice::RequestAudioFocus() {
  return PassThrough(kRequestAudioFocus, false, [](WebRtcDevice& self) { return self.adm->RequestAudioFocus(); });
}
void WebRtcDevice::AbandonAudioFocus() {
  PassThrough(kAbandonAudioFocus, 0, [](WebRtcDevice& self) { return (self.adm->AbandonAudioFocus(), 0); });
}
admwrap::SystemRingMode WebRtcDevice::GetRingMode() {
  return PassThrough(kGetRingMode, admwrap::kRingModeNormal,
                     [](WebRtcDevice& self) { return self.adm->GetRingMode(); });
}
void WebRtcDevice::SetAudioStreamType(AudioStreamType type) {
  PassThrough(
      kSetAudioStreamType, 0,
      [type](WebRtcDevice& self) { return (self.adm->SetAudioStreamType(static_cast<int32_t>(type)), 0); },
      static_cast<uint32_t>(type));
}
bool WebRtcDevice::BluetoothPermission() {
  return PassThrough(kBluetoothPermission, false, [](WebRtcDevice& self) { return self.adm->BluetoothPermission(); });
}
bool WebRtcDevice::SystemCallStatusPermission() {
  return PassThrough(kSystemCallStatusPermission, false,
                     [](WebRtcDevice& self) { return self.adm->SystemCallStatusPermission(); });
}

// Feedback.

AudioDeviceFeedback::~AudioDeviceFeedback() {
  if (!device) return;
  try {
    device->RemoveWebRtcObserver();
  } catch (const std::exception& e) {
    Tagged(kMemberTag)->Warn("RemoveWebRtcObserver catch exception [{}]", e.what());
  }
}

void AudioDeviceFeedback::Register() {
  auto self = shared_from_this();
  if (device) device->RegisterWebRtcObserver(self);
}

void AudioDeviceFeedback::OnDeviceEvent(admwrap::AudioDeviceEvent event) {
  if (device) device->WebRtcAudioDeviceEvent(event);
}
void AudioDeviceFeedback::OnSystemCallStatus(int32_t status) {
  if (device) device->onAppStatusChanged(static_cast<SystemCallStatus>(status));
}
void AudioDeviceFeedback::OnSystemEvent(int32_t event) {
  if (device) device->onSystemEvent(static_cast<SystemEvent>(event));
}
void AudioDeviceFeedback::OnSystemRingMode(int32_t mode) {
  if (device) device->onSystemRingModeChanged(static_cast<admwrap::SystemRingMode>(mode));
}

}  // namespace marl::business::webrtcdevice
