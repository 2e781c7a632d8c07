#pragma once
// The process-wide pod detector over HID: enumeration and hot-plug of the
// USB link library, filtered by the pod matching table, reported through one
// asynchronous signal.

#include <cstdint>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marl/base/log/log_manager.h"
#include "marl/base/threading/async_signal.h"
#include "usblink/hotplug_if.h"

namespace marl::dpx_hid::hid_enum {

struct DevInterfaceHidInfo {
  uint16_t usVid = 0;
  uint16_t usPid = 0;
  uint16_t usUsage = 0;
  uint16_t usUsagePage = 0;
  std::string strSn;
  std::string strDev;
  std::string strDevKey;
};

struct HidModelInfo {
  int32_t iVid = 0;
  int32_t iPid = 0;
  int32_t iUsagePage = 0;
};

// "VID_0x{:X}PID_0x{:X}SN_{}USAGEPAGE_0x{:X}PAGE_0x{:X}", the text the USB
// link library gives hot-plug events, so both roads key an interface alike.
std::string FormatDevKey(uint16_t vid, uint16_t pid, const std::string& serial, uint16_t usagePage, uint16_t usage);

class CHidEnum : public NS_USBLINK::HotplugIf {
 public:
  static CHidEnum* GetInstance();

  // The process has one listener, shared by every user: each InitHotplug is
  // matched by one Uninit, and the listener stops with the last user. While
  // any user asked for no usage-page check, arrivals are not checked for it.
  bool InitHotplug(bool bCheckUsagePage);
  bool Uninit();
  void EnumAndNotify(bool bCheckUsagePage);
  int EnumHidInterfaces(std::vector<DevInterfaceHidInfo>& list, bool bCheckUsagePage, uint16_t vid, uint16_t pid,
                        const std::string& strPath);
  void OnHotplugEvent(HotplugEvent event, int vid, int pid, const char* path, ExtraInfo& info, bool bCheckUsagePage);
  DevInterfaceHidInfo ParseHidPath(int vid, int pid, const char* path, const ExtraInfo& info) const;
  bool CheckHidMatching(bool bPlugIn, int vid, int pid, int usagePage, bool bCheckUsagePage) const;
  void NotifyEnumResult(const std::vector<DevInterfaceHidInfo>& list, bool bPlugIn);

  marl::base::threading::AsyncSignal<const DevInterfaceHidInfo&, bool> m_sigHidDetech;

 private:
  CHidEnum();
  ~CHidEnum() override = default;

  std::shared_ptr<marl::base::log::Logger> m_logger;
  std::map<int32_t, HidModelInfo> m_mapHidModel;
  std::mutex m_usersMutex;
  int m_checkingUsers = 0;
  int m_uncheckedUsers = 0;
  // Read by deliveries, which run under the listener's own lock: no lock here.
  std::atomic<bool> m_anyUnchecked{false};
};

}  // namespace marl::dpx_hid::hid_enum
