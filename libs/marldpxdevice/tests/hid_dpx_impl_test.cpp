// The pod's HID access object against the simulator's pod through the device
// seam and the real USB link library.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../../usblink/tests/hid_descriptors.h"
#include "../../usblink/tests/sim_fixture.h"
#include "beamora/testing/devsim/pod_device.h"
#include "beamora/testing/framework.h"
#include "beamora/testing/log_capture.h"
#include "beamora/testing/temp_dir.h"
#include "beamora/testing/wait.h"
#include "marl/base/threading/fake_clock.h"
#include "marl/dpx_hid/hid_dpx_impl.h"

namespace {

using beamora::testing::WaitUntil;
using beamora::testing::devsim::Km3LinuxFault;
using beamora::testing::devsim::PodDevice;
using beamora::testing::devsim::PodScenario;
using marl::dpx_hid::hid_impl::DpxDevInfo;
using marl::dpx_hid::hid_impl::HidDpxImpl;
using marl::dpx_hid::hid_impl::HostDevInfo;

// Message ids of the pod's link, used to count requests and to script faults. The tests see
// kPrepare at the start of a file pull, kGetValue for the base information and kDelete when a
// collected file is removed.
constexpr uint16_t kPrepare = 0x0280;
constexpr uint16_t kGetValue = 0x02BB;
constexpr uint16_t kDelete = 0x02A5;

// The i >> 8 term makes neighbouring 256-byte blocks differ, since i * 7 alone repeats every 256
// bytes. With seed 3, byte 0 is 3 and byte 256 is 4, so a block that is lost, doubled or swapped
// within a transfer shows up in a comparison.
std::vector<uint8_t> Bytes(size_t n, unsigned seed) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
  return bytes;
}

// A file that cannot be opened gives an empty vector, so comparing with non-empty expected bytes
// also catches a missing file.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class HidAccess : public usblink_test::SimTest {
 protected:
  // The pod plugged and served from `scenario`, and an access object opened on it.
  void Plug(PodScenario scenario, bool open = true) {
    // The device has to be plugged and served before OpenHid() can find it. With open = false the
    // access object exists but has no connection, which is what the last test needs.
    sim.Plug(usblink_test::Pod());
    pod = std::make_unique<PodDevice>(sim, "sim:pod0/km3", std::move(scenario));
    hid = std::make_unique<HidDpxImpl>(0x6993, 0xB022, "SIM0001", 0xFF02);
    if (open) {
      ASSERT_TRUE(hid->OpenHid());
    }
  }
  // The access object is closed and destroyed while the pod still serves it, and both go before
  // the base class takes the simulator down. hid is null if a test ended before Plug() created it.
  ~HidAccess() override {
    if (hid) hid->Close();
    hid.reset();
    pod.reset();
  }
  // Requests of message id `id` the pod received since the last look.
  size_t Requests(uint16_t id) {
    // Looking does not reset the count: the retry test reads 2 and, after two more requests, 4. A
    // test that wants only the requests of one step has to subtract an earlier count.
    size_t n = 0;
    for (const auto& r : pod->Km3().Requests()) n += r.id == id;
    return n;
  }

  beamora::testing::Framework framework;
  std::unique_ptr<PodDevice> pod;
  std::unique_ptr<HidDpxImpl> hid;
};

TEST_F(HidAccess, BaseInformationFromTheValueAndTheSerialFromTheVariable) {
  PodScenario s;
  s.bSupportVnet = true;
  s.bPositionerType = true;
  s.devName = std::string(20, 'N');  // fills its field: no terminating zero
  s.mac = "AA:BB:CC:DD:EE:FF";
  s.hwVersion = "270.32.0.5";
  s.fwVersion = "2.1.7";
  s.localIp = "192.168.100.2";
  s.routerIp = "192.168.100.1";
  s.maskIp = "255.255.255.0";
  s.dpxIp = "192.168.100.100";
  s.serial = "SERIAL-0123456789ABCD";
  s.dpOn = true;
  Plug(s);

  DpxDevInfo info;
  // A value set beforehand shows whether the call writes the field: without the request for the
  // serial it must survive.
  info.serialNumber = "kept";
  ASSERT_TRUE(hid->GetDeviceBaseInfo(info, false));
  EXPECT_TRUE(info.bSupportVnet);
  EXPECT_TRUE(info.bPositionerType);
  EXPECT_FALSE(info.bSupportHardAudio);
  EXPECT_FALSE(info.bSupportHardByod);
  EXPECT_EQ(info.strDevName, std::string(20, 'N'));
  EXPECT_EQ(info.strMac, "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(info.strHwver, "270.32.0.5");
  EXPECT_EQ(info.strFwver, "2.1.7");
  EXPECT_EQ(info.stVnetStaticInfo.localIp, "192.168.100.2");
  EXPECT_EQ(info.stVnetStaticInfo.routerIp, "192.168.100.1");
  EXPECT_EQ(info.stVnetStaticInfo.maskIp, "255.255.255.0");
  EXPECT_EQ(info.stVnetStaticInfo.dpxIp, "192.168.100.100");
  EXPECT_EQ(info.serialNumber, "kept") << "the serial is read only when asked for";

  beamora::testing::LogCapture log;
  ASSERT_TRUE(hid->GetDeviceBaseInfo(info, true));
  // The pod's serial has 21 characters; the first 16 are kept, "SERIAL-" plus nine digits.
  EXPECT_EQ(info.serialNumber, "SERIAL-012345678") << "cut to 16 characters";
  EXPECT_TRUE(log.Contains("get sn, ret:true, sn:SERIAL-012345678"));
  EXPECT_TRUE(hid->GetDpState());

  // A serial the pod cannot give leaves the base read successful.
  pod->Km3().On(0x0206, [](const auto&) { return std::optional<beamora::testing::devsim::Km3Reply>({0, -1}); });
  ASSERT_TRUE(hid->GetDeviceBaseInfo(info, true));
  EXPECT_EQ(info.serialNumber, "");
  EXPECT_TRUE(log.Contains("get sn, ret:false, sn:"));
}

TEST_F(HidAccess, BaseInformationRetriedOnceWhenTheLinkFailed) {
  Plug({});
  beamora::testing::LogCapture log;
  // A scripted fault hits one request only. The first read fails and is logged, the second
  // succeeds, hence one line and two requests.
  pod->Km3().ScriptFault(kGetValue, Km3LinuxFault::kFailStatus);
  DpxDevInfo info;
  ASSERT_TRUE(hid->GetDeviceBaseInfo(info, false));
  EXPECT_EQ(info.strDevName, "Corvane Pod");
  EXPECT_EQ(log.Count("get dpx baseinfo fail, iLastError:2"), 1);
  EXPECT_EQ(Requests(kGetValue), 2u);

  // Failing every time: two reads, two lines.
  log.Clear();
  pod->Km3().On(kGetValue, [](const auto&) { return std::optional<beamora::testing::devsim::Km3Reply>({0, -1}); });
  EXPECT_FALSE(hid->GetDeviceBaseInfo(info, false));
  EXPECT_EQ(log.Count("get dpx baseinfo fail, iLastError:2"), 2);
  EXPECT_EQ(Requests(kGetValue), 4u);
  // GetDpState fails under the same handler. It is called after the requests were counted, so its
  // own cannot change that number.
  EXPECT_FALSE(hid->GetDpState());
  EXPECT_TRUE(log.Contains("get dpx dp state fail, iLastError:2"));
}

TEST_F(HidAccess, HostAndAccessPointSettingsFromThePodsFiles) {
  PodScenario s;
  // The host's name, addresses and route type come from this text. Its ip line is not used by
  // GetHostDeviceInfo's checks but returns below as dpxIp of the virtual network.
  s.netCfg = "hostdevice=Room 7\nqds_wan_ip=203.0.113.9\nqdsip=10.0.0.8\ndpx.share.route=pc\nip=192.168.100.100\n";
  // The blanks around the 1 must be trimmed for the flag to count as set, and a byod_type that is
  // not a number must end as 0.
  s.hostConf = "tmp.dpx.dev.tls= 1 \ntmp.dpx.dev.pcucp=1\nlang.gui=chinese_s\ntmp.dpx.dev.byod_type=x\n";
  // With two network blocks the last one wins. The key contains an equals sign, so the line may be
  // split only at its first one, and the doubled closing quote must go completely: the result is
  // k=ey.
  s.wpaConf = "network={\n\tssid=\"first\"\n\tpsk=\"a\"\n}\nnetwork={\n\tssid=\"Corvane AP\"\n\tpsk=\"k=ey\"\"\n}\n";
  // Names and values are separated by tabs or blanks, and both "opt" and "option" introduce an
  // option. The last line has no value and must be skipped without failing the read.
  s.udhcpdConf = "start\t\t192.168.100.2\nopt router\t192.168.100.1\noption subnet 255.255.255.0\nlonely\n";
  Plug(s);
  beamora::testing::LogCapture log;

  HostDevInfo host;
  // GetHostDeviceInfo leaves the access-point name alone; GetWifiInfo delivers it separately.
  host.strApSsid = "untouched";
  ASSERT_TRUE(hid->GetHostDeviceInfo(host));
  EXPECT_EQ(host.strDevName, "Room 7");
  EXPECT_EQ(host.strWanIp, "203.0.113.9");
  EXPECT_EQ(host.strQdsIp, "10.0.0.8");
  EXPECT_TRUE(host.bPCRouteType);
  EXPECT_TRUE(host.bSupportTls);
  EXPECT_TRUE(host.bSupportPCUCP);
  EXPECT_TRUE(host.bSimplifiedChinese);
  EXPECT_FALSE(host.bSupportPodPCBYOD);
  EXPECT_EQ(host.iByodType, 0);
  EXPECT_EQ(host.strApSsid, "untouched");

  std::string ssid, key;
  ASSERT_TRUE(hid->GetWifiInfo(ssid, key));
  EXPECT_EQ(ssid, "Corvane AP");
  EXPECT_EQ(key, "k=ey");

  marl::dpx_device::DpxVnetStaticInfo vnet;
  ASSERT_TRUE(hid->GetVnetStaticInfo(vnet));
  EXPECT_EQ(vnet.dpxIp, "192.168.100.100");
  EXPECT_EQ(vnet.localIp, "192.168.100.2");
  EXPECT_EQ(vnet.routerIp, "192.168.100.1");
  EXPECT_EQ(vnet.maskIp, "255.255.255.0");
  EXPECT_EQ(log.Count("k=ey"), 0) << "the access-point key is never logged";
  EXPECT_EQ(log.Count("get net config fail"), 0);

  // A first failing pull is retried without a line.
  pod->Km3().ScriptFault(kPrepare, Km3LinuxFault::kFailStatus);
  ASSERT_TRUE(hid->GetHostDeviceInfo(host));
  EXPECT_EQ(log.Count("get net config fail"), 0);
}

TEST_F(HidAccess, MissingFilesFailAfterTheirRetries) {
  PodScenario s;
  s.netCfg = "ip=192.168.100.100\n";
  s.hostConf.reset();
  s.wpaConf.reset();
  Plug(s);
  beamora::testing::LogCapture log;
  // Taken before the call, so that the difference below counts only the requests of
  // GetHostDeviceInfo.
  const size_t before = Requests(kPrepare);

  HostDevInfo host;
  EXPECT_FALSE(hid->GetHostDeviceInfo(host)) << "no host.conf";
  EXPECT_EQ(Requests(kPrepare) - before, 1u + 3u) << "net.cfg once, host.conf three times (the link failed)";
  // Three pulls but two lines, because the first failure is retried silently.
  EXPECT_EQ(log.Count({"get host config fail, eRetHostData:", ", iLastError:2"}), 2);

  std::string ssid = "s", key = "k";
  EXPECT_FALSE(hid->GetWifiInfo(ssid, key));
  // On failure both outputs keep what the caller had put in them.
  EXPECT_EQ(ssid, "s");
  EXPECT_EQ(key, "k");

  marl::dpx_device::DpxVnetStaticInfo vnet;
  EXPECT_FALSE(hid->GetVnetStaticInfo(vnet)) << "no lease file";
  // The pod's address comes from net.cfg, which is read before the missing lease file. A false
  // result can therefore leave the structure partly filled.
  EXPECT_EQ(vnet.dpxIp, "192.168.100.100");
}

TEST_F(HidAccess, TlsCheckDataBothWaysWithinTheBlock) {
  PodScenario s;
  s.tlsReply = Bytes(6144, 3);
  Plug(s);

  const std::vector<uint8_t> sent = Bytes(6144, 9);
  std::string out = "unchanged";
  ASSERT_TRUE(hid->VerifyTlsInfo(std::string(sent.begin(), sent.end()), out));
  EXPECT_TRUE(out == std::string(s.tlsReply.begin(), s.tlsReply.end()));
  const auto record = pod->LastTlsData();
  // The record has a fixed size of 6168 bytes: the length in the first four, lowest byte first,
  // and the data from offset 8. For 6144 (0x1800) the second byte is 0x18, and 0x18 << 8 gives
  // 6144 again.
  ASSERT_EQ(record.size(), 6168u);
  EXPECT_EQ(record[0] | record[1] << 8 | record[2] << 16 | record[3] << 24, 6144);
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), record.begin() + 8));

  // The old pod is destroyed first because the new one serves the same path; a plain assignment
  // would build the new one while the old still exists. The access object stays open across the
  // exchange.
  pod.reset();
  // One byte more than the 6144 accepted above, so the answer is refused and the output stays as
  // it was. The request itself did go out, at full record size even for three characters.
  s.tlsLength = 6145;  // beyond what the pod may answer
  pod = std::make_unique<PodDevice>(sim, "sim:pod0/km3", s);
  out = "unchanged";
  EXPECT_FALSE(hid->VerifyTlsInfo("abc", out));
  EXPECT_EQ(out, "unchanged");
  EXPECT_EQ(pod->LastTlsData().size(), 6168u);

  pod.reset();
  pod = std::make_unique<PodDevice>(sim, "sim:pod0/km3", PodScenario{});
  // 6168 bytes less the 8 before the data leave room for 6160. One more is refused without
  // sending; exactly 6160 passes, and the empty answer of a default pod is a success with an empty
  // string.
  EXPECT_FALSE(hid->VerifyTlsInfo(std::string(6161, 'x'), out));
  EXPECT_TRUE(pod->LastTlsData().empty()) << "refused before anything is sent";
  ASSERT_TRUE(hid->VerifyTlsInfo(std::string(6160, 'x'), out));
  EXPECT_EQ(out, "");
}

// One access object collects twice, from a new pod each time. A request is answered by an event
// carrying its number, then the file is pulled to the local path and deleted on the pod.
TEST_F(HidAccess, CollectedFilePulledAndDeletedOnThePod) {
  beamora::testing::TempDir dir("hid_collect");
  struct Case {
    const char* what;
    int delayMs;
    bool staleFirst;
  } cases[] = {
      {"event right behind the reply", 0, false},
      {"event later, another request's first", 150, true},
  };
  PodScenario s;
  s.collectBytes = Bytes(300000, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s.collectDelayMs = c.delayMs;
    s.collectStaleFirst = c.staleFirst;
    if (!hid) {
      Plug(s);
    } else {
      // Only the pod is exchanged. The access object is kept so that its sequence number runs on
      // from the first case.
      pod.reset();
      pod = std::make_unique<PodDevice>(sim, "sim:pod0/km3", s);
    }
    // Read before the pull, this is the number the request will carry; it is one higher once the
    // pod has taken the request.
    const int32_t seq = hid->CollectSequence();
    const auto local = dir.path / (std::to_string(seq) + ".tar");
    ASSERT_TRUE(hid->PullCollectedFile(local.string()));
    EXPECT_EQ(ReadBytes(local), s.collectBytes);
    EXPECT_FALSE(pod->Km3().HasFile(0, s.collectName)) << "deleted on the pod";
    EXPECT_EQ(pod->CollectRequests(), std::vector<uint32_t>{static_cast<uint32_t>(seq)});
    EXPECT_EQ(hid->CollectSequence(), seq + 1);
  }

  // A file that cannot be pulled is still deleted.
  pod->Km3().ScriptFault(kPrepare, Km3LinuxFault::kFailStatus);
  EXPECT_FALSE(hid->PullCollectedFile((dir.path / "failed.tar").string()));
  EXPECT_EQ(Requests(kDelete), 2u);
  EXPECT_FALSE(pod->Km3().HasFile(0, s.collectName));
}

// A reported failure or a missing event must end the call before any file transfer. The sequence
// number still advances, because the pod did take the request.
TEST_F(HidAccess, CollectionReportingFailureOrNothingPullsNothing) {
  beamora::testing::TempDir dir("hid_collect_fail");
  PodScenario s;
  s.collectStatus = 4;
  s.collectBytes = Bytes(5000, 1);
  Plug(s);
  EXPECT_FALSE(hid->PullCollectedFile((dir.path / "a.tar").string()));
  EXPECT_EQ(Requests(kPrepare), 0u);
  EXPECT_EQ(Requests(kDelete), 0u);
  EXPECT_EQ(hid->CollectSequence(), 1);

  pod.reset();
  s.collectStatus = 0;
  // With a delay of -1 the pod takes the request but sends no event, so the call can end only by
  // its time limit.
  s.collectDelayMs = -1;
  pod = std::make_unique<PodDevice>(sim, "sim:pod0/km3", s);
  marl::base::threading::FakeClock clock;
  // The call blocks until the fake clock moves, so it runs on another thread while this one drives
  // the clock.
  auto pull = std::async(std::launch::async, [&] { return hid->PullCollectedFile((dir.path / "b.tar").string()); });
  // The clock may be advanced only once the call is waiting. An advance made earlier would not
  // count towards its limit, and the call would then never end.
  ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() > 0; }));
  // One millisecond short of the limit the call must still be waiting; the next millisecond ends
  // it.
  clock.Advance(HidDpxImpl::kCollectWait - std::chrono::milliseconds(1));
  EXPECT_EQ(pull.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock.Advance(std::chrono::milliseconds(1));
  ASSERT_EQ(pull.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(pull.get());
  EXPECT_EQ(Requests(kPrepare), 0u);
  EXPECT_EQ(hid->CollectSequence(), 2) << "the next request takes the next number";
  EXPECT_EQ(pod->CollectRequests(), std::vector<uint32_t>{1});

  // While the next request waits, the late event of the one that timed out
  // does not end the wait; the event of the current one does.
  auto again = std::async(std::launch::async, [&] { return hid->PullCollectedFile((dir.path / "c.tar").string()); });
  // Besides the wait, the second request must have reached the pod, so that the events below meet
  // a call that is waiting for number 2.
  ASSERT_TRUE(WaitUntil([&] { return clock.PendingWaits() > 0 && pod->CollectRequests().size() == 2; }));
  // The event is built by hand: request number at offset 0, the completion value at 8 and the file
  // name at 28. The rest is zero from the initialisation, so the copied name is followed by zeros.
  NS_USBLINK::EventInfo event{};
  event.id = 95;
  event.size = 172;
  const int32_t oldRequest = 1, done = 1;
  std::memcpy(event.data, &oldRequest, 4);
  std::memcpy(event.data + 8, &done, 4);
  std::memcpy(event.data + 28, s.collectName.data(), s.collectName.size());
  EXPECT_EQ(hid->OnEvent(&event), 0);
  // A null event is accepted and ignored with the same result 0.
  EXPECT_EQ(hid->OnEvent(nullptr), 0);
  EXPECT_EQ(again.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  const int32_t current = 2;
  // The number is now right but the event id is not, and the call goes on waiting. Only id 95
  // together with request 2 ends it.
  std::memcpy(event.data, &current, 4);
  event.id = 96;
  EXPECT_EQ(hid->OnEvent(&event), 0);
  EXPECT_EQ(again.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  event.id = 95;
  EXPECT_EQ(hid->OnEvent(&event), 0);
  ASSERT_EQ(again.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(again.get());
  EXPECT_EQ(ReadBytes(dir.path / "c.tar"), s.collectBytes);
}

// Each call has to fail by itself, without sending anything to the pod. The base read logs link
// error 0 and is not repeated, whereas error 2 in the retry test led to a second read.
TEST_F(HidAccess, NotOpenEveryOperationFails) {
  Plug({}, false);
  DpxDevInfo info;
  HostDevInfo host;
  std::string a, b;
  marl::dpx_device::DpxVnetStaticInfo vnet;
  beamora::testing::LogCapture log;
  EXPECT_FALSE(hid->GetDeviceBaseInfo(info, true));
  EXPECT_EQ(log.Count("get dpx baseinfo fail, iLastError:0"), 1) << "no error from the link, so no retry";
  EXPECT_FALSE(hid->GetHostDeviceInfo(host));
  EXPECT_FALSE(hid->GetWifiInfo(a, b));
  EXPECT_FALSE(hid->GetVnetStaticInfo(vnet));
  EXPECT_FALSE(hid->GetDpState());
  EXPECT_FALSE(hid->VerifyTlsInfo("x", a));
  EXPECT_FALSE(hid->PullCollectedFile("/nonexistent/x"));
  EXPECT_EQ(hid->CollectSequence(), 0) << "only a request the pod took advances the number";
  EXPECT_TRUE(pod->Km3().Requests().empty());
}

}  // namespace
