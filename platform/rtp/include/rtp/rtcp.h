#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace rtp {

// RTCP packets the stream transport uses (RFC 3550, RFC 4585), sent as
// compound packets on the RTP port:
//   SR   (200) sender -> receiver, once a second while sending
//   RR   (201) receiver -> sender, every report interval, one report block
//   NACK (205, FMT 1) receiver -> sender: generic NACK for missing sequence numbers
//   PLI  (206, FMT 1) receiver -> sender: key-frame request
//   SDES (202) CNAME and BYE (203): the audio engine's reports
//   APP  (204) the conference engine's signal level
//   FIR  (206, FMT 4, RFC 5104) receiver -> sender: full intra request, one
//        entry (media SSRC, command sequence number) per requested source
struct ReportBlock {
  uint32_t ssrc = 0;           // source reported on
  uint8_t fractionLost = 0;    // since the previous report, /256
  int32_t cumulativeLost = 0;  // 24-bit signed
  uint32_t highestSequence = 0;  // extended
  uint32_t jitter = 0;
  uint32_t lastSr = 0;
  uint32_t delaySinceLastSr = 0;
};

struct SenderInfo {
  uint64_t ntp = 0;
  uint32_t rtpTimestamp = 0;
  uint32_t packetCount = 0;
  uint32_t octetCount = 0;
};

struct RtcpFeedback {
  uint32_t senderSsrc = 0;
  std::optional<SenderInfo> senderReport;
  std::vector<ReportBlock> reports;
  bool pli = false;
  bool fir = false;            // an entry for the media SSRC
  uint8_t firSequence = 0;     // its command sequence number
  std::vector<uint16_t> nacks;
  std::vector<uint32_t> byes;  // sources that left (BYE)
  struct App {
    uint32_t ssrc = 0;
    uint8_t subtype = 0;
    std::array<char, 4> name{};
    std::vector<uint8_t> data;
  };
  std::vector<App> apps;  // APP (204) packets
};

void AppendSenderReport(uint32_t ssrc, const SenderInfo& info, std::vector<uint8_t>& out);
void AppendReceiverReport(uint32_t ssrc, const std::optional<ReportBlock>& block, std::vector<uint8_t>& out);
// With up to 31 report blocks (more are left out).
void AppendSenderReport(uint32_t ssrc, const SenderInfo& info, std::span<const ReportBlock> blocks,
                        std::vector<uint8_t>& out);
void AppendReceiverReport(uint32_t ssrc, std::span<const ReportBlock> blocks, std::vector<uint8_t>& out);
// SDES (202) with one chunk: the CNAME item (up to 255 bytes).
void AppendSdesCname(uint32_t ssrc, std::string_view cname, std::vector<uint8_t>& out);
// BYE (203) for one source, no reason.
void AppendBye(uint32_t ssrc, std::vector<uint8_t>& out);
void AppendPli(uint32_t ssrc, uint32_t mediaSsrc, std::vector<uint8_t>& out);
// APP (204): subtype (0–31), a four-character name and the data, padded with
// zeros to whole words.
void AppendApp(uint32_t ssrc, uint8_t subtype, std::string_view name, std::span<const uint8_t> data,
               std::vector<uint8_t>& out);
// `sequence` counts the requests to one source (the peer ignores repeats).
void AppendFir(uint32_t ssrc, uint32_t mediaSsrc, uint8_t sequence, std::vector<uint8_t>& out);
// One NACK packet for the sequence numbers (any order, at most 1000 used).
void AppendNack(uint32_t ssrc, uint32_t mediaSsrc, std::vector<uint16_t> sequences, std::vector<uint8_t>& out);

// Reads a compound packet from untrusted bytes; empty when malformed.
// Feedback aimed at other media SSRCs than `mediaSsrc` (when non-zero) is ignored.
std::optional<RtcpFeedback> ParseRtcp(const uint8_t* data, size_t size, uint32_t mediaSsrc);

}  // namespace rtp
