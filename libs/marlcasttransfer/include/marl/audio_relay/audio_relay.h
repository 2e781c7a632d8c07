#pragma once

// The audio relay module's interface, its signal group and records. Other
// libraries call the operations by their virtual slot and connect to the
// signal members by their place: the module base (0-5), then
// GetAudioRelaySignals (6) to SetUcpClientHandle (12) in declaration order.
// Every operation runs on the framework's logic executor.

#include <string>
#include <vector>

#include "marl/base/module/module.h"
#include "marl/base/threading/async_signal.h"
#include "marl/cast_transfer/cast_transfer_types.h"

namespace marl::audio_relay {

// One end of a relay. `channel` is "dev=<n>" (a device of the room adapter) or
// "socket=\"<ipv4>:<port>\"" (a UDP socket). `enc_key` protects the stream:
// never logged.
struct AudioRelayEndpoint {
  std::string channel;
  int ar = 32000;
  int ac = 1;
  int ab = 16;
  std::string protocol;
  std::string enc_key;
  int ptype = -1;  // -1: not set
  int ptime = 10;
  int bl = 0;
  int netfield = 0;
  std::string device;
};

struct AudioRelayInfo {
  std::string uuid;
  std::string ip;
  AudioRelayEndpoint input;
  AudioRelayEndpoint output;
};

struct ServiceInfo {
  std::string serviceName;
  int servicePort = 0;
};

struct __attribute__((visibility("default"))) AudioRelaySignals {
  marl::base::threading::AsyncSignal<AudioRelayInfo> onRequestStart;
  marl::base::threading::AsyncSignal<std::string> onRequestStop;  // the relay's uuid
};

class __attribute__((visibility("default"))) AudioRelay : public marl::base::module::Module {
 public:
  virtual AudioRelaySignals& GetAudioRelaySignals() = 0;
  virtual bool CreateUcpServer(const marl::cast_transfer::NetInfo& netInfo) = 0;
  virtual void ReleaseUcpServer() = 0;
  virtual bool Start(const AudioRelayInfo& info) = 0;
  virtual bool Stop(const std::string& uuid) = 0;
  // One entry, "audio.relay.port", with the port of the module's UCP server.
  virtual std::vector<ServiceInfo> GetServiceInfo() = 0;
  virtual void SetUcpClientHandle(long long clientHandle) = 0;
};

}  // namespace marl::audio_relay
