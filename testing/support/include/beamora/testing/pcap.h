#pragma once
// Capture files of loopback UDP datagrams, for tools that read what a test
// sent (tshark).

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace beamora::testing {

struct PcapDatagram {
  std::chrono::microseconds time{0};  // since the capture's start
  uint16_t sourcePort = 0;
  uint16_t destinationPort = 0;
  std::vector<uint8_t> payload;
};

// Writes `datagrams` as a pcap file of raw IPv4 packets (LINKTYPE_RAW) from
// 127.0.0.1 to 127.0.0.1; false when the file cannot be written.
bool WritePcap(const std::string& path, const std::vector<PcapDatagram>& datagrams);

}  // namespace beamora::testing
