// Device replies to the KM3 Linux commands that parse what comes back
// (version, typed pull into a string, environment, listing, bitmaps, TLS,
// Wi-Fi and camera records): the input is a list of datagrams, each one
// reply frame preceded by a control byte (bit 0: keep the frame's message
// id, bit 1: keep its session; otherwise they are set to the request's so
// that the parsers behind them are reached). Nothing is read or written
// outside its buffer and the outputs stay within their bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "km3_scripted_channel.h"
#include "rushing_clock.h"
#include "km3/km3_if_linux.h"
#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace {

using namespace usblink;

using fuzzing::RushingClock;
using fuzzing::ScriptedChannel;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Tracer::Instance().SetLevel(0);
  static RushingClock clock;
  SetClockForTesting(&clock);
  auto channel = std::make_shared<ScriptedChannel>(beamora::fuzz::SplitDatagrams(data, size));
  Km3IfLinux k3(nullptr, 0xC8, 0, channel, 0);

  Version version;
  if (k3.GetVersion(version)) BEAMORA_FUZZ_CHECK(strnlen(version.text0, sizeof(version.text0)) <= 64);

  std::string file;
  const int pulled = k3.FilePull(FileTypeR{9}, std::string("version.json"), file, nullptr);
  if (pulled == 0) BEAMORA_FUZZ_CHECK(file.size() <= (256u << 20));

  char value[2016];
  std::memset(value, 0x7F, sizeof(value));
  if (k3.EnvGet("syslog.log_level", value, 0, 0)) BEAMORA_FUZZ_CHECK(strnlen(value, sizeof(value)) < sizeof(value));
  char longValue[1920];
  if (k3.EnvGet("a.name.of.thirty.two.characters", longValue, 0, 0)) {
    BEAMORA_FUZZ_CHECK(strnlen(longValue, sizeof(longValue)) < sizeof(longValue));
  }

  std::vector<std::string> list;
  k3.FileGetList(list, "/tmp");

  DeviceFeatures features;
  if (k3.GetFeatures(features)) BEAMORA_FUZZ_CHECK(features.count <= 512);
  DeviceSettings settings;
  DeviceSettingVersion settingVersion{};
  if (k3.GetSettings(settings, settingVersion)) BEAMORA_FUZZ_CHECK(settings.count <= 256);

  static ConfigVerifyTlsData in{}, out{};
  if (k3.VerifyTlsInfoData(in, out, 0)) BEAMORA_FUZZ_CHECK(out.rawSize <= kTlsVerifyMaxRaw);

  WifiApInfoList aps;
  k3.WifiGetApInfoList(aps, 0);
  VideoSN sn;
  bool bound = false;
  k3.GetMicVideoBind(1, sn, bound);
  FpsMode fps{};
  k3.CameraGetFps(fps);
  SpUpdateInfo update{};
  k3.UpdateSophoneInfo(update);
  int noise = 0;
  k3.AudioGetNoiseShield(noise);

  // The capability record, then the reads whose copies are bounded by the caller's sizes.
  k3.Capacity();
  char mini[132];
  if (k3.EnvGetMini("serial", mini, 0, -1)) BEAMORA_FUZZ_CHECK(strnlen(mini, sizeof(mini)) < sizeof(mini));
  static char slave[4096];
  if (k3.SlaveGetEnv(1, "serial", slave, 0, -1)) BEAMORA_FUZZ_CHECK(strnlen(slave, sizeof(slave)) < sizeof(slave));
  char attached[2016];
  k3.GetAttachDevEnv("serial", attached, 0, -1);
  char byId[16];
  int byIdLength = sizeof(byId);
  // A reply's p3 of 0 gives a value of length 0.
  if (k3.EnvGet(3, byId, &byIdLength, 0, 0)) BEAMORA_FUZZ_CHECK(byIdLength >= 0 && byIdLength <= int(sizeof(byId)));
  BtDevList bt;
  k3.BtGet(0, bt);
  MtdInfo mtd;
  k3.MtdGetInfo(mtd);
  uint8_t flash[64];
  BEAMORA_FUZZ_CHECK(k3.MtdRead(0, 0, flash, sizeof(flash), false) <= int(sizeof(flash)));
  std::vector<DeviceSensorInfo> sensors;
  if (k3.GetDeviceSensorValue(std::vector<DeviceSensorInfo>(2), sensors)) BEAMORA_FUZZ_CHECK(sensors.size() <= 2);
  char answer[32];
  k3.SendTestCmd("uptime", answer, sizeof(answer), -1);
  char param[8] = {1};
  k3.SlaveCameraGetParam(0, param, sizeof(param), 100);
  k3.BulkCrcCheck(0);

  SetClockForTesting(nullptr);
  return 0;
}
