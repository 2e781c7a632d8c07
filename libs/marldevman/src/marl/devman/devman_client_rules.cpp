// DevmanClient's upgrade rules and the package query they steer.
#include <map>

#include "devman_client_pipeline.h"
#include "marl/base/algorithm/string_util.h"
#include "marl/base/algorithm/version.h"
#include "marl/base/http/http_check.h"
#include "marl/base/json/json_helper.h"
#include "marl/base/platform/platform_system.h"
#include "marl/dispatcher/reply_sink.h"

namespace marl::common::devman {

std::string DevmanClient::GetRuleHostName(const std::string& deviceModel) {
  // Tried in the map's order: the first sought text found in the model wins.
  static const std::map<std::string, std::string> kHosts = {
      {"DK771", "DK771"}, {"FRN", "FRN"}, {"Halvo R58", "R58"}, {"Tarvik Slate", "KVL"}, {"Velmor 300", "Velmor 300"}};
  for (const auto& [sought, host] : kHosts) {
    if (deviceModel.find(sought) != std::string::npos) return host;
  }
  return {};
}

std::vector<RuleFileInfo> DevmanClient::GetUpgradeRuleFiles() {
  std::string mark = m_registerInfo.customId;
  const std::string host = GetRuleHostName(base::platform::GetDeviceModel());
  const std::string peer = GetPeerRuleHostName();
  if (!host.empty()) mark += "-" + host;
  if (!peer.empty()) mark += "-" + peer;
  const RuleFilesRequest request{m_registerInfo.clientModel, {mark}};
  auto reply = PostJson<std::vector<RuleFileInfo>>([](DevmanClient&) { return std::string("/packages/rules"); },
                                                   nlohmann::json(request), true);
  return *reply.data;
}

RuleInfo DevmanClient::GetRuleInfo(const RuleFileInfo& file) {
  auto manager = m_connectionManager.lock();
  if (!manager) return {};
  auto connection = manager->CreateConnection(true);
  auto body = std::make_shared<std::string>();
  connection->SetUrl("");
  connection->SetReceiveCallback(dispatcher::BoundedSink(body));
  connection->SetAbortCallback(StandardStop());
  const auto response = connection->Get(file.fileUrl);
  // An error page, or a cut transfer, is no rule file.
  serialize::CheckCurlCode(response);
  serialize::CheckHttpCode(response);
  RuleInfo info;
  base::json::FromJsonObject(base::json::Parse(*body), info);
  return info;
}

std::vector<UpgradeRule> DevmanClient::FindMatchingRules(const RuleInfo& info, RuleHost host) {
  m_logger->Info("FindMatchingRules: host.name={} host.version={}", host.name, host.version);
  const base::algorithm::Version hostVersion(host.version);
  std::vector<UpgradeRule> matched;
  for (const auto& entry : info.rules) {
    if (!base::algorithm::EqualIgnoreCase(entry.platform, m_registerInfo.clientPlatform)) continue;
    for (size_t i = entry.rule.size(); i-- > 0;) {
      const auto& rule = entry.rule[i];
      if (rule.mapping.empty()) continue;
      const auto& first = rule.mapping.front();
      if (!base::algorithm::EqualIgnoreCase(first.name, host.name) ||
          !(base::algorithm::Version(first.minVersion) <= hostVersion)) {
        continue;
      }
      matched.push_back(rule);
      if (i + 1 < entry.rule.size()) matched.push_back(entry.rule[i + 1]);
      break;
    }
  }
  return matched;
}

marl::devman::PackageInfo DevmanClient::GetPackagesInfoByRules() {
  std::vector<RuleFileInfo> files;
  try {
    files = GetUpgradeRuleFiles();
  } catch (const base::exception::MarlException& e) {
    m_logger->Warn("GetUpgradeRuleFiles catch exception, code={},err={}", e.Code(), e.what());
    return GetPackagesInfo("", "");
  }
  if (files.empty()) {
    m_logger->Info("rule is empty, use old upgrade");
    return GetPackagesInfo("", "");
  }
  const RuleInfo info = GetRuleInfo(files.front());
  const std::string deviceModel = base::platform::GetDeviceModel();
  m_logger->Info("deviceModel: {}", deviceModel);
  const std::string hostVersion;
  const std::string hostName = GetRuleHostName(deviceModel);
  if (hostName.empty()) {
    m_logger->Info("deviceModel is not supported, use old upgrade");
    return GetPackagesInfo("", "");
  }
  m_logger->Info("firmwareVersion: {}", hostVersion);
  const auto rules = FindMatchingRules(info, {hostName, hostVersion});
  if (rules.empty()) {
    m_logger->Info("can not find matching Rules, use old upgrade");
    return GetPackagesInfo("", "");
  }
  return GetPackagesInfo(rules[0].minVersion, rules.size() > 1 ? rules[1].minVersion : std::string());
}

}  // namespace marl::common::devman
