// Device replies to the KM3 microcontroller commands that parse what comes
// back (environment by name and by id, partition tables, flash reads, the
// log dump, bitmaps, Bluetooth lists, calibration and call records): the
// input is a list of datagrams, each one reply frame preceded by a control
// byte (bit 0: keep the frame's command byte; otherwise it is set to the
// request's so that the parsers behind it are reached). Nothing is read or
// written outside its buffer and the outputs stay within their bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "rushing_clock.h"
#include "km3/km3_if_mcu.h"
#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace {

using namespace usblink;

using fuzzing::RushingClock;

// Takes every request; answers each receive with the next datagram.
class ScriptedMcu : public Km3IfMcu {
 public:
  explicit ScriptedMcu(std::vector<std::span<const uint8_t>> replies)
      : Km3IfMcu(nullptr, 0xC8, 0, 0), m_replies(std::move(replies)) {}
  int Send(int, const void* data, int length, int, const void*, int) override {
    if (length >= 1) m_cmd = *static_cast<const uint8_t*>(data);
    return length;
  }
  int Recv(int, void* buffer, int size, int, bool) override {
    if (m_next >= m_replies.size()) return -1;
    const auto reply = m_replies[m_next++];
    if (reply.empty()) return -1;
    std::vector<uint8_t> frame(reply.begin() + 1, reply.end());
    if (!frame.empty() && !(reply[0] & 1)) frame[0] = m_cmd;
    const int n = std::min(size, static_cast<int>(frame.size()));
    if (n > 0) std::memcpy(buffer, frame.data(), static_cast<size_t>(n));
    return n;
  }
  bool MSG_Lock(int) override { return true; }
  bool MSG_Unlock() override { return true; }

 private:
  std::vector<std::span<const uint8_t>> m_replies;
  size_t m_next = 0;
  uint8_t m_cmd = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Tracer::Instance().SetLevel(0);
  static RushingClock clock;
  SetClockForTesting(&clock);
  ScriptedMcu mcu(beamora::fuzz::SplitDatagrams(data, size));

  char value[129];
  std::memset(value, 0x7F, sizeof(value));
  if (mcu.EnvGet("serial", value, 0, 0)) BEAMORA_FUZZ_CHECK(strnlen(value, sizeof(value)) < sizeof(value));
  // A long name the device does not echo leaves the value as it was.
  std::memset(value, 0x7F, sizeof(value));
  value[sizeof(value) - 1] = 0;
  if (mcu.EnvGet("a.name.longer.than.sixteen", value, 0, 0)) {
    BEAMORA_FUZZ_CHECK(strnlen(value, sizeof(value)) < sizeof(value));
  }
  char byId[16];
  int byIdLength = sizeof(byId);
  if (mcu.EnvGet(3, byId, &byIdLength, 0, 0)) BEAMORA_FUZZ_CHECK(byIdLength >= 0 && byIdLength <= int(sizeof(byId)));

  MtdInfo mtd;
  if (mcu.MtdGetInfo(mtd)) BEAMORA_FUZZ_CHECK(mtd.table.count <= 32);
  if (mcu.MtdGetInfoExt(mtd)) BEAMORA_FUZZ_CHECK(mtd.table.count <= 32);
  uint8_t flash[100];
  BEAMORA_FUZZ_CHECK(mcu.MtdRead(0, 0x12340, flash, sizeof(flash), false) <= int(sizeof(flash)));
  char certificate[64];
  mcu.MtdCertificateRead(certificate, sizeof(certificate));

  int dumpSize = 0;
  mcu.GetLogDumpSize(&dumpSize);
  uint8_t log[2000];
  BEAMORA_FUZZ_CHECK(mcu.FlashlogRead(log, sizeof(log), 0) <= int(sizeof(log)));
  unsigned short crc = 0;
  mcu.GetLogDumpExit(crc);
  mcu.LogExport("/dev/null", 0);

  DeviceFeatures features;
  if (mcu.GetFeatures(features)) BEAMORA_FUZZ_CHECK(features.count <= 512);
  DeviceSettings settings;
  DeviceSettingVersion settingVersion{};
  if (mcu.GetSettings(settings, settingVersion)) BEAMORA_FUZZ_CHECK(settings.count <= 256);

  BtDevList list;
  mcu.BtGet(0, list);
  bool on = false;
  mcu.BtGetSetting(1, on);
  MicCalibRspInfo calibration;
  mcu.MicCalibRspGet(calibration);
  Passthough passthrough;
  mcu.PassthoughReq(passthrough);
  CallState state{};
  mcu.CallGetState(state);
  Softphone softphone{};
  unsigned short id = 0;
  mcu.SoftphoneAddIn(id, true, softphone);
  Version version;
  if (mcu.GetVersion(version)) BEAMORA_FUZZ_CHECK(strnlen(version.text2, sizeof(version.text2)) <= 64);

  SetClockForTesting(nullptr);
  return 0;
}
