#pragma once
// The pod's configuration files: one parser with two ways of splitting a
// line, and what the library takes from each file.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "marl/dpx_hid/pod_records.h"

namespace marl::dpx_hid::hid_impl {

enum class PodTextMode {
  kKeyValue,   // key before the first "=", value after it
  kLastSpace,  // key before the last space, value after it (tabs count as spaces)
};

// Lines end at line feeds only (a carriage return stays in the line); a
// comment mark is part of its key; a later key replaces an earlier one.
class PodText {
 public:
  PodText() = default;
  PodText(std::string_view text, PodTextMode mode);

  bool Has(const std::string& key) const { return m_values.count(key) != 0; }
  // Empty when missing.
  std::string Get(const std::string& key) const;
  // -1 when missing or empty, 0 when it does not start with a decimal
  // number (or one out of range), otherwise that number.
  int32_t GetInt(const std::string& key) const;
  // The value without its leading and trailing double quotes.
  std::string GetUnquoted(const std::string& key) const;
  const std::map<std::string, std::string>& Values() const { return m_values; }

 private:
  std::map<std::string, std::string> m_values;
};

// "net.cfg" into the host record: name (or the site name), addresses, route.
void ReadNetConfig(std::string_view netCfg, HostDevInfo& host);
// "host.conf" into the host record's flags and BYOD type.
void ReadHostConfig(std::string_view hostConf, HostDevInfo& host);
// "wpa_supplicant.conf": the last "ssid" and "psk", unquoted.
void ReadWifiConfig(std::string_view wpaConf, std::string& ssid, std::string& key);
// The pod's address from "net.cfg".
void ReadVnetPodAddress(std::string_view netCfg, marl::dpx_device::DpxVnetStaticInfo& vnet);
// The computer's address, router and mask from "udhcpd_wbr0.conf".
void ReadVnetLease(std::string_view udhcpdConf, marl::dpx_device::DpxVnetStaticInfo& vnet);

}  // namespace marl::dpx_hid::hid_impl
