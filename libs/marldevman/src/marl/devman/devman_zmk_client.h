#pragma once
// The REST client of the forwarding variants: upgrade rules are matched
// against two hosts, the paired host device and this computer. Without a
// pairing-guest module (none on this platform) the host queries throw
// MarlException 902001 "pairing guest not available".

#include <memory>
#include <string>
#include <vector>

#include "marl/devman/devman_client.h"
#include "marl/pairing_guest/pairing_guest.h"

namespace marl::common::devman {

class __attribute__((visibility("default"))) DevmanZmkClient : public DevmanClient {
 public:
  // Looks the pairing guest up in the module manager.
  DevmanZmkClient();
  explicit DevmanZmkClient(std::shared_ptr<pairing_guest::PairingGuest> pairingGuest);

  marl::devman::PackageInfo GetPackagesInfoByRules() override;
  // The paired host (its rule host name and version), then this computer.
  std::vector<RuleHost> GetRuleHosts() override;
  std::string GetPeerRuleHostName() override;
  std::string GetRuleHostName(const std::string& deviceModel) override;

  // Per platform entry of the client's platform, from the newest rule: the
  // first rule that no listed host contradicts (a mapping naming the host
  // with a higher minimum version than the host's), and the one after it.
  std::vector<UpgradeRule> FindMatchingRules(const RuleInfo& info, const std::vector<RuleHost>& hosts);

 private:
  pairing_guest::PairingGuest& Guest() const;

  std::shared_ptr<pairing_guest::PairingGuest> m_pairingGuest;
};

}  // namespace marl::common::devman
