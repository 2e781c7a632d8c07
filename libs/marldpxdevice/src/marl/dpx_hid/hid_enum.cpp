#include "marl/dpx_hid/hid_enum.h"

#include <chrono>
#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "marl/dpx_hid/pod_models.h"
#include "usblink/hid_enum.h"

namespace marl::dpx_hid::hid_enum {
namespace {

// A zero-padded field of the USB link library's record, up to its first zero.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

std::string FormatDevKey(uint16_t vid, uint16_t pid, const std::string& serial, uint16_t usagePage, uint16_t usage) {
  return fmt::format("VID_0x{:X}PID_0x{:X}SN_{}USAGEPAGE_0x{:X}PAGE_0x{:X}", vid, pid, serial, usagePage, usage);
}

CHidEnum* CHidEnum::GetInstance() {
  // Hot-plug threads may still deliver while the process ends: never destroyed.
  static CHidEnum* const instance = new CHidEnum();
  return instance;
}

CHidEnum::CHidEnum() : m_logger(marl::base::log::LogManager::GetCommonLogger("marl.dpxdevice.hidenum")) {
  m_mapHidModel.clear();
  for (const auto& row : kHidMatchingModels) m_mapHidModel[row.iPid] = {row.iVid, row.iPid, row.iUsagePage};
}

bool CHidEnum::InitHotplug(bool bCheckUsagePage) {
  std::lock_guard<std::mutex> lock(m_usersMutex);
  const bool first = m_checkingUsers + m_uncheckedUsers == 0;
  if (first) {
    auto callback = [this](HotplugEvent event, int vid, int pid, const char* path, ExtraInfo& info) {
      OnHotplugEvent(event, vid, pid, path, info, !m_anyUnchecked.load());
    };
    if (!HotplugIf::Init(HotplugDeviceType(1), std::move(callback), true)) return false;
  }
  ++(bCheckUsagePage ? m_checkingUsers : m_uncheckedUsers);
  m_anyUnchecked = m_uncheckedUsers > 0;
  return true;
}

bool CHidEnum::Uninit() {
  std::unique_lock<std::mutex> lock(m_usersMutex);
  // A user that asked no usage-page check leaves first, so the checking
  // users get their filter back; which user leaves is not known here.
  if (m_uncheckedUsers > 0) {
    --m_uncheckedUsers;
  } else if (m_checkingUsers > 0) {
    --m_checkingUsers;
  } else {
    return true;
  }
  m_anyUnchecked = m_uncheckedUsers > 0;
  if (m_checkingUsers + m_uncheckedUsers > 0) return true;
  lock.unlock();
  return HotplugIf::Uninit();
}

void CHidEnum::EnumAndNotify(bool bCheckUsagePage) {
  std::vector<DevInterfaceHidInfo> list;
  if (EnumHidInterfaces(list, bCheckUsagePage, 0, 0, std::string()) != 0) NotifyEnumResult(list, true);
}

int CHidEnum::EnumHidInterfaces(std::vector<DevInterfaceHidInfo>& list, bool bCheckUsagePage, uint16_t vid,
                                uint16_t pid, const std::string& strPath) {
  NS_USBLINK::HidEnumIf hidEnum;
  // Steady, not the wall clock: a clock change during the enumeration would falsify the logged time.
  const auto begin = std::chrono::steady_clock::now();
  hidEnum.Enum(vid, pid, nullptr);
  m_logger->Info("enum interface time={} ms",
                 std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count());
  const int count = hidEnum.Count();
  for (int i = 0; i < count; ++i) {
    const auto hid = hidEnum.Index(i);
    if (!hid) continue;
    if (!CheckHidMatching(true, hid->Vid(), hid->Pid(), hid->UsagePage(), bCheckUsagePage)) {
      m_logger->Warn("check hid matching failed vid:{:#04X} pid:{:#04X} usagepage:{:#04X} path:{}", hid->Vid(),
                     hid->Pid(), hid->UsagePage(), hid->Path());
      continue;
    }
    DevInterfaceHidInfo info;
    info.usVid = hid->Vid();
    info.usPid = hid->Pid();
    info.usUsage = hid->Usage();
    info.usUsagePage = hid->UsagePage();
    info.strSn = hid->SerialNumber();
    info.strDev = hid->Path();
    info.strDevKey = FormatDevKey(info.usVid, info.usPid, info.strSn, info.usUsagePage, info.usUsage);
    m_logger->Info("Enum format strDev:{} strDevKey:{} ", info.strDev, info.strDevKey);
    if (!strPath.empty() && (info.strDev.empty() || info.strDev != strPath)) continue;
    m_logger->Info("Enum add hidinfo sn:{} vid:{:#04X} pid:{:#04X} usagepage:{:#04X} path:{}", info.strSn, info.usVid,
                   info.usPid, info.usUsagePage, info.strDev);
    list.push_back(std::move(info));
  }
  return static_cast<int>(list.size());
}

void CHidEnum::OnHotplugEvent(HotplugEvent event, int vid, int pid, const char* path, ExtraInfo& info,
                              bool bCheckUsagePage) {
  DevInterfaceHidInfo record = ParseHidPath(vid, pid, path, info);
  const bool plugIn = event == HOTPLUG_EVENT_ATTACH;
  if (!CheckHidMatching(plugIn, vid, pid, info.usagePage, bCheckUsagePage)) {
    m_logger->Warn("check hid matching failed vid:{:#04X} pid:{:#04X} usagepage:{:#04X} path:{}", vid, pid,
                   info.usagePage, record.strDev);
    return;
  }
  m_logger->Info("check hid matching success bPlugin:{} vid:{:#04X} pid:{:#04X} usagepage:{:#04X} path:{}", plugIn,
                 vid, pid, info.usagePage, record.strDev);
  // An arrival needs the serial number: the consumers key pods by it.
  if (plugIn && record.strSn.empty()) return;
  NotifyEnumResult({record}, plugIn);
}

DevInterfaceHidInfo CHidEnum::ParseHidPath(int vid, int pid, const char* path, const ExtraInfo& info) const {
  DevInterfaceHidInfo record;
  record.usVid = static_cast<uint16_t>(vid);
  record.usPid = static_cast<uint16_t>(pid);
  record.usUsage = static_cast<uint16_t>(info.usage);
  record.usUsagePage = static_cast<uint16_t>(info.usagePage);
  record.strSn = FieldText(info.serial);
  record.strDev = path ? path : "";
  record.strDevKey = FieldText(info.identity);
  m_logger->Info("ParseHidPath strDevKey:{} ", record.strDevKey);
  return record;
}

bool CHidEnum::CheckHidMatching(bool bPlugIn, int vid, int pid, int usagePage, bool bCheckUsagePage) const {
  const auto it = m_mapHidModel.find(pid);
  if (it == m_mapHidModel.end()) return false;
  if (vid != it->second.iVid) return false;
  // A removal carries whichever interface left; every one of a pod counts.
  if (bPlugIn && bCheckUsagePage && usagePage != it->second.iUsagePage) return false;
  return true;
}

void CHidEnum::NotifyEnumResult(const std::vector<DevInterfaceHidInfo>& list, bool bPlugIn) {
  for (const auto& info : list) {
    m_logger->Info("notify enum result,path:{}", info.strDev);
    m_sigHidDetech(info, bPlugIn);
  }
}

}  // namespace marl::dpx_hid::hid_enum
