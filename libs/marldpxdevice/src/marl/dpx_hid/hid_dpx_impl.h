#pragma once
// One pod over its HID interface, through the USB link library's device
// proxy: its base information, the settings it keeps in its files, its
// virtual-network addresses and DP state, the TLS check exchange and the
// pull of a log file the pod collects on request.

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "marl/base/threading/fiber_mutex.h"
#include "marl/dpx_hid/pod_records.h"
#include "marl/dpx_hid/pod_values.h"
#include "usblink/km3_if_proxy.h"
#include "usblink/os_message_h.h"

namespace marl::dpx_hid::hid_impl {

// The operations are called one at a time by the owner (the pod device
// module's HID executor, or the launcher's tasks); OnEvent runs on the USB
// link's receive thread. A PullCollectedFile waiting for the pod's event
// waits on a fiber condition, so on a framework executor the next task runs
// meanwhile. Opens nothing until OpenHid; the destructor drops the interface.
class HidDpxImpl : public NS_USBLINK::Km3IfProxy, public NS_USBLINK::EventIf {
 public:
  // How long the pod may take to collect a file (framework clock).
  static constexpr std::chrono::seconds kCollectWait{20};
  static constexpr std::chrono::milliseconds kCollectSlice{50};
  // A TLS check block holds at most this many bytes each way.
  static constexpr std::size_t kTlsDataMax = sizeof(NS_USBLINK::ConfigVerifyTlsData::data);

  HidDpxImpl(uint16_t vid, uint16_t pid, std::string serialNumber, int32_t usagePage);
  ~HidDpxImpl() override;

  // The Linux-protocol interface of the pod this object was made for.
  bool OpenHid();
  // Device value 32; the serial number ("SN_ZX") only when asked for, and its
  // read does not change the answer. One retry at once when the link was busy
  // or failed.
  bool GetDeviceBaseInfo(DpxDevInfo& info, bool bNeedGetSn);
  // "net.cfg" and "host.conf", each pulled up to three times; the access-point
  // fields are left as they are.
  bool GetHostDeviceInfo(HostDevInfo& host);
  // "wpa_supplicant.conf": outputs unchanged when it cannot be pulled. The key
  // is never logged.
  bool GetWifiInfo(std::string& ssid, std::string& key);
  // The pod's address from "net.cfg" (kept even when the lease file fails),
  // then the computer's address, router and mask from "udhcpd_wbr0.conf".
  bool GetVnetStaticInfo(marl::dpx_device::DpxVnetStaticInfo& vnet);
  // Device value 64, byte 2 equal to 1.
  bool GetDpState();
  // False for an input or a reply longer than the block's data area; `out`
  // is written only on success.
  bool VerifyTlsInfo(const std::string& in, std::string& out);
  // Asks the pod to collect its log file, waits up to kCollectWait for its
  // event, pulls the named file into `localPath` and deletes it on the pod
  // (also when the pull failed). True when the pull succeeded.
  bool PullCollectedFile(const std::string& localPath);

  int OnEvent(NS_USBLINK::EventInfo* event) override;

  int32_t CollectSequence() const;

 private:
  using PullFailed = void (*)(int status, int lastError);
  // Up to three pulls of a small pod file into memory (the third only when
  // the link was busy or failed); `failed` logs each of the last two failures.
  bool PullConfigText(int kind, const char* name, std::string& text, PullFailed failed);

  marl::base::threading::FiberMutex m_mtxWait;
  marl::base::threading::FiberConditionVariable m_cvWait;
  std::mutex m_mtxEvent;
  int32_t m_iCollectSeq = 0;  // written under both locks, read under either (or by the owner)
  std::array<uint8_t, kCollectEventKept> m_stCollectEvent{};
  int32_t m_iVid;
  int32_t m_iPid;
  int32_t m_iUsagePage;
  std::string m_strSn;
};

}  // namespace marl::dpx_hid::hid_impl
