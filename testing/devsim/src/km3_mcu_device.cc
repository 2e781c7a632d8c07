#include "beamora/testing/devsim/km3_mcu_device.h"

#include <algorithm>
#include <cstring>

#include "beamora/os/hex_text.h"

namespace beamora::testing::devsim {

namespace {

constexpr int kHead = 6;
constexpr int kHelloBytes = 32;

void Put16(std::vector<uint8_t>& m, size_t at, uint16_t v) {
  m[at] = static_cast<uint8_t>(v);
  m[at + 1] = static_cast<uint8_t>(v >> 8);
}
uint16_t U16(const std::vector<uint8_t>& m, size_t at) { return static_cast<uint16_t>(m[at] | m[at + 1] << 8); }

void PutText(std::vector<uint8_t>& m, size_t at, size_t width, const std::string& text) {
  std::copy_n(text.begin(), std::min(text.size(), width), m.begin() + static_cast<long>(at));
}

}  // namespace

Km3McuDevice::Km3McuDevice(int reportLen) : m_packets(reportLen) {
  m_packets.SetResponder([this](int uid, const std::vector<uint8_t>& message) { return Answer(uid, message); });
}

std::vector<uint8_t> Km3McuDevice::Frame(uint8_t cmd, uint16_t p1, uint16_t p2, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> m(kHead + payload.size());
  m[0] = cmd;
  m[1] = static_cast<uint8_t>(payload.size());
  Put16(m, 2, p1);
  Put16(m, 4, p2);
  std::copy(payload.begin(), payload.end(), m.begin() + kHead);
  return m;
}

Km3Device::Responder::result_type Km3McuDevice::Answer(int uid, const std::vector<uint8_t>& message) {
  if (uid != 0 || message.size() < kHead) return {};
  McuFrame frame{message[0], message[1], U16(message, 2), U16(message, 4),
                 std::vector<uint8_t>(message.begin() + kHead, message.end())};
  std::lock_guard<std::mutex> lock(m_mutex);
  m_frames.push_back(frame);
  std::optional<std::vector<uint8_t>> answer;
  switch (frame.cmd) {
    case 0x00:
      if (frame.payload.size() == kHelloBytes) answer = Frame(0, 0, 0, m_hello ? *m_hello : frame.payload);
      break;
    case 0x01:
      answer = Frame(0x01, 0, 0, m_version1);
      break;
    case 0x07:
      answer = Frame(0x07, 0, 0, m_version7);
      break;
    case 0x05:  // the device restarts: no answer
      break;
    case 0x1b:
      answer = Frame(0x1b, 0, 0, m_features);
      break;
    case 0x1f:
      answer = Frame(0x1f, 0, m_settingVersion, m_settings);
      break;
    case 0x21:
      answer = Frame(0x21, static_cast<uint16_t>(m_idleStatus), m_idleValue, {});
      break;
    default:
      break;
  }
  if (!answer) return {};
  Km3Device::Responder::result_type out;
  const auto fault = m_faults.find(frame.cmd);
  if (fault != m_faults.end()) {
    const McuFault kind = fault->second;
    m_faults.erase(fault);
    if (kind == McuFault::kSilent) return {};
    out.push_back({0, kind == McuFault::kShort ? std::vector<uint8_t>{frame.cmd, 0, 0}
                                               : Frame(static_cast<uint8_t>(frame.cmd + 1), 0, 0, {})});
  }
  out.push_back({0, std::move(*answer)});
  return out;
}

void Km3McuDevice::SetHelloAnswer(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_hello = std::move(bytes);
}

void Km3McuDevice::SetVersion(const std::string& first, const std::string& second, const std::string& third) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::fill(m_version1.begin(), m_version1.end(), 0);
  std::fill(m_version7.begin(), m_version7.end(), 0);
  PutText(m_version1, 0, 23, first);
  PutText(m_version1, 24, 23, second);
  PutText(m_version7, 0, 64, third);
}

void Km3McuDevice::SetFeatureBitmap(std::vector<uint8_t> bitmap64) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_features = std::move(bitmap64);
}

void Km3McuDevice::SetSettingBitmap(std::vector<uint8_t> bitmap32, uint16_t version) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settings = std::move(bitmap32);
  m_settingVersion = version;
}

void Km3McuDevice::SetIdleStatus(int16_t status, uint16_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_idleStatus = status;
  m_idleValue = value;
}

void Km3McuDevice::ScriptFault(uint8_t cmd, McuFault fault) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults[cmd] = fault;
}

std::vector<McuFrame> Km3McuDevice::Frames() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_frames;
}

std::unique_ptr<Km3McuDevice> Km3McuDevice::FromJson(const nlohmann::json& entry) {
  if (!entry.is_object()) return nullptr;
  auto device = std::make_unique<Km3McuDevice>(entry.value("reportLen", 64));
  const auto version = entry.value("version", nlohmann::json::array());
  if (version.is_array() && version.size() == 3 && version[0].is_string() && version[1].is_string() &&
      version[2].is_string()) {
    device->SetVersion(version[0].get<std::string>(), version[1].get<std::string>(), version[2].get<std::string>());
  }
  if (entry.contains("hello")) {
    const auto bytes = beamora::os::FromHex(entry.value("hello", ""));
    if (!bytes) return nullptr;
    device->SetHelloAnswer(*bytes);
  }
  return device;
}

}  // namespace beamora::testing::devsim
