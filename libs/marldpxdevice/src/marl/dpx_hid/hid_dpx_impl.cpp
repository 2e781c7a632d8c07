#include "marl/dpx_hid/hid_dpx_impl.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/clock.h"
#include "marl/dpx_hid/pod_texts.h"

namespace marl::dpx_hid::hid_impl {
namespace {

using NS_USBLINK::DevGenericValue;
using NS_USBLINK::DevValueType;
using NS_USBLINK::FileTypeR;

constexpr int kFileCollected = 0;
constexpr int kFileNetCfg = 12;
constexpr int kFileHostConf = 13;
constexpr int kFileWpaConf = 14;
constexpr int kFileUdhcpdConf = 17;
constexpr std::size_t kCollectDoneOffset = 8;
constexpr int kTlsVerifyMs = 3000;
// Holds the longest value an environment reply carries (2016 bytes).
constexpr std::size_t kEnvValueBuffer = 2048;
constexpr std::size_t kSerialMax = 16;

const std::shared_ptr<marl::base::log::Logger>& Log() {
  static const auto logger = marl::base::log::LogManager::GetCommonLogger("marl.dpx_device.usblink");
  return logger;
}

// The link was busy (1) or the exchange failed (2): worth one more try.
bool Retryable(int lastError) { return lastError == 1 || lastError == 2; }

DevValueBytes ToBytes(const DevGenericValue& value) {
  DevValueBytes bytes;
  std::memcpy(bytes.data(), value.raw, bytes.size());
  return bytes;
}

}  // namespace

HidDpxImpl::HidDpxImpl(uint16_t vid, uint16_t pid, std::string serialNumber, int32_t usagePage)
    : Km3IfProxy(this, true), m_iVid(vid), m_iPid(pid), m_iUsagePage(usagePage), m_strSn(std::move(serialNumber)) {}

HidDpxImpl::~HidDpxImpl() = default;

bool HidDpxImpl::OpenHid() {
  return OpenHID(NS_USBLINK::kKm3ChannelLinux, static_cast<unsigned short>(m_iVid), static_cast<unsigned short>(m_iPid),
                 m_strSn.c_str(), static_cast<unsigned short>(m_iUsagePage), 0, false);
}

bool HidDpxImpl::GetDeviceBaseInfo(DpxDevInfo& info, bool bNeedGetSn) {
  DevGenericValue value{};
  for (int attempt = 0;; ++attempt) {
    std::memset(value.raw, 0, sizeof value.raw);
    if (GetDevGenericValue(static_cast<DevValueType>(kDevValueBaseInfo), value)) break;
    const int lastError = GetLastError();
    Log()->Warn("get dpx baseinfo fail, iLastError:{}", lastError);
    if (attempt > 0 || !Retryable(lastError)) return false;
  }
  DecodeBaseInfo(ToBytes(value), info);
  if (bNeedGetSn) {
    auto buffer = std::make_unique<char[]>(kEnvValueBuffer);
    const bool ok = EnvGet("SN_ZX", buffer.get(), 0, -1);
    buffer[kEnvValueBuffer - 1] = '\0';
    info.serialNumber.assign(buffer.get(), strnlen(buffer.get(), kSerialMax));
    Log()->Info("get sn, ret:{}, sn:{}", ok, info.serialNumber);
  }
  return true;
}

bool HidDpxImpl::PullConfigText(int kind, const char* name, std::string& text, PullFailed failed) {
  const std::string fileName(name);
  const auto pull = [&] {
    text.clear();
    return FilePull(static_cast<FileTypeR>(kind), fileName, text, nullptr);
  };
  if (pull() == 0) return true;
  int status = pull();
  if (status == 0) return true;
  int lastError = GetLastError();
  failed(status, lastError);
  if (!Retryable(lastError)) return false;
  status = pull();
  if (status == 0) return true;
  failed(status, GetLastError());
  return false;
}

bool HidDpxImpl::GetHostDeviceInfo(HostDevInfo& host) {
  std::string netCfg;
  std::string hostConf;
  const bool netOk = PullConfigText(kFileNetCfg, "net.cfg", netCfg, [](int status, int lastError) {
    Log()->Warn("get net config fail, eRetNetData:{}, iLastError:{}", status, lastError);
  });
  const bool hostOk = PullConfigText(kFileHostConf, "host.conf", hostConf, [](int status, int lastError) {
    Log()->Warn("get host config fail, eRetHostData:{}, iLastError:{}", status, lastError);
  });
  if (!hostOk || !netOk) return false;
  ReadNetConfig(netCfg, host);
  ReadHostConfig(hostConf, host);
  return true;
}

bool HidDpxImpl::GetWifiInfo(std::string& ssid, std::string& key) {
  std::string text;
  if (FilePull(static_cast<FileTypeR>(kFileWpaConf), std::string("wpa_supplicant.conf"), text, nullptr) != 0) return false;
  ReadWifiConfig(text, ssid, key);
  return true;
}

bool HidDpxImpl::GetVnetStaticInfo(marl::dpx_device::DpxVnetStaticInfo& vnet) {
  std::string text;
  if (FilePull(static_cast<FileTypeR>(kFileNetCfg), std::string("net.cfg"), text, nullptr) != 0) return false;
  ReadVnetPodAddress(text, vnet);
  text.clear();
  if (FilePull(static_cast<FileTypeR>(kFileUdhcpdConf), std::string("udhcpd_wbr0.conf"), text, nullptr) != 0) {
    return false;
  }
  ReadVnetLease(text, vnet);
  return true;
}

bool HidDpxImpl::GetDpState() {
  DevGenericValue value{};
  const bool ok = GetDevGenericValue(static_cast<DevValueType>(kDevValueDpState), value);
  if (!ok) Log()->Warn("get dpx dp state fail, iLastError:{}", GetLastError());
  Log()->Info("GetDpState, ret:{}, state:{}", ok, static_cast<int>(static_cast<int8_t>(value.raw[2])));
  return ok && DpStateOn(ToBytes(value));
}

bool HidDpxImpl::VerifyTlsInfo(const std::string& in, std::string& out) {
  if (in.size() > kTlsDataMax) {
    Log()->Warn("verify tls info refused, input length {} above {}", in.size(), kTlsDataMax);
    return false;
  }
  // 6168 bytes each: off the fiber's stack.
  auto request = std::make_unique<NS_USBLINK::ConfigVerifyTlsData>();
  auto reply = std::make_unique<NS_USBLINK::ConfigVerifyTlsData>();
  request->rawSize = static_cast<uint32_t>(in.size());
  std::memcpy(request->data, in.data(), in.size());
  if (!VerifyTlsInfoData(*request, *reply, kTlsVerifyMs)) {
    Log()->Warn("verify tls info fail, iLastError:{}", GetLastError());
    return false;
  }
  // The pod fills the length field: never trusted beyond the data area.
  const auto length = static_cast<int32_t>(reply->rawSize);
  if (length < 0 || static_cast<std::size_t>(length) > kTlsDataMax) {
    Log()->Warn("verify tls info reply refused, length {}", length);
    return false;
  }
  out.assign(reinterpret_cast<const char*>(reply->data), static_cast<std::size_t>(length));
  return true;
}

bool HidDpxImpl::PullCollectedFile(const std::string& localPath) {
  // The pod may report before CollectDevFile has returned: the flag is
  // cleared first so that such an event still ends the wait.
  {
    std::unique_lock<marl::base::threading::FiberMutex> lock(m_mtxWait);
    std::fill_n(m_stCollectEvent.begin() + kCollectDoneOffset, 4, 0);
  }
  const int32_t request = m_iCollectSeq;
  if (!CollectDevFile(static_cast<FileTypeR>(kFileCollected), static_cast<unsigned int>(request))) {
    Log()->Warn("collect dev file fail, seq:{}, iLastError:{}", request, GetLastError());
    return false;
  }
  CollectEvent event;
  bool done = false;
  {
    std::unique_lock<marl::base::threading::FiberMutex> lock(m_mtxWait);
    const auto finished = [&] {
      DecodeCollectEvent(m_stCollectEvent, event);
      return event.done == 1;
    };
    // The fiber library takes a notification that lands as one of a wait's
    // polling slices ends for that slice's time-out and does not report it,
    // so the event is looked for after every slice of our own.
    const auto deadline = marl::base::threading::Clock::Now() + kCollectWait;
    done = finished();
    while (!done) {
      const auto left = deadline - marl::base::threading::Clock::Now();
      if (left <= std::chrono::nanoseconds::zero()) break;
      m_cvWait.WaitFor(lock, std::min<std::chrono::nanoseconds>(left, kCollectSlice));
      done = finished();
    }
  }
  {
    std::lock_guard<std::mutex> eventLock(m_mtxEvent);
    std::unique_lock<marl::base::threading::FiberMutex> lock(m_mtxWait);
    ++m_iCollectSeq;
  }
  if (!done) {
    Log()->Warn("collect dev file timeout, seq:{}", request);
    return false;
  }
  if (event.status != 0) {
    Log()->Warn("collect dev file fail, seq:{}, status:{}", request, event.status);
    return false;
  }
  const int status = FilePull(static_cast<FileTypeR>(kFileCollected), event.fileName.c_str(), localPath.c_str(), nullptr);
  if (status != 0) Log()->Warn("pull collected file fail, status:{}, iLastError:{}", status, GetLastError());
  DeleteDevFile(static_cast<FileTypeR>(kFileCollected), event.fileName.c_str());
  return status == 0;
}

int HidDpxImpl::OnEvent(NS_USBLINK::EventInfo* event) {
  if (event == nullptr || event->id != kFileCollectedEvent) return 0;
  const std::size_t size = std::min<std::size_t>({event->size, sizeof event->data, kCollectEventKept});
  if (size < sizeof(int32_t)) return 0;
  int32_t request;
  std::memcpy(&request, event->data, sizeof request);
  std::lock_guard<std::mutex> eventLock(m_mtxEvent);
  if (request != m_iCollectSeq) return 0;
  std::unique_lock<marl::base::threading::FiberMutex> lock(m_mtxWait);
  m_stCollectEvent.fill(0);
  std::memcpy(m_stCollectEvent.data(), event->data, size);
  m_cvWait.NotifyAll();
  return 0;
}

int32_t HidDpxImpl::CollectSequence() const { return m_iCollectSeq; }

}  // namespace marl::dpx_hid::hid_impl
