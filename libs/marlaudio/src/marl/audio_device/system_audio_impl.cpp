#include "marl/audio_device/system_audio_impl.h"

#include <charconv>

#include "admwrap/stable_id.h"
#include "beamora/os/audio_devices.h"
#include "marl/base/threading/fiber.h"

namespace marl::business::talk::media::audio_device {

namespace {

using base::threading::Fiber;
using beamora::os::AudioDirection;

constexpr double kMinDb = -96.0;
constexpr double kMaxDb = 0.0;

// The device id text as a number; 0 when it is not one (or overflows).
uint32_t ParseId(const std::string& text) {
  uint32_t value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size() ? value : 0;
}

std::string IdText(const std::string& name) {
  return name.empty() ? std::string() : std::to_string(admwrap::StableDeviceId(name));
}

}  // namespace

SystemAudioImpl::SystemAudioImpl()
    : m_logger(base::log::LogManager::GetCommonLogger("marl.audio.device.platform")),
      m_hidExecutor(std::make_shared<base::threading::ThreadPoolExecutor>("marl.hid", 1)) {
  const auto list = beamora::os::ListAudioDevices();
  if (!list.available) m_logger->Warn(list.error);
  for (const auto& device : list.devices) {
    m_logger->Info("system audio device id = [{}], uid = [{}], name = [{}], {}", device.id, device.name,
                   device.description, device.direction == AudioDirection::kOutput ? "output" : "input");
  }
  m_deviceSignal = std::make_unique<MacDeviceSignal>(0);
  beamora::os::AudioDeviceWatcher::Callbacks callbacks;
  callbacks.volumeChanged = [this](AudioDirection direction, const std::string& name,
                                   const beamora::os::AudioVolume& volume) {
    if (direction == AudioDirection::kOutput) {
      m_logger->Info("spk volume change, device_id = [{}]", IdText(name));
      onSpkVolumeChanged(volume.db, kMinDb, kMaxDb, volume.mute);
    } else {
      m_logger->Info("mic volume change, device_id = [{}]", IdText(name));
      onMicVolumeChanged(volume.db, kMinDb, kMaxDb, volume.mute);
    }
  };
  m_volumeWatcher = std::make_unique<beamora::os::AudioDeviceWatcher>(std::move(callbacks));
}

SystemAudioImpl::~SystemAudioImpl() {
  m_connections.clear();
  m_volumeWatcher.reset();
  m_deviceSignal.reset();
  if (m_hidExecutor) m_hidExecutor->Stop();
}

std::weak_ptr<SystemAudio> SystemAudioImpl::GetWeakPtr() {
  return std::static_pointer_cast<SystemAudio>(shared_from_this());
}

std::string SystemAudioImpl::GetSystemUsedMicId() {
  beamora::os::DefaultAudioDeviceNames names;
  return beamora::os::DefaultAudioDevices(&names) ? IdText(names.source) : std::string();
}

std::string SystemAudioImpl::GetSystemUsedSpkId() {
  beamora::os::DefaultAudioDeviceNames names;
  return beamora::os::DefaultAudioDevices(&names) ? IdText(names.sink) : std::string();
}

void SystemAudioImpl::SetCurrentUsed(bool speaker, const std::string& deviceId) {
  const uint32_t id = ParseId(deviceId);
  (speaker ? m_listenedSpkId : m_listenedMicId) = id;
  const std::string name = id ? admwrap::StableDeviceName(id) : std::string();
  m_volumeWatcher->Listen(speaker ? AudioDirection::kOutput : AudioDirection::kInput, name);
}

void SystemAudioImpl::SetCurrentUsedSpk(const std::string& deviceId) { SetCurrentUsed(true, deviceId); }
void SystemAudioImpl::SetCurrentUsedMic(const std::string& deviceId) { SetCurrentUsed(false, deviceId); }

int SystemAudioImpl::GetMicSampleRate(const std::string& deviceId) {
  m_logger->Info("get mic sampleRate id = [{}]", deviceId);
  const uint32_t id = ParseId(deviceId);
  const auto list = beamora::os::ListAudioDevices();
  for (const auto& device : list.devices) {
    if (device.direction == AudioDirection::kInput && id != 0 && ParseId(device.id) == id) {
      m_logger->Info("get mic sampleRate id = [{}] [{}]", deviceId, device.rate);
      return static_cast<int>(device.rate);
    }
  }
  m_logger->Warn("get mic sampleRate id = [{}] failed [{}]", deviceId, list.available ? "no such device" : list.error);
  return 0;
}

void SystemAudioImpl::OnStart() {
  m_logger->Info("System signal connect");
  std::weak_ptr<SystemAudioImpl> weak = shared_from_this();
  auto handler = [weak](DeviceEventDetail detail) {
    return [weak, detail](const std::string& text) {
      if (auto self = weak.lock()) self->HandleAudioDeviceEvent(detail, text);
    };
  };
  auto logic = Fiber::GetLogicExecutorNoexcept();
  m_connections.emplace_back(m_deviceSignal->onAudioDeviceChanged.Connect(handler(DeviceListChanged), logic,
                                                                          "deviceSignal.onAudioDeviceChanged"));
  m_connections.emplace_back(
      m_deviceSignal->audioMicChange.Connect(handler(SystemUsedMicChanged), logic, "deviceSignal.audioMicChange"));
  m_connections.emplace_back(
      m_deviceSignal->audioSpkChange.Connect(handler(SystemUsedSpkChanged), logic, "deviceSignal.audioSpkChange"));
}

void SystemAudioImpl::OnStop() {
  m_logger->Info("System signal disconnect");
  m_connections.clear();
}

}  // namespace marl::business::talk::media::audio_device
