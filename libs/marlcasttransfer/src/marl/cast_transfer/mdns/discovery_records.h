#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "marl/cast_transfer/mdns/dns_message.h"

namespace marl::cast_transfer::mdns {

// Record layout of the announcement of this computer and of the answers of
// room devices. Service types are DNS-SD names of our own.
//
// Announcement (unsolicited response, flags 0x8400, all records TTL `ttl`):
//   PTR  <serviceType>                 -> <instance>.<serviceType>
//   SRV  <instance>.<serviceType>      -> 0 0 <port> <host>.local
//   A    <host>.local                  -> localIp       (cache flush)
//   TXT  <instance>.<serviceType>      "devmac=<12 lower-case hex digits>"
//   TXT  <instance>.<serviceType>      "pod_sn=<pod serial>"
//   TXT  <instance>.<serviceType>      "<serviceName>=<decimal port>"  one per service,
//                                      in name order, at most kMaxServices
// Discovery: a PTR question for kRoomServiceType; a device answers with TXT
// strings "devname=", "ipv4=", "devmac=" under its instance name, or with
// one TXT string holding a JSON object with those three keys.
inline constexpr const char* kComputerServiceType = "_marlcast-pc._udp.local";
inline constexpr const char* kRoomServiceType = "_marlcast-room._udp.local";
inline constexpr size_t kFixedAnswers = 5;
inline constexpr size_t kMaxServices = 15;
inline constexpr const char* kTooManyServicesLog = "Too many parameters to fit in answers array\n";

struct ServicePort {
  std::string serviceName;
  int32_t servicePort = 0;
};

struct Announcement {
  std::string instanceName;                 // this computer's name
  std::string hostName;                     // without ".local"
  std::string serviceType = kComputerServiceType;
  std::string localIp;                      // dotted IPv4
  uint16_t port = 0;                        // SRV port
  std::vector<int8_t> localMacAddr;
  std::string podSn;
  std::vector<ServicePort> services;
  uint32_t ttl = 120;
};

// Twelve lower-case hex digits; fewer than 6 bytes are padded with zero
// bytes, more than 6 give "000000000000".
std::string FormatMac(const std::vector<int8_t>& mac);

// The TXT strings in record order: "devmac=…", "pod_sn=…", then one per
// service (name order, a later duplicate name replaces the earlier, at most
// kMaxServices). *dropped is set when services were cut off.
std::vector<std::string> AnnouncementTxt(const Announcement& info, bool* dropped = nullptr);

// The announcement message; empty when localIp is no IPv4 text or a name is
// not encodable. Logs kTooManyServicesLog (tag "marl.cast_transfer.mdns")
// when services were dropped.
std::optional<Message> BuildAnnouncement(const Announcement& info);

Message BuildDiscoveryQuery(const std::string& serviceType = kRoomServiceType);

struct DiscoveredDevice {
  std::string devname;
  std::string ipv4;
  std::string devmac;
};

// Devices described by the TXT records of a response (answers and
// additionals), one per owner name. Devices without a valid "ipv4" are left
// out. Keys compare case-insensitively; the first value of a key wins.
std::vector<DiscoveredDevice> ParseDiscoveryResponse(const Message& message);

}  // namespace marl::cast_transfer::mdns
