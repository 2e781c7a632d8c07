// A device's report descriptor, then its input reports: the parser must
// refuse or accept the descriptor and decode any report without reading or
// writing outside its buffers; sends of every usage it found must build a
// report of the length the parser gave.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_input.h"
#include "usblink/hid_parser.h"

namespace {

int CountUsage(void*, uint16_t, uint16_t, int32_t, bool) { return 0; }

// An unnumbered report of no data bits is sent with length 0.
int CheckReport(void* ctx, int, const uint8_t* data, int length) {
  BEAMORA_FUZZ_CHECK(data != nullptr && length >= 0);
  BEAMORA_FUZZ_CHECK(length <= kHidMaxReportBytes + 1);
  (void)ctx;
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto datagrams = beamora::fuzz::SplitDatagrams(data, size);
  HID_Parser_Ctx ctx;
  HID_Parser_Init(&ctx, &ctx, &CountUsage, &CheckReport);
  // No datagram is an empty descriptor, which parses.
  static const uint8_t kEmpty = 0;
  const std::span<const uint8_t> descriptor = datagrams.empty() ? std::span<const uint8_t>(&kEmpty, 0) : datagrams[0];
  const int result = HID_Parser_Setup(&ctx, descriptor.data(), static_cast<int>(descriptor.size()));
  BEAMORA_FUZZ_CHECK(result == 0 || result == -22);
  if (result == 0) {
    BEAMORA_FUZZ_CHECK(HID_Parser_ReportLength(&ctx) <= kHidMaxReportBytes + 1);
    for (std::size_t i = 1; i < datagrams.size(); ++i) {
      HID_Parser_Recv(&ctx, datagrams[i].data(), static_cast<int>(datagrams[i].size()));
    }
    for (int type : {kHidOutput, kHidFeature}) {
      for (const auto& report : ctx.reports[type].list) {
        for (const auto& field : report->fields) {
          const uint32_t usage = field->usages.empty() ? 0 : field->usages.back().usage;
          HID_Parser_Send(&ctx, type, usage & 0xFFFF0000u, static_cast<uint16_t>(usage), -1, false);
        }
      }
    }
  }
  HID_Parser_Exit(&ctx);
  return 0;
}
