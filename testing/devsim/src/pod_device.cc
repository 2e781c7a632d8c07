/*
 * Plays a casting pod's KM3 face from a scenario read out of JSON. The scenario's fields become
 * fixed values, files and an environment entry of a Km3Device, and rules registered on that device
 * handle the requests whose answers depend on the scenario or whose contents are kept for later
 * inspection. Reports arrive through the handler registered with the simulator under the device's
 * path, and events go back through Inject on the same path. One mutex guards the recorded
 * requests, the list of delayed senders and the stop flag they wait on.
 */
#include "beamora/testing/devsim/pod_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "beamora/os/hex_text.h"
#include "beamora/testing/devsim/km3_device.h"

namespace beamora::testing::devsim {
namespace {

constexpr size_t kValue = 258;
// Bytes after an event's 4-byte head, so a whole event message is 176 bytes.
constexpr size_t kEventBody = 172;
constexpr uint16_t kReset = 0x020B;
constexpr uint16_t kSetValue = 0x02BD;
constexpr uint16_t kCollect = 0x02A4;
constexpr uint16_t kTlsStep = 0x02C8;
constexpr int32_t kTlsVerify = 5;
// Request and reply records have this same size; the reply keeps 8 bytes for its head, which
// leaves 6160 for data.
constexpr size_t kTlsRecord = 6168;
constexpr int kEventClass = 7;

// Cuts text at width and adds no terminator: a text as long as the field fills it without a NUL.
// Shorter text leaves the rest of the field untouched, so callers pass zeroed buffers that reach
// at least to at + width.
void PutText(std::vector<uint8_t>& value, size_t at, size_t width, const std::string& text) {
  std::copy_n(text.begin(), std::min(width, text.size()), value.begin() + static_cast<long>(at));
}

void PutLe32(std::vector<uint8_t>& m, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) m[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// An absent key counts as success and leaves the default in *out; only text that FromHex refuses
// makes the scenario fail.
bool HexField(const nlohmann::json& km3, const char* key, std::vector<uint8_t>* out) {
  if (!km3.contains(key)) return true;
  const auto bytes = beamora::os::FromHex(km3[key].is_string() ? km3[key].get<std::string>() : "");
  if (!bytes) return false;
  *out = *bytes;
  return true;
}

// Leaves the optional unset when the key is absent or not a string, so a file given as empty text
// stays distinct from a file the pod does not have.
void TextFile(const nlohmann::json& km3, const char* key, std::optional<std::string>* out) {
  if (km3.contains(key) && km3[key].is_string()) *out = km3[key].get<std::string>();
}

}  // namespace

// Byte 6 packs three flags: hard audio and hard BYOD without the positioner give 0x01 | 0x04 =
// 0x05. The text fields lie back to back from byte 10 and end at 138 + 16 = 154; the bytes after
// that stay zero.
std::vector<uint8_t> PodScenario::BaseValue() const {
  std::vector<uint8_t> value(kValue, 0);
  value[2] = bSupportVnet ? 0x01 : 0x00;
  value[6] = static_cast<uint8_t>((bSupportHardAudio ? 0x01 : 0) | (bPositionerType ? 0x02 : 0) | (bSupportHardByod ? 0x04 : 0));
  PutText(value, 10, 20, devName);
  PutText(value, 30, 20, mac);
  PutText(value, 50, 20, hwVersion);
  PutText(value, 70, 20, fwVersion);
  PutText(value, 90, 16, localIp);
  PutText(value, 106, 16, routerIp);
  PutText(value, 122, 16, maskIp);
  PutText(value, 138, 16, dpxIp);
  return value;
}

// Fills a local scenario and moves it out at the end, so *out is unchanged on failure. Absent keys
// keep the defaults of PodScenario, while a value of the wrong type throws inside the try block
// and turns into false.
bool PodScenario::FromJson(const nlohmann::json& km3, PodScenario* out) {
  if (!km3.is_object() || out == nullptr) return false;
  PodScenario s;
  try {
    s.bSupportVnet = km3.value("bSupportVnet", s.bSupportVnet);
    s.bSupportHardAudio = km3.value("bSupportHardAudio", s.bSupportHardAudio);
    s.bSupportHardByod = km3.value("bSupportHardByod", s.bSupportHardByod);
    s.bPositionerType = km3.value("bPositionerType", s.bPositionerType);
    s.devName = km3.value("devName", s.devName);
    s.mac = km3.value("mac", s.mac);
    s.hwVersion = km3.value("hwVersion", s.hwVersion);
    s.fwVersion = km3.value("fwVersion", s.fwVersion);
    s.localIp = km3.value("localIp", s.localIp);
    s.routerIp = km3.value("routerIp", s.routerIp);
    s.maskIp = km3.value("maskIp", s.maskIp);
    s.dpxIp = km3.value("dpxIp", s.dpxIp);
    s.serial = km3.value("serial", s.serial);
    s.dpOn = km3.value("dpOn", s.dpOn);
    TextFile(km3, "netCfg", &s.netCfg);
    TextFile(km3, "hostConf", &s.hostConf);
    TextFile(km3, "wpaConf", &s.wpaConf);
    TextFile(km3, "udhcpdConf", &s.udhcpdConf);
    s.collectName = km3.value("collectName", s.collectName);
    s.collectDelayMs = km3.value("collectDelayMs", s.collectDelayMs);
    s.collectStatus = km3.value("collectStatus", s.collectStatus);
    s.collectStaleFirst = km3.value("collectStaleFirst", s.collectStaleFirst);
    s.tlsFails = km3.value("tlsFails", s.tlsFails);
    // Stays unset when absent, which makes the TLS rule announce the true size of tlsReply.
    if (km3.contains("tlsLength")) s.tlsLength = km3["tlsLength"].get<uint32_t>();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  if (!HexField(km3, "collectBytes", &s.collectBytes) || !HexField(km3, "tlsReply", &s.tlsReply)) return false;
  // Replaces any collectBytes given as hex, so the file wins when both are present.
  if (km3.contains("collectFile")) {
    std::ifstream in(km3.value("collectFile", ""), std::ios::binary);
    if (!in) return false;
    s.collectBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  *out = std::move(s);
  return true;
}

// A parse error yields a discarded value rather than an exception, and is_object then rejects it.
// The "km3" section is required; "gadget" and "vnet" may be missing, but must be objects when
// present.
bool PodScenarioFile::Read(const std::string& path, PodScenarioFile* out) {
  std::ifstream in(path);
  if (!in || out == nullptr) return false;
  const nlohmann::json file = nlohmann::json::parse(in, nullptr, false);
  if (!file.is_object() || !file.contains("km3")) return false;
  PodScenarioFile read;
  if (!PodScenario::FromJson(file["km3"], &read.km3)) return false;
  for (auto [key, face] : {std::pair{"gadget", &read.gadget}, std::pair{"vnet", &read.vnet}}) {
    if (!file.contains(key)) continue;
    if (!file[key].is_object()) return false;
    *face = file[key];
  }
  *out = std::move(read);
  return true;
}

// Everything the device answers with is set up before SetHandler, because the simulator's service
// thread may deliver a report as soon as the handler is registered.
PodDevice::PodDevice(Simulator& sim, std::string path, PodScenario scenario, int reportLen)
    : m_sim(sim), m_path(std::move(path)), m_scenario(std::move(scenario)), m_reportLen(reportLen), m_device(reportLen) {
  m_device.SetGenericValue(32, m_scenario.BaseValue());
  std::vector<uint8_t> dp(kValue, 0);
  dp[2] = m_scenario.dpOn ? 1 : 0;
  m_device.SetGenericValue(64, dp);
  m_device.SetEnv("SN_ZX", m_scenario.serial);
  const std::pair<int32_t, const char*> files[] = {
      {12, "net.cfg"}, {13, "host.conf"}, {14, "wpa_supplicant.conf"}, {17, "udhcpd_wbr0.conf"}};
  // Matched with files by index, so both arrays must keep the same order and length.
  const std::optional<std::string>* texts[] = {&m_scenario.netCfg, &m_scenario.hostConf, &m_scenario.wpaConf,
                                               &m_scenario.udhcpdConf};
  for (size_t i = 0; i < std::size(files); ++i) {
    if (*texts[i]) m_device.SetFile(files[i].first, files[i].second, std::vector<uint8_t>((*texts[i])->begin(), (*texts[i])->end()));
  }
  Rules();
  m_sim.SetHandler(m_path, m_device.Handler());
}

// The handler is cleared first so that later reports pass the device by. The flag is set under the
// mutex so that a delayed sender cannot miss it between its check and its wait, and the lock is
// released before joining because those threads need it to wake up.
PodDevice::~PodDevice() {
  m_sim.SetHandler(m_path, nullptr);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  for (auto& t : m_later) t.join();
}

// Offsets in the body are counted after the 4-byte head: the request number is at body offset 0,
// the status at 4 and the name at 28, which is message byte 32. The name is cut at 127 bytes.
std::vector<uint8_t> PodDevice::CollectEvent(uint32_t request, int32_t status) const {
  std::vector<uint8_t> event(4 + kEventBody, 0);
  event[0] = 95;
  event[2] = static_cast<uint8_t>(kEventBody);
  PutLe32(event, 4, request);
  PutLe32(event, 8, static_cast<uint32_t>(status));
  PutLe32(event, 12, 1);
  PutText(event, 4 + 28, 127, m_scenario.collectName);
  return event;
}

void PodDevice::SendEvent(const std::vector<uint8_t>& message) {
  for (const auto& packet : Km3Device::Encode(m_reportLen, kEventClass, message)) m_sim.Inject(m_path, packet);
}

void PodDevice::Rules() {
  m_device.On(kSetValue, [this](const Km3Request& r) {
    if (r.payload.size() != kValue) return std::optional<Km3Reply>(Km3Reply{0, -1});
    // The size check above makes byte 2 readable. This value is stored like the others and also
    // recorded for LedModes.
    if (r.p2 == 34) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_leds.push_back(r.payload[2]);
    }
    m_device.SetGenericValue(static_cast<int32_t>(r.p2), r.payload);
    return std::optional<Km3Reply>(Km3Reply{});
  });
  m_device.On(kCollect, [this](const Km3Request& r) {
    if (r.p2 != 0) return std::optional<Km3Reply>(Km3Reply{0, -1});
    // The file is in place before an event goes out, so a client that reads it on the event finds
    // it.
    m_device.SetFile(0, m_scenario.collectName, m_scenario.collectBytes);
    std::vector<std::vector<uint8_t>> events;
    // The stale event carries another request number: for request 7 the client sees 1007 first,
    // then 7, and has to match the number to pick the right one.
    if (m_scenario.collectStaleFirst) events.push_back(CollectEvent(r.p3 + 1000, 0));
    events.push_back(CollectEvent(r.p3, m_scenario.collectStatus));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_collects.push_back(r.p3);
    // Zero delay sends the events along with the reply, a positive delay sends them from a thread
    // of their own, and a negative one sends the reply but no event.
    if (m_scenario.collectDelayMs == 0) {
      Km3Reply::Messages after;
      for (auto& e : events) after.emplace_back(kEventClass, std::move(e));
      return std::optional<Km3Reply>(Km3Reply{0, 0, 0, {}, std::move(after)});
    }
    if (m_scenario.collectDelayMs > 0) {
      // The pod takes its time; one report per event at report lengths above 180 bytes, so these
      // never interleave with the packets of a reply.
      m_later.emplace_back([this, events = std::move(events)] {
        std::unique_lock<std::mutex> lock(m_mutex);
        // True means the device is being destroyed, and the events are dropped.
        if (m_wake.wait_for(lock, std::chrono::milliseconds(m_scenario.collectDelayMs), [this] { return m_stop; })) return;
        lock.unlock();
        for (const auto& e : events) SendEvent(e);
      });
    }
    return std::optional<Km3Reply>(Km3Reply{});
  });
  m_device.On(kTlsStep, [this](const Km3Request& r) {
    if (r.p2 != kTlsVerify || r.payload.size() != kTlsRecord) return std::optional<Km3Reply>(Km3Reply{0, -1});
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lastTls = r.payload;
    }
    if (m_scenario.tlsFails) return std::optional<Km3Reply>(Km3Reply{0, -1});
    std::vector<uint8_t> reply(kTlsRecord, 0);
    // A tlsReply of 100 bytes without tlsLength gives 64 00 00 00 here, with the data from byte 8.
    // Setting tlsLength changes only the announced length, not the bytes copied.
    PutLe32(reply, 0, m_scenario.tlsLength.value_or(static_cast<uint32_t>(m_scenario.tlsReply.size())));
    std::copy_n(m_scenario.tlsReply.begin(), std::min(m_scenario.tlsReply.size(), kTlsRecord - 8), reply.begin() + 8);
    return std::optional<Km3Reply>(Km3Reply{0, kTlsVerify, 0, std::move(reply)});
  });
}

// Taken from the device's own request list, so resets need no rule and no record here.
std::vector<uint32_t> PodDevice::Resets() const {
  std::vector<uint32_t> modes;
  for (const auto& r : m_device.Requests()) {
    if (r.id == kReset) modes.push_back(r.p2);
  }
  return modes;
}

// Returns a copy made under the lock, since a rule may append while the caller reads.
std::vector<int> PodDevice::LedModes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_leds;
}

std::vector<uint32_t> PodDevice::CollectRequests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_collects;
}

std::vector<uint8_t> PodDevice::LastTlsData() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastTls;
}

}  // namespace beamora::testing::devsim
