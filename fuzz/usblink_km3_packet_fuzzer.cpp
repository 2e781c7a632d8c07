// A report length and a stream of packets into the KM3 reassembly: every
// result is a known code or a message that fits the buffer, and nothing is
// read or written outside the packet and the buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "usblink/hid_km3.h"
#include "usblink/tracer.h"

namespace {

int Deliver(void* buffer, int, const uint8_t* data, int length) {
  BEAMORA_FUZZ_CHECK(data == static_cast<std::vector<uint8_t>*>(buffer)->data());
  BEAMORA_FUZZ_CHECK(length >= 0 && static_cast<size_t>(length) <= static_cast<std::vector<uint8_t>*>(buffer)->size());
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  usblink::Tracer::Instance().SetLevel(0);
  const int reportLen = kKm3MinReportLen + ((data[0] << 8 | data[1]) % (kKm3MaxReportLen - kKm3MinReportLen + 1));
  const bool withUid = data[2] & 1;
  std::vector<uint8_t> buffer(2048);
  HID_KM3_Ctrl ctrl;
  HID_KM3_Init(&ctrl, &buffer, &Deliver, nullptr, 0xC8, reportLen, data[2] & 2);
  HID_KM3_RecvSetup(&ctrl, buffer.data(), static_cast<uint32_t>(buffer.size()));
  for (const auto& packet : beamora::fuzz::SplitDatagrams(data + 3, size - 3)) {
    int uid = -1;
    const int result = HID_KM3_Recv(&ctrl, packet.data(), static_cast<int>(packet.size()), withUid ? &uid : nullptr);
    BEAMORA_FUZZ_CHECK(result >= -7);
    BEAMORA_FUZZ_CHECK(result <= static_cast<int>(buffer.size()));
    if (withUid && result > 0) BEAMORA_FUZZ_CHECK(uid >= 0 && uid < 32);
  }
  return 0;
}
