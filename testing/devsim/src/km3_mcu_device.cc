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
  if (frame.cmd == 0x2e) {
    SppRelay* relay = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_frames.push_back(frame);
      if (m_scripted.find(0x2e) == m_scripted.end()) relay = m_relay;
    }
    if (relay) {
      // Taken; what the device behind answers comes as pass-through events.
      Km3Device::Responder::result_type out = {{0, Frame(0x2e, 0, 0, {})}};
      for (const auto& block : relay->Carry(frame.payload)) {
        std::vector<uint8_t> event = {63, 0, static_cast<uint8_t>(block.size()), static_cast<uint8_t>(block.size() >> 8)};
        event.insert(event.end(), block.begin(), block.end());
        out.push_back({7, std::move(event)});
      }
      return out;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames.pop_back();
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_frames.push_back(frame);
  std::optional<std::vector<uint8_t>> answer;
  const auto scripted = m_scripted.find(frame.cmd);
  switch (scripted != m_scripted.end() ? -1 : frame.cmd) {
    case -1:
      if (!scripted->second.empty()) answer = scripted->second;
      break;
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
    case 0x3f:
      if (m_relay) answer = Frame(0x3f, 0, 0, m_relay->Description());
      break;
    case 0x30:
      if (m_relay) answer = Frame(0x30, 0, 0, {static_cast<uint8_t>(m_relayUid), 1, 0, 0});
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
    case 0x03:
    case 0x04:
      if (frame.payload.size() == 54) {
        const std::string name(reinterpret_cast<const char*>(frame.payload.data()), strnlen(reinterpret_cast<const char*>(frame.payload.data()), 16));
        std::vector<uint8_t> record(54, 0);
        if (frame.cmd == 0x04) {
          m_env[name].assign(reinterpret_cast<const char*>(frame.payload.data() + 16), strnlen(reinterpret_cast<const char*>(frame.payload.data() + 16), 36));
        }
        const auto it = m_env.find(name);
        if (it != m_env.end()) {
          PutText(record, 0, 16, name);
          PutText(record, 16, 36, it->second);
        }
        answer = Frame(frame.cmd, 0, 0, record);
      }
      break;
    case 0x22:
      if (frame.payload.size() > frame.p1) {
        const std::string name(frame.payload.begin(), frame.payload.begin() + frame.p1);
        const auto it = m_env.find(name);
        std::vector<uint8_t> body(name.begin(), name.end());
        const std::string value = it == m_env.end() ? std::string() : it->second;
        body.insert(body.end(), value.begin(), value.end());
        answer = Frame(0x22, frame.p1, static_cast<uint16_t>(value.size() + m_overclaim), body);
      }
      break;
    case 0x23:
      if (frame.payload.size() >= static_cast<size_t>(frame.p1) + frame.p2) {
        const std::string name(frame.payload.begin(), frame.payload.begin() + frame.p1);
        m_env[name].assign(frame.payload.begin() + frame.p1, frame.payload.begin() + frame.p1 + frame.p2);
        answer = Frame(0x23, frame.p1, frame.p2, {});
      }
      break;
    case 0x45: {
      std::vector<uint8_t> size(4, 0);
      Put16(size, 0, static_cast<uint16_t>(m_log.size()));
      Put16(size, 2, static_cast<uint16_t>(m_log.size() >> 16));
      m_logCursor = 0;
      answer = Frame(0x45, 0, 0, size);
      break;
    }
    case 0x47: {
      const size_t count = std::min<size_t>(frame.p1, m_log.size() - m_logCursor);
      std::vector<uint8_t> chunk(m_log.begin() + static_cast<long>(m_logCursor),
                                 m_log.begin() + static_cast<long>(m_logCursor + count));
      m_logCursor += count;
      answer = Frame(0x47, static_cast<uint16_t>(count + m_logOvercount), 0, chunk);
      break;
    }
    case 0x46:
      answer = Frame(0x46, 0, static_cast<uint16_t>(Crc16Gsm(m_log) ^ (m_logBadCrc ? 1 : 0)), {});
      break;
    case 0x08:
    case 0x25: {
      const size_t width = frame.cmd == 0x08 ? 20 : 28;
      std::vector<uint8_t> list(width * m_partitions.size(), 0);
      for (size_t i = 0; i < m_partitions.size(); ++i) {
        const auto& part = m_partitions[i];
        PutText(list, i * width, 12, part.name);
        Put16(list, i * width + 12, static_cast<uint16_t>(part.addr));
        Put16(list, i * width + 14, static_cast<uint16_t>(part.addr >> 16));
        Put16(list, i * width + 16, static_cast<uint16_t>(part.size));
        Put16(list, i * width + 18, static_cast<uint16_t>(part.size >> 16));
        if (width == 28) {
          for (size_t v = 0; v < 4; ++v) Put16(list, i * width + 20 + 2 * v, part.version[v]);
        }
      }
      answer = Frame(frame.cmd, 0, 0, list);
      break;
    }
    case 0x0a:
    case 0x0b:
    case 0x0c: {
      const uint32_t addr = static_cast<uint32_t>(frame.p1) << 16 | frame.p2;
      if (frame.cmd == 0x0a && frame.payload.size() == 8) {
        uint64_t length = 0;
        for (int i = 0; i < 8; ++i) length |= static_cast<uint64_t>(frame.payload[i]) << (8 * i);
        for (auto it = m_flash.lower_bound(addr); it != m_flash.end() && it->first - addr < length;) it = m_flash.erase(it);
        answer = Frame(0x0a, 0, 0, {});
      } else if (frame.cmd == 0x0b) {
        for (size_t i = 0; i < frame.payload.size(); ++i) m_flash[addr + static_cast<uint32_t>(i)] = frame.payload[i];
        answer = Frame(0x0b, 0, 0, {});
      } else if (frame.cmd == 0x0c) {
        std::vector<uint8_t> bytes(frame.payload.size(), 0xFF);
        for (size_t i = 0; i < bytes.size(); ++i) {
          const auto it = m_flash.find(addr + static_cast<uint32_t>(i));
          if (it != m_flash.end()) bytes[i] = it->second;
        }
        answer = Frame(0x0c, 0, 0, bytes);
      }
      break;
    }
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

std::optional<std::vector<uint8_t>> Km3McuDevice::AnswerFrame(const std::vector<uint8_t>& frame) {
  for (auto& [uid, message] : Answer(0, frame)) {
    if (uid == 0) return std::move(message);
  }
  return std::nullopt;
}

void Km3McuDevice::AttachRelay(SppRelay* relay, int supportUid) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_relay = relay;
  m_relayUid = supportUid;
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

void Km3McuDevice::ScriptAnswer(uint8_t cmd, uint16_t p1, uint16_t p2, std::vector<uint8_t> payload) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_scripted[cmd] = Frame(cmd, p1, p2, payload);
}

void Km3McuDevice::ScriptSilence(uint8_t cmd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_scripted[cmd].clear();
}

void Km3McuDevice::SetEnv(const std::string& name, std::string value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_env[name] = std::move(value);
}

std::string Km3McuDevice::Env(const std::string& name) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_env.find(name);
  return it == m_env.end() ? std::string() : it->second;
}

void Km3McuDevice::SetEnvOverclaim(uint16_t extra) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_overclaim = extra;
}

// CRC-16/GSM: polynomial 0x1021 MSB first, initial 0, the result inverted.
uint16_t Km3McuDevice::Crc16Gsm(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0;
  for (uint8_t byte : bytes) {
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return static_cast<uint16_t>(~crc);
}

void Km3McuDevice::SetLogDump(std::vector<uint8_t> bytes, bool badCrc, uint16_t overcount) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_log = std::move(bytes);
  m_logCursor = 0;
  m_logBadCrc = badCrc;
  m_logOvercount = overcount;
}

void Km3McuDevice::SetPartitions(std::vector<Partition> partitions) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_partitions = std::move(partitions);
}

std::vector<uint8_t> Km3McuDevice::Flash(uint32_t addr, size_t length) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<uint8_t> bytes(length, 0xFF);
  for (size_t i = 0; i < length; ++i) {
    const auto it = m_flash.find(addr + static_cast<uint32_t>(i));
    if (it != m_flash.end()) bytes[i] = it->second;
  }
  return bytes;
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
  // A Bluetooth device behind a serial relay: {"link": "older" | "unified" |
  // "bare", "version": [T0, T1]}.
  if (entry.contains("spp")) {
    const auto spp = entry["spp"];
    if (!spp.is_object()) return nullptr;
    const std::string link = spp.value("link", "unified");
    const SppLink kind = link == "older" ? SppLink::kOlder : link == "bare" ? SppLink::kBare : SppLink::kUnified;
    device->m_behind = std::make_unique<Km3McuDevice>(64);
    const auto texts = spp.value("version", nlohmann::json::array());
    if (texts.is_array() && texts.size() == 2 && texts[0].is_string() && texts[1].is_string()) {
      device->m_behind->SetVersion(texts[0].get<std::string>(), texts[1].get<std::string>(), "");
    }
    device->m_ownedRelay = std::make_unique<SppRelay>(*device->m_behind, kind, 64);
    device->AttachRelay(device->m_ownedRelay.get());
  }
  if (entry.contains("hello")) {
    const auto bytes = beamora::os::FromHex(entry.value("hello", ""));
    if (!bytes) return nullptr;
    device->SetHelloAnswer(*bytes);
  }
  return device;
}

}  // namespace beamora::testing::devsim
