#include "devman_zmk_client.h"

#include <map>

#include "marl/base/algorithm/string_util.h"
#include "marl/base/algorithm/version.h"
#include "marl/base/exception/marl_exception.h"
#include "marl/base/module/module_manager.h"
#include "marl/base/platform/platform_system.h"
#include "marl/base/result_code.h"

namespace marl::common::devman {

DevmanZmkClient::DevmanZmkClient()
    : DevmanZmkClient(base::module::ModuleManager::GetInstance()->TryGet<pairing_guest::PairingGuest>().lock()) {}

DevmanZmkClient::DevmanZmkClient(std::shared_ptr<pairing_guest::PairingGuest> pairingGuest)
    : m_pairingGuest(std::move(pairingGuest)) {}

pairing_guest::PairingGuest& DevmanZmkClient::Guest() const {
  if (!m_pairingGuest) throw base::exception::MarlException("pairing guest not available", base::result::kModuleNotInit);
  return *m_pairingGuest;
}

std::string DevmanZmkClient::GetRuleHostName(const std::string& deviceModel) {
  // Tried in the map's order: the first sought text found in the model wins.
  static const std::map<std::string, std::string> kHosts = {
      {"DK771", "DK771"}, {"FRN", "FRN"}, {"Halvo R58", "ZMT"}, {"Tarvik Slate", "ZMT"}, {"Velmor 300", "ZMR"}};
  for (const auto& [sought, host] : kHosts) {
    if (deviceModel.find(sought) != std::string::npos) return host;
  }
  return {};
}

std::string DevmanZmkClient::GetPeerRuleHostName() { return GetRuleHostName(Guest().GetPeerDeviceModel()); }

std::vector<RuleHost> DevmanZmkClient::GetRuleHosts() {
  const std::vector<std::string> info = Guest().GetPeerInfo();
  return {{GetPeerRuleHostName(), info.empty() ? std::string() : info.front()},
          {GetRuleHostName(base::platform::GetDeviceModel()), {}}};
}

std::vector<UpgradeRule> DevmanZmkClient::FindMatchingRules(const RuleInfo& info, const std::vector<RuleHost>& hosts) {
  for (const auto& host : hosts) m_logger->Info("FindMatchingRules: host.name={} host.version={}", host.name, host.version);
  const auto accepted = [&hosts](const UpgradeRule& rule) {
    for (const auto& mapping : rule.mapping) {
      for (const auto& host : hosts) {
        if (base::algorithm::EqualIgnoreCase(mapping.name, host.name) &&
            base::algorithm::Version(host.version) < base::algorithm::Version(mapping.minVersion)) {
          return false;
        }
      }
    }
    return true;
  };
  std::vector<UpgradeRule> matched;
  for (const auto& entry : info.rules) {
    if (!base::algorithm::EqualIgnoreCase(entry.platform, m_registerInfo.clientPlatform)) continue;
    for (size_t i = entry.rule.size(); i-- > 0;) {
      if (!accepted(entry.rule[i])) continue;
      matched.push_back(entry.rule[i]);
      if (i + 1 < entry.rule.size()) matched.push_back(entry.rule[i + 1]);
      break;
    }
  }
  return matched;
}

marl::devman::PackageInfo DevmanZmkClient::GetPackagesInfoByRules() {
  const std::vector<RuleFileInfo> files = GetUpgradeRuleFiles();
  if (files.empty()) {
    m_logger->Info("rule is empty, use old upgrade");
    return GetPackagesInfo("", "");
  }
  const RuleInfo info = GetRuleInfo(files.front());
  const auto rules = FindMatchingRules(info, GetRuleHosts());
  if (rules.empty()) {
    m_logger->Info("can not find matching Rules, use old upgrade");
    return GetPackagesInfo("", "");
  }
  return GetPackagesInfo(rules[0].minVersion, rules.size() > 1 ? rules[1].minVersion : std::string());
}

}  // namespace marl::common::devman
