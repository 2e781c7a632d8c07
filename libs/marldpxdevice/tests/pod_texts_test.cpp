// The pod's files, device values and events as the pod writes them, into the
// records the library reads, and the USB link library's log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "marl/dpx_hid/pod_texts.h"
#include "marl/dpx_hid/pod_values.h"
#include "marl/dpx_hid/usblink_log.h"
#include "usblink/tracer.h"

namespace {

using namespace marl::dpx_hid::hid_impl;

TEST(PodTexts, SplittingRules) {
  struct Case {
    const char* name;
    PodTextMode mode;
    std::string text;
    std::string key;
    std::string value;
    bool present;
  } cases[] = {
      {"second equals stays in the value", PodTextMode::kKeyValue, "param1=a=b=c\n", "param1", "a=b=c", true},
      {"spaces trimmed, tabs removed", PodTextMode::kKeyValue, "  qdsip\t =\t 10.0.0.1  \n", "qdsip", "10.0.0.1", true},
      {"carriage return kept", PodTextMode::kKeyValue, "ip=192.168.100.1\r\n", "ip", "192.168.100.1\r", true},
      {"later line wins", PodTextMode::kKeyValue, "a=1\na=2\n", "a", "2", true},
      {"line without equals ignored", PodTextMode::kKeyValue, "hostdevice\n", "hostdevice", "", false},
      {"comment mark stays in the key", PodTextMode::kKeyValue, "#ip=1.2.3.4\n", "#ip", "1.2.3.4", true},
      {"empty value present", PodTextMode::kKeyValue, "setting.site_name=\n", "setting.site_name", "", true},
      {"no final line end", PodTextMode::kKeyValue, "x=1\ny=2", "y", "2", true},
      {"last space splits", PodTextMode::kLastSpace, "opt router 192.168.100.1\n", "opt router", "192.168.100.1", true},
      {"tabs are spaces", PodTextMode::kLastSpace, "opt\trouter\t192.168.100.1\n", "opt router", "192.168.100.1", true},
      {"one word ignored", PodTextMode::kLastSpace, "start\n", "start", "", false},
      {"trailing space keeps the address in the key", PodTextMode::kLastSpace, "start 192.168.100.2 \n",
       "start 192.168.100.2", "", true},
      {"equals means nothing here", PodTextMode::kLastSpace, "a=b c\n", "a=b", "c", true},
      {"a line after 64 KiB of others counts", PodTextMode::kKeyValue,
       "first=1\n" + std::string(70000, 'x') + "\nlate=2\n", "late", "2", true},
  };
  for (const auto& c : cases) {
    const PodText text(c.text, c.mode);
    EXPECT_EQ(text.Has(c.key), c.present) << c.name;
    EXPECT_EQ(text.Get(c.key), c.value) << c.name;
  }
}

TEST(PodTexts, NumbersAndQuotes) {
  const PodText text("a=\nb= 1 \nc=x\nd=12abc\ne=-3\nf=99999999999\ng=\"\"\"\nh=\"pa=ss\"\n", PodTextMode::kKeyValue);
  EXPECT_EQ(text.GetInt("a"), -1);
  EXPECT_EQ(text.GetInt("missing"), -1);
  EXPECT_EQ(text.GetInt("b"), 1);
  EXPECT_EQ(text.GetInt("c"), 0);
  EXPECT_EQ(text.GetInt("d"), 12);
  EXPECT_EQ(text.GetInt("e"), -3);
  EXPECT_EQ(text.GetInt("f"), 0) << "out of range";
  EXPECT_EQ(text.GetUnquoted("g"), "");
  EXPECT_EQ(text.GetUnquoted("h"), "pa=ss");
}

TEST(PodTexts, LongTextParsedWhole) {
  std::string text = "first=1\n";
  text.append((64 * 1024) - text.size() - 4, 'x');
  text += "\nlate=2\n";
  const PodText parsed(text, PodTextMode::kKeyValue);
  EXPECT_EQ(parsed.Get("first"), "1");
  EXPECT_EQ(parsed.Get("late"), "2");
}

TEST(PodFiles, HostRecordsFromTheirFiles) {
  struct Case {
    const char* name;
    std::string netCfg;
    std::string hostConf;
    HostDevInfo expected;
  };
  HostDevInfo full;
  full.strDevName = "Site A";
  full.strWanIp = "203.0.113.9";
  full.strQdsIp = "10.1.1.1";
  full.bPCRouteType = true;
  full.bApHiddenState = true;
  full.bSupportPCUCP = true;
  full.bSupportTls = true;
  full.bSimplifiedChinese = true;
  full.bSupportPodPCBYOD = true;
  full.supportRx9Codec = true;
  full.iByodType = 2;
  HostDevInfo emptySite;
  emptySite.iByodType = -1;
  HostDevInfo notNumber;
  notNumber.strDevName = "Room 1";
  notNumber.iByodType = 0;
  const Case cases[] = {
      {"every key",
       "hostdevice=Room 1\nsetting.site_name=Site A\nqds_wan_ip=203.0.113.9\nqdsip=10.1.1.1\ndpx.share.route=pc\n",
       "tmp.dpx.dev.ap.hiddenstate=1\ntmp.dpx.dev.pcucp=1\ntmp.dpx.dev.tls= 1 \nlang.gui=chinese_s\n"
       "tmp.dpx.dev.pcbyod=1\ntmp.dpx.dev.rx9_codec_switch=1\ntmp.dpx.dev.byod_type=2\n",
       full},
      {"empty site name wins, byod type missing", "hostdevice=Room 1\nsetting.site_name=\n", "tmp.dpx.dev.tls=0\n",
       emptySite},
      {"byod type not a number, flags not 1", "hostdevice=Room 1\ndpx.share.route=PCX\n",
       "tmp.dpx.dev.byod_type=x\ntmp.dpx.dev.pcucp=2\ntmp.dpx.dev.tls=true\nlang.gui=Chinese_T\n", notNumber},
  };
  for (const auto& c : cases) {
    HostDevInfo host;
    host.strApSsid = "kept";
    ReadNetConfig(c.netCfg, host);
    ReadHostConfig(c.hostConf, host);
    const auto& e = c.expected;
    EXPECT_EQ(host.strDevName, e.strDevName) << c.name;
    EXPECT_EQ(host.strWanIp, e.strWanIp) << c.name;
    EXPECT_EQ(host.strQdsIp, e.strQdsIp) << c.name;
    EXPECT_EQ(host.bPCRouteType, e.bPCRouteType) << c.name;
    EXPECT_EQ(host.bApHiddenState, e.bApHiddenState) << c.name;
    EXPECT_EQ(host.bSupportPCUCP, e.bSupportPCUCP) << c.name;
    EXPECT_EQ(host.bSupportTls, e.bSupportTls) << c.name;
    EXPECT_EQ(host.bSimplifiedChinese, e.bSimplifiedChinese) << c.name;
    EXPECT_EQ(host.bSupportPodPCBYOD, e.bSupportPodPCBYOD) << c.name;
    EXPECT_EQ(host.supportRx9Codec, e.supportRx9Codec) << c.name;
    EXPECT_EQ(host.iByodType, e.iByodType) << c.name;
    EXPECT_EQ(host.strApSsid, "kept") << "the access point comes from its own file";
  }
}

TEST(PodFiles, AccessPointAndVirtualNetwork) {
  std::string ssid, key;
  ReadWifiConfig("network={\n\tssid=\"first\"\n\tpsk=\"one\"\n}\nnetwork={\n\tssid=\"Pod AP\"\n"
                 "\tpsk=\"se=cr\"et\"\n}\n",
                 ssid, key);
  EXPECT_EQ(ssid, "Pod AP") << "the last block wins";
  EXPECT_EQ(key, "se=cr\"et") << "only surrounding quotes go";

  marl::dpx_device::DpxVnetStaticInfo vnet;
  ReadVnetPodAddress("ip=192.168.100.1\nmask=255.255.255.0\n", vnet);
  ReadVnetLease("start\t\t192.168.100.2\nend 192.168.100.9\nopt\trouter\t192.168.100.1\n"
                "option subnet 255.255.255.0\n#comment\n",
                vnet);
  EXPECT_EQ(vnet.dpxIp, "192.168.100.1");
  EXPECT_EQ(vnet.localIp, "192.168.100.2");
  EXPECT_EQ(vnet.routerIp, "192.168.100.1");
  EXPECT_EQ(vnet.maskIp, "255.255.255.0");
  ReadVnetLease("start 192.168.100.2\t\n", vnet);
  EXPECT_EQ(vnet.localIp, "") << "a trailing tab moves the address into the key";
}

// Value 32 as the pod lays it out.
DevValueBytes BaseValue() {
  DevValueBytes value;
  value.fill(0xEE);  // bytes the reader must not take
  auto put = [&](std::size_t offset, std::size_t width, const std::string& text) {
    std::memset(value.data() + offset, 0, width);
    std::memcpy(value.data() + offset, text.data(), std::min(width, text.size()));
  };
  value[2] = 0xFF;                 // only bit 0 means the virtual network
  value[6] = 0x02 | 0x04 | 0xF0;  // positioner, hardware BYOD, not hardware audio
  put(10, 20, "Corvane Pod 7");
  put(30, 20, "AA:BB:CC:DD:EE:FF");
  put(50, 20, "270.32.0.5");
  put(70, 20, std::string(20, 'F'));  // fills its field: no zero byte
  put(90, 16, "192.168.100.2");
  put(106, 16, "192.168.100.1");
  put(122, 16, "255.255.255.0");
  put(138, 16, "192.168.100.100");
  return value;
}

TEST(PodValues, BaseInfoLayout) {
  DpxDevInfo info;
  info.serialNumber = "kept";
  DecodeBaseInfo(BaseValue(), info);
  EXPECT_TRUE(info.bSupportVnet);
  EXPECT_FALSE(info.bSupportHardAudio);
  EXPECT_TRUE(info.bPositionerType);
  EXPECT_TRUE(info.bSupportHardByod);
  EXPECT_EQ(info.strDevName, "Corvane Pod 7");
  EXPECT_EQ(info.strMac, "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(info.strHwver, "270.32.0.5");
  EXPECT_EQ(info.strFwver, std::string(20, 'F')) << "a full field ends at its width";
  EXPECT_EQ(info.stVnetStaticInfo.localIp, "192.168.100.2");
  EXPECT_EQ(info.stVnetStaticInfo.routerIp, "192.168.100.1");
  EXPECT_EQ(info.stVnetStaticInfo.maskIp, "255.255.255.0");
  EXPECT_EQ(info.stVnetStaticInfo.dpxIp, "192.168.100.100");
  EXPECT_EQ(info.serialNumber, "kept");

  auto value = BaseValue();
  value[2] = 0xFE;
  value[6] = 0x01;
  DecodeBaseInfo(value, info);
  EXPECT_FALSE(info.bSupportVnet);
  EXPECT_TRUE(info.bSupportHardAudio);
  EXPECT_FALSE(info.bPositionerType);
  EXPECT_FALSE(info.bSupportHardByod);
}

TEST(PodValues, DpStateLedAndCollectEvent) {
  DevValueBytes dp{};
  dp[2] = 1;
  EXPECT_TRUE(DpStateOn(dp));
  dp[2] = 2;
  EXPECT_FALSE(DpStateOn(dp));
  for (int mode = 0; mode <= 4; ++mode) {
    const auto led = LedModeValue(static_cast<marl::dpx_device::LedWorkMode>(mode));
    DevValueBytes expected{};
    expected[2] = static_cast<uint8_t>(mode);
    EXPECT_EQ(led, expected) << mode;
  }

  std::vector<uint8_t> body(172, 0xEE);
  const int32_t fields[] = {7, 0, 1};
  std::memcpy(body.data(), fields, sizeof fields);
  std::memset(body.data() + 28, 0, 128);
  std::memcpy(body.data() + 28, "/tmp/system.tar", 15);
  CollectEvent event;
  ASSERT_TRUE(DecodeCollectEvent(body, event));
  EXPECT_EQ(event.request, 7);
  EXPECT_EQ(event.status, 0);
  EXPECT_EQ(event.done, 1);
  EXPECT_EQ(event.fileName, "/tmp/system.tar");
  std::memset(body.data() + 28, 'n', 128);
  ASSERT_TRUE(DecodeCollectEvent(body, event));
  EXPECT_EQ(event.fileName, std::string(128, 'n')) << "a name filling its field stops at it";
  EXPECT_FALSE(DecodeCollectEvent(std::span<const uint8_t>(body.data(), 155), event));
}

TEST(UsblinkLog, LinesCutAtTheLimitAndSinkRemoved) {
  beamora::testing::LogCapture log;
  const std::string longText(5000, 'z');
  UsblinkLogSink(3, longText.data(), longText.size());
  EXPECT_EQ(log.Count("usblink print log error, the msg length is too long, len: 5000 , print len 1024"), 1);
  EXPECT_EQ(log.Count(std::string(1024, 'z')), 1);
  EXPECT_EQ(log.Count(std::string(1025, 'z')), 0);

  InitUsblink();
  OSPrintInfo("link line %d", 1);
  EXPECT_TRUE(log.WaitFor("link line 1")) << "the library's own lines arrive";
  UninitUsblink();
  testing::internal::CaptureStdout();
  OSPrintInfo("link line %d", 2);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("link line 2"), std::string::npos) << "without the sink the library prints";
  EXPECT_FALSE(log.Contains("link line 2"));
}

}  // namespace
