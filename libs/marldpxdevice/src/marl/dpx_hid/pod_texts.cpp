/*
 * Turns the text of the pod's configuration files into record fields. Each Read function parses
 * the whole text into a PodText map and then looks up its own keys, so the order of lines matters
 * only where a key repeats. A missing key gives an empty string, false or -1 instead of an error,
 * so an incomplete file still fills the record. ReadNetConfig and ReadHostConfig write different
 * fields of HostDevInfo and can run in either order.
 */
#include "marl/dpx_hid/pod_texts.h"

#include <charconv>
#include <strings.h>

namespace marl::dpx_hid::hid_impl {
namespace {

// Strips spaces only, from both ends: "  a b " gives "a b", and text made of spaces alone gives an
// empty view.
std::string_view TrimSpaces(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool EqualsIgnoringCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

PodText::PodText(std::string_view text, PodTextMode mode) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (const char c : text) {
    if (c != '\t') {
      cleaned.push_back(c);
    } else if (mode == PodTextMode::kLastSpace) {
      cleaned.push_back(' ');
    }
  }
  std::string_view rest(cleaned);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto split = mode == PodTextMode::kKeyValue ? line.find('=') : line.rfind(' ');
    if (line.empty() || split == std::string_view::npos) continue;
    m_values[std::string(TrimSpaces(line.substr(0, split)))] = std::string(TrimSpaces(line.substr(split + 1)));
  }
}

std::string PodText::Get(const std::string& key) const {
  const auto it = m_values.find(key);
  return it == m_values.end() ? std::string() : it->second;
}

int32_t PodText::GetInt(const std::string& key) const {
  const std::string value = Get(key);
  // Keeps a missing setting (-1) apart from an unreadable one (0). Text after the digits is
  // ignored, so "12x" gives 12 while "x12" gives 0.
  if (value.empty()) return -1;
  int32_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  return error == std::errc() ? number : 0;
}

std::string PodText::GetUnquoted(const std::string& key) const {
  const std::string value = Get(key);
  const auto first = value.find_first_not_of('"');
  if (first == std::string::npos) return {};
  return value.substr(first, value.find_last_not_of('"') - first + 1);
}

void ReadNetConfig(std::string_view netCfg, HostDevInfo& host) {
  const PodText text(netCfg, PodTextMode::kKeyValue);
  host.strDevName = text.Get("hostdevice");
  host.strWanIp = text.Get("qds_wan_ip");
  host.strQdsIp = text.Get("qdsip");
  host.bPCRouteType = EqualsIgnoringCase(text.Get("dpx.share.route"), "PC");
  // Has to come after the "hostdevice" line, since the site name wins whenever its key is present,
  // even with an empty value.
  if (text.Has("setting.site_name")) host.strDevName = text.Get("setting.site_name");
}

void ReadHostConfig(std::string_view hostConf, HostDevInfo& host) {
  const PodText text(hostConf, PodTextMode::kKeyValue);
  // Comparing with 1 turns both -1 (missing) and 0 (unreadable) into false.
  host.bApHiddenState = text.GetInt("tmp.dpx.dev.ap.hiddenstate") == 1;
  host.bSupportPCUCP = text.GetInt("tmp.dpx.dev.pcucp") == 1;
  host.bSupportTls = text.GetInt("tmp.dpx.dev.tls") == 1;
  host.bSimplifiedChinese = EqualsIgnoringCase(text.Get("lang.gui"), "Chinese_S");
  host.bSupportPodPCBYOD = text.GetInt("tmp.dpx.dev.pcbyod") == 1;
  host.supportRx9Codec = text.GetInt("tmp.dpx.dev.rx9_codec_switch") == 1;
  host.iByodType = text.GetInt("tmp.dpx.dev.byod_type");
}

void ReadWifiConfig(std::string_view wpaConf, std::string& ssid, std::string& key) {
  const PodText text(wpaConf, PodTextMode::kKeyValue);
  ssid = text.GetUnquoted("ssid");
  key = text.GetUnquoted("psk");
}

void ReadVnetPodAddress(std::string_view netCfg, marl::dpx_device::DpxVnetStaticInfo& vnet) {
  vnet.dpxIp = PodText(netCfg, PodTextMode::kKeyValue).Get("ip");
}

void ReadVnetLease(std::string_view udhcpdConf, marl::dpx_device::DpxVnetStaticInfo& vnet) {
  const PodText text(udhcpdConf, PodTextMode::kLastSpace);
  vnet.localIp = text.Get("start");
  vnet.routerIp = text.Get("opt router");
  vnet.maskIp = text.Get("option subnet");
}

}  // namespace marl::dpx_hid::hid_impl
