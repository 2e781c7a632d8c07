#include "marl/cast_transfer/ucp/ucp_auth.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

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

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

const std::set<std::string>& SecretKeys() {
  static const std::set<std::string> keys{"enc_key", "key", "token", "pincode", "sharekey", "password", "authvalue"};
  return keys;
}

void RedactJson(nlohmann::json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (SecretKeys().count(Lower(it.key()))) {
        it.value() = "";
      } else {
        RedactJson(it.value());
      }
    }
  } else if (value.is_array()) {
    for (auto& item : value) RedactJson(item);
  }
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool EqualsNoCase(const std::string& text, std::size_t at, const std::string& lower) {
  if (at + lower.size() > text.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != lower[i]) return false;
  }
  return true;
}

// Where the value after a secret key starting at `at` begins and ends, for
// key=value, key: value and "key":"value"; false when `at` starts none.
bool FindSecretValue(const std::string& text, std::size_t at, std::size_t& valueStart, std::size_t& valueEnd) {
  const std::size_t n = text.size();
  const bool quoted = text[at] == '"';
  if (!quoted && at > 0 && IsWordChar(text[at - 1])) return false;
  const std::size_t keyStart = quoted ? at + 1 : at;
  for (const auto& key : SecretKeys()) {
    if (!EqualsNoCase(text, keyStart, key)) continue;
    std::size_t j = keyStart + key.size();
    if (quoted) {
      if (j >= n || text[j] != '"') continue;
      ++j;
    } else if (j < n && IsWordChar(text[j])) {
      continue;
    }
    while (j < n && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j >= n || (text[j] != ':' && text[j] != '=')) continue;
    ++j;
    while (j < n && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    std::size_t v = j;
    if (v < n && text[v] == '"') {
      for (++v; v < n && text[v] != '"'; ++v) {
        if (text[v] == '\\') ++v;
      }
      v = std::min(v + 1, n);
    } else {
      while (v < n && !std::strchr("&,; \t\r\n}", text[v])) ++v;
    }
    valueStart = j;
    valueEnd = v;
    return true;
  }
  return false;
}

std::string RedactText(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t valueStart = 0, valueEnd = 0;
    if (FindSecretValue(text, i, valueStart, valueEnd)) {
      out.append(text, i, valueStart - i);
      out += "\"\"";
      i = valueEnd;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

LocalIdentity SelectLocalIdentity(const std::vector<marl::base::net::NetCardInfo>& cards) {
  std::vector<const marl::base::net::NetCardInfo*> ordered;
  for (const auto& card : cards) ordered.push_back(&card);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto* a, const auto* b) { return KindRank(a->nicType) < KindRank(b->nicType); });
  LocalIdentity identity;
  for (const auto* card : ordered) {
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
  if (code != json.end() && code->is_number_integer()) result.code = code->get<int>();
  auto token = json.find("token");
  if (token != json.end() && token->is_string()) result.token = token->get<std::string>();
  result.valid = true;
  return result;
}

std::string RedactSecrets(const std::string& body) {
  auto json = ParseBody(body);
  if (json.is_object() || json.is_array()) {
    RedactJson(json);
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return RedactText(body);
}

}  // namespace marl::cast_transfer::ucp
