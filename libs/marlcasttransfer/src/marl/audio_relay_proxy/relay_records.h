#pragma once

// The proxy's own copies of the audio relay's request records: other
// defaults, and "netfield" read and written while "ptime" and "bl" are never
// written.

#include <string>

#include <nlohmann/json.hpp>

namespace marl::audio_relay_proxy {

struct RelayEndpoint {
  std::string channel;
  int ar = 48000;
  int ac = 2;
  int ab = 16;
  std::string protocol;
  std::string enc_key;
  int ptype = -1;
  int ptime = 10;
  int bl = 0;
  int netfield = 0;
  std::string device;
};

struct RelayInfo {
  std::string uuid;
  std::string ip;
  RelayEndpoint input;
  RelayEndpoint output;
};

void FromJson(const nlohmann::json& object, RelayEndpoint& out);
void FromJson(const nlohmann::json& object, RelayInfo& out);
// The record of a message text: defaults unless the text is a JSON object.
RelayInfo ReadRelayInfo(const std::string& text);
// Compact, members in name order; bytes that are not valid UTF-8 left out.
std::string ToJsonText(const RelayInfo& info);

}  // namespace marl::audio_relay_proxy
