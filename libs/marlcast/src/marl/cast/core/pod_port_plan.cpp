#include "marl/cast/core/pod_port_plan.h"

#include <array>
#include <utility>

#include "marl/base/profile/profile.h"

namespace marl::cast {

namespace {

struct PortKey {
  int port;
  const char* key;
};

struct RangeKey {
  int first;
  int last;
  const char* key;
};

constexpr std::array<PortKey, 13> kPorts{{
    {10000, "dpx.client.present.port"}, {20000, "dpx.client.ctrl.port"},  {50000, "dpx.present.send.port"},
    {60000, "dpx.client.conn.port"},    {64301, "dpx.conn.port"},         {64302, "dpx.present.port"},
    {64303, "dpx.ctrl.port"},           {64304, "dpx.hostinfo.port"},     {64305, "dpx.conn.tls.port"},
    {65000, "dpx.server.send.port"},    {65001, "dpx.server.recv.port"},  {65341, "dpx.mac.audio.port"},
    {65367, "dpx.cooperate.port"},
}};

constexpr std::array<RangeKey, 11> kRanges{{
    {64306, 64309, "dpx.record.port"},
    {64310, 64313, "dpx.record.local.port"},
    {64314, 64317, "dpx.record.remote.port"},
    {64318, 64327, "dpx.ping.port"},
    {64328, 64337, "dpx.client.upd.port"},
    {64338, 64357, "dpx.video.port"},
    {64358, 64377, "dpx.audio.port"},
    {64378, 64388, "dpx.rdp.port"},
    {64389, 64399, "dpx.cooperate.upload.port"},
    {50000, 50005, "dpx.present.send.port"},
    {60000, 60005, "dpx.present.recv.port"},
}};

void ReadAndDiscard(const std::string& key) {
  if (key.empty()) return;
  std::string value;
  marl::profile::ProfileGet(key, value);
}

}  // namespace

std::string PodPortKey(int port) {
  for (const auto& entry : kPorts) {
    if (entry.port == port) return entry.key;
  }
  return {};
}

std::string PodPortRangeKey(int first, int last) {
  for (const auto& entry : kRanges) {
    if (entry.first == first && entry.last == last) return entry.key;
  }
  return {};
}

int LookupPodPort(int port) {
  ReadAndDiscard(PodPortKey(port));
  return port;
}

void LookupPodPortRange(int& first, int& last) { ReadAndDiscard(PodPortRangeKey(first, last)); }

}  // namespace marl::cast
