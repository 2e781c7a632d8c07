/*
 * Writes UDP datagrams as a capture file that network tools can open. WritePcap puts out one file
 * header, then for each datagram a record header and a packet built in memory, with IPv4 and UDP
 * headers before the payload. The capture's own headers are in host order, the packet's fields in
 * network order.
 */
#include "beamora/testing/pcap.h"

#include <fstream>

namespace beamora::testing {
namespace {

template <typename T>
void Put(std::ofstream& out, T value) {  // host order: the magic number tells readers which
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutBig16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value >> 8);
  out[at + 1] = static_cast<uint8_t>(value);
}

}  // namespace

bool WritePcap(const std::string& path, const std::vector<PcapDatagram>& datagrams) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  Put<uint32_t>(out, 0xA1B2C3D4);  // microsecond timestamps
  Put<uint16_t>(out, 2);
  Put<uint16_t>(out, 4);
  Put<int32_t>(out, 0);
  Put<uint32_t>(out, 0);
  Put<uint32_t>(out, 65535);
  Put<uint32_t>(out, 101);  // LINKTYPE_RAW
  for (const PcapDatagram& d : datagrams) {
    // 20 bytes of IPv4 header and 8 of UDP; the 16-bit length fields allow payloads up to 65507
    // bytes.
    std::vector<uint8_t> packet(28 + d.payload.size(), 0);
    packet[0] = 0x45;  // IPv4, 20-byte header
    PutBig16(packet, 2, static_cast<uint16_t>(packet.size()));
    packet[8] = 64;  // TTL
    packet[9] = 17;  // UDP
    // Source and destination address both become 127.0.0.1.
    for (size_t at : {12u, 16u}) {
      packet[at] = 127;
      packet[at + 3] = 1;
    }
    // Summed while the checksum field is still zero; carries are folded back in, so 0x2A3B4
    // becomes 0xA3B4 + 2 = 0xA3B6.
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(packet[i] << 8 | packet[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    PutBig16(packet, 10, static_cast<uint16_t>(~sum));
    PutBig16(packet, 20, d.sourcePort);
    PutBig16(packet, 22, d.destinationPort);
    PutBig16(packet, 24, static_cast<uint16_t>(8 + d.payload.size()));  // UDP checksum 0: none
    std::copy(d.payload.begin(), d.payload.end(), packet.begin() + 28);
    const auto us = d.time.count();
    Put<uint32_t>(out, static_cast<uint32_t>(us / 1000000));
    Put<uint32_t>(out, static_cast<uint32_t>(us % 1000000));
    // Captured and original length are equal, as no packet is cut.
    Put<uint32_t>(out, static_cast<uint32_t>(packet.size()));
    Put<uint32_t>(out, static_cast<uint32_t>(packet.size()));
    out.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
  }
  return static_cast<bool>(out);
}

}  // namespace beamora::testing
