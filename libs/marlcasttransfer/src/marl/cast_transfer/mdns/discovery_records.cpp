/*
 * Turns an Announcement into an mDNS response message, and a response message back into discovered
 * devices. BuildAnnouncement gets its TXT strings from AnnouncementTxt, gives each string a record
 * of its own and proves that the result encodes before returning it. ParseDiscoveryResponse goes
 * the other way: it gathers the TXT keys of each owner name in a map, from key=value strings or a
 * JSON object, and makes a device of each owner whose "ipv4" is valid. The only state kept between
 * calls is the logger.
 */
#include "marl/cast_transfer/mdns/discovery_records.h"

#include <cjson/cJSON.h>

#include <map>
#include <memory>

#include "marl/base/algorithm/byte_order.h"
#include "marl/base/log/log_manager.h"
#include "marl/base/net/ipv4.h"

namespace marl::cast_transfer::mdns {
namespace {

std::shared_ptr<base::log::Logger> Log() {
  static auto logger = base::log::LogManager::GetCommonLogger("marl.cast_transfer.mdns");
  return logger;
}

std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// emplace leaves an existing entry alone, which is what makes the first value of a key win.
// Folding the key lets "IPV4=..." be found later as "ipv4".
void Take(std::map<std::string, std::string>& keys, const std::string& key, const std::string& value) {
  keys.emplace(LowerAscii(key), value);
}

void ReadJson(std::map<std::string, std::string>& keys, const std::string& text) {
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_ParseWithLength(text.data(), text.size()),
                                                        &cJSON_Delete);
  // Text that does not parse, or is no object, adds no keys. Member names must match exactly here,
  // unlike the keys of key=value strings.
  if (!root || !cJSON_IsObject(root.get())) return;
  for (const char* key : {"devname", "ipv4", "devmac"}) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root.get(), key);
    if (cJSON_IsString(item) && item->valuestring != nullptr) Take(keys, key, item->valuestring);
  }
}

}  // namespace

std::string FormatMac(const std::vector<int8_t>& mac) {
  uint8_t bytes[6] = {};
  // A longer address leaves all six bytes zero rather than being cut to its first six.
  if (mac.size() <= 6) {
    for (size_t i = 0; i < mac.size(); ++i) bytes[i] = static_cast<uint8_t>(mac[i]);
  }
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::vector<std::string> AnnouncementTxt(const Announcement& info, bool* dropped) {
  std::vector<std::string> txt;
  txt.push_back("devmac=" + FormatMac(info.localMacAddr));
  txt.push_back("pod_sn=" + info.podSn);
  std::map<std::string, int32_t> byName;
  // Assignment lets a later duplicate replace the earlier port, and the map's ordering gives the
  // name order of the records.
  for (const ServicePort& s : info.services) byName[s.serviceName] = s.servicePort;
  size_t count = 0;
  for (const auto& [name, port] : byName) {
    if (count++ == kMaxServices) break;
    txt.push_back(name + "=" + std::to_string(port));
  }
  // Counted after duplicates are merged, so 16 entries that share one name drop nothing.
  if (dropped) *dropped = byName.size() > kMaxServices;
  return txt;
}

std::optional<Message> BuildAnnouncement(const Announcement& info) {
  auto ip = base::net::ParseIpv4(info.localIp);
  if (!ip) return std::nullopt;
  bool dropped = false;
  std::vector<std::string> txt = AnnouncementTxt(info, &dropped);
  if (dropped) Log()->Warn(kTooManyServicesLog);

  const std::string instance = info.instanceName + "." + info.serviceType;
  const std::string host = info.hostName + ".local";
  Message m;
  m.flags = kFlagResponse | kFlagAuthoritative;
  ResourceRecord ptr;
  ptr.name = info.serviceType;
  ptr.type = kTypePtr;
  ptr.ttl = info.ttl;
  ptr.ptr = instance;
  m.answers.push_back(ptr);

  ResourceRecord srv;
  srv.name = instance;
  srv.type = kTypeSrv;
  // SRV and A belong to this computer alone, so they carry the cache-flush bit. The PTR owner name
  // is shared by every computer announcing the service type, so its class stays plain.
  srv.cls = kClassIn | kClassTopBit;
  srv.ttl = info.ttl;
  srv.srv.port = info.port;
  srv.srv.target = host;
  m.answers.push_back(srv);

  ResourceRecord a;
  a.name = host;
  a.type = kTypeA;
  a.cls = kClassIn | kClassTopBit;
  a.ttl = info.ttl;
  base::algorithm::WriteBigEndian32(a.a.data(), *ip);
  m.answers.push_back(a);

  for (std::string& s : txt) {
    ResourceRecord t;
    t.name = instance;
    t.type = kTypeTxt;
    t.ttl = info.ttl;
    t.txt.push_back(std::move(s));
    m.answers.push_back(std::move(t));
  }
  // The bytes are thrown away; this only checks that names, strings and total size are encodable,
  // so the caller's own Encode of an unchanged message succeeds.
  if (!Encode(m)) return std::nullopt;
  return m;
}

Message BuildDiscoveryQuery(const std::string& serviceType) {
  Message m;
  Question q;
  q.name = serviceType;
  q.type = kTypePtr;
  q.cls = kClassIn;
  m.questions.push_back(q);
  return m;
}

std::vector<DiscoveredDevice> ParseDiscoveryResponse(const Message& message) {
  // Owner names in first-seen order with their keys.
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> owners;
  for (const auto* section : {&message.answers, &message.additionals}) {
    for (const ResourceRecord& r : *section) {
      if (r.type != kTypeTxt) continue;
      auto it = owners.begin();
      while (it != owners.end() && !NamesEqual(it->first, r.name)) ++it;
      // A linear search with NamesEqual joins records whose owners differ only in case, and
      // appending keeps first-seen order.
      if (it == owners.end()) it = owners.insert(owners.end(), {r.name, {}});
      for (const std::string& s : r.txt) {
        if (!s.empty() && s.front() == '{') {
          ReadJson(it->second, s);
          continue;
        }
        size_t eq = s.find('=');
        // Only the first '=' splits, so "devname=a=b" yields the value "a=b".
        if (eq == std::string::npos || eq == 0) continue;
        Take(it->second, s.substr(0, eq), s.substr(eq + 1));
      }
    }
  }
  std::vector<DiscoveredDevice> devices;
  for (auto& [name, keys] : owners) {
    auto ip = keys.find("ipv4");
    if (ip == keys.end() || !base::net::IsIpv4Text(ip->second)) continue;
    DiscoveredDevice d;
    d.ipv4 = ip->second;
    if (auto n = keys.find("devname"); n != keys.end()) d.devname = n->second;
    if (auto mac = keys.find("devmac"); mac != keys.end()) d.devmac = mac->second;
    devices.push_back(std::move(d));
  }
  return devices;
}

}  // namespace marl::cast_transfer::mdns
