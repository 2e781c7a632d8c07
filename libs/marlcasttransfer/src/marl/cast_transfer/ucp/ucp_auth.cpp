/*
 * Builds the body with which a client authenticates itself and reads the events a peer answers
 * with. One network card supplies ip and mac, the platform supplies the name, and BuildAuthReport
 * merges them with the connection's NetInfo and the token its caller holds. ParsePeerEvent goes
 * the other way and turns a body that does not fit into a result with valid false. No state is
 * kept between calls.
 */
#include "marl/cast_transfer/ucp/ucp_auth.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "marl/base/json/json_helper.h"
#include "marl/base/platform/platform_system.h"

namespace marl::cast_transfer::ucp {

namespace {

// A peer's body as JSON; null for a text that is not JSON or nests too deeply.
nlohmann::json ParseBody(const std::string& body) {
  try {
    return marl::base::json::Parse(body);
  } catch (const std::exception&) {
    // A null value fails the caller's is_object test, so unreadable text and a JSON array leave by
    // the same way.
    return nullptr;
  }
}

int KindRank(int nicType) { return nicType == marl::base::net::kNicOther ? 1000 : nicType; }

std::string MacText(const std::vector<std::uint8_t>& mac) {
  std::string text;
  for (auto byte : mac) text += fmt::format("{:02X}", byte);
  return text;
}

const char* PcClientAuthTypeText(int type) {
  switch (type) {
    case 1: return "discovery";
    case 2: return "sharekey";
    case 3: return "ultrasound";
    case 4: return "bluetooth";
    default: return "";
  }
}

std::string PcClientAuthValue(const NetInfo& netInfo) {
  switch (netInfo.pcClientAuthType) {
    case 1: return netInfo.devMac;
    case 2: return netInfo.shareKey;
    case 3: return netInfo.ultrasoundKey;
    case 4: return netInfo.devMac;
    default: return {};
  }
}

}  // namespace

LocalIdentity SelectLocalIdentity(const std::vector<marl::base::net::NetCardInfo>& cards) {
  std::vector<const marl::base::net::NetCardInfo*> ordered;
  for (const auto& card : cards) ordered.push_back(&card);
  // The sort is stable, so cards of one kind keep their input order: of kinds 3, 1, 1 the first
  // card of kind 1 is tried first.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto* a, const auto* b) { return KindRank(a->nicType) < KindRank(b->nicType); });
  LocalIdentity identity;
  for (const auto* card : ordered) {
    // A card that lacks either is passed over whole, so ip and mac come from the same card; if
    // none qualifies, both stay empty.
    if (card->ipv4Addrs.empty() || card->mac.empty()) continue;
    identity.ip = card->ipv4Addrs.front();
    identity.mac = MacText(card->mac);
    break;
  }
  return identity;
}

LocalIdentity CurrentLocalIdentity() {
  auto identity = SelectLocalIdentity(marl::base::net::GetLocalNetworkInfoList());
  identity.name = marl::base::platform::PlatformSystem::GetInstance()->GetDeviceName();
  return identity;
}

std::string BuildAuthReport(const NetInfo& netInfo, const LocalIdentity& identity, const std::string& token) {
  std::string type, sn, sharekey, devmac, authType, authValue, usedToken;
  // The order of the tests is the precedence: authType 2 ignores a held token, and a held token
  // hides authType 1, whose sharekey, devmac and authValue then go out empty.
  if (netInfo.authType == 2) {
    type = "device";
    sn = netInfo.sn;
  } else if (!token.empty()) {
    type = "token";
    usedToken = token;
  } else if (netInfo.authType == 1) {
    type = "pcclient";
    sharekey = netInfo.shareKey;
    devmac = netInfo.devMac;
    authType = PcClientAuthTypeText(netInfo.pcClientAuthType);
    authValue = PcClientAuthValue(netInfo);
  }
  // ordered_json writes the keys in the order of insertion; plain json would sort them.
  nlohmann::ordered_json report;
  report["name"] = identity.name;
  report["ip"] = identity.ip;
  report["mac"] = netInfo.localMac.empty() ? identity.mac : netInfo.localMac;
  report["role"] = "pc";
  report["type"] = type;
  report["token"] = usedToken;
  report["sn"] = sn;
  report["sharekey"] = sharekey;
  report["pincode"] = netInfo.pinCode;
  report["devmac"] = devmac;
  report["hostip"] = netInfo.ip;
  report["authType"] = authType;
  report["authValue"] = authValue;
  // Invalid UTF-8, for instance in a device name, becomes a replacement character; the default
  // handler would throw.
  return report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

PeerEvent ParsePeerEvent(const std::string& body) {
  PeerEvent result;
  auto json = ParseBody(body);
  if (!json.is_object()) return result;
  auto event = json.find("event");
  if (event == json.end() || !event->is_string()) return result;
  result.event = event->get<std::string>();
  auto code = json.find("code");
  // An absent code, or one that is not an integer, leaves the default 0.
  if (code != json.end() && code->is_number_integer()) result.code = code->get<int>();
  auto token = json.find("token");
  if (token != json.end() && token->is_string()) result.token = token->get<std::string>();
  result.valid = true;
  return result;
}


}  // namespace marl::cast_transfer::ucp
