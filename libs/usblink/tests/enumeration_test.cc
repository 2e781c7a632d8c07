// HID and USB enumeration through the device seam, on the simulator.
#include <gtest/gtest.h>

#include "sim_fixture.h"
#include "trace_capture.h"
#include "usblink/hid_enum.h"

namespace {

using beamora::testing::devsim::DeviceModel;
using beamora::testing::devsim::UsbModel;
using nlohmann::json;

DeviceModel Device(const std::string& name, uint16_t vid, uint16_t pid, const std::string& serial) {
  DeviceModel device;
  device.name = name;
  device.vid = vid;
  device.pid = pid;
  device.serial = serial;
  device.manufacturer = "Maker";
  device.product = "Thing";
  return device;
}

class Enumeration : public usblink_test::SimTest {
 protected:
  Enumeration() {
    auto pod = Device("pod0", 0x6993, 0xB022, "sim0001");
    pod.hid.push_back({"ctl", 0x000C, 1, 0, {}, {}});
    pod.hid.push_back({"km3", 0xFF02, 0, 1, {}, {}});
    pod.hid.push_back({"aux", 0xFF11, 0, 2, {}, {}});
    sim.Plug(pod);
    auto other = Device("pod1", 0x6993, 0xB022, "SIM0002");
    other.hid.push_back({"km3", 0xFF02, 0, 1, {}, {}});
    sim.Plug(other);
    auto mouse = Device("mouse", 0x1111, 0x2222, "");
    mouse.hid.push_back({"in", 0x0001, 2, 0, {}, {}});
    sim.Plug(mouse);
  }
};

TEST_F(Enumeration, SerialIgnoresCaseAndUnmatchedSerialStillAnswersTrue) {
  usblink_test::TraceCapture trace;
  usblink::HidEnumIf hid;
  ASSERT_TRUE(hid.Enum(0x6993, 0xB022, "SIM0001"));
  ASSERT_EQ(hid.Count(), 3) << "a lower-case device serial matches in upper case";
  EXPECT_EQ(hid.Index(0)->Path(), "sim:pod0/ctl");
  EXPECT_EQ(hid.Index(1)->SerialNumber(), "sim0001");
  EXPECT_EQ(hid.Index(1)->ManuFacturer(), "Maker");
  EXPECT_EQ(hid.Index(1)->ReportLen(), 0);
  EXPECT_EQ(trace.Count("[Enum()]:enum vid:0x6993, pid:0xb022, sn:SIM0001"), 1);
  EXPECT_EQ(trace.Count("[Enum()]:device found, sn:sim0001"), 3);

  EXPECT_TRUE(hid.Enum(0x6993, 0xB022, "nobody"));
  EXPECT_EQ(hid.Count(), 0);
  EXPECT_TRUE(hid.Enum(0, 0, nullptr));
  EXPECT_EQ(hid.Count(), 5) << "0 and 0 list every interface";
  EXPECT_FALSE(hid.Enum(0x4444, 0x5555, ""));
  EXPECT_EQ(trace.Count("[Enum()]:enum device none", usblink::LOG_WARNING), 1);
  EXPECT_EQ(hid.Count(), 0);
}

TEST_F(Enumeration, MatchIndexAndSharedRecords) {
  usblink::HidEnumIf hid;
  ASSERT_TRUE(hid.Enum(0x6993, 0, ""));
  struct Rule {
    unsigned short page, usage;
    int interface;
    const char* path;  // null: no match
  } rules[] = {
      {0, 0, -1, "sim:pod0/km3"},         // usage page 0: the first with the usage
      {0xFF11, 0, -1, "sim:pod0/aux"},
      {0xFF02, 0, 1, "sim:pod0/km3"},
      {0xFF02, 0, 7, nullptr},
      {0x000C, 1, -1, "sim:pod0/ctl"},
      {0x000C, 2, -1, nullptr},
  };
  for (const auto& rule : rules) {
    const auto found = hid.Match(rule.page, rule.usage, rule.interface);
    SCOPED_TRACE(rule.page);
    if (rule.path) {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->Path(), rule.path);
    } else {
      EXPECT_FALSE(found);
    }
  }
  EXPECT_FALSE(hid.Index(-1));
  EXPECT_FALSE(hid.Index(hid.Count()));

  auto kept = hid.Index(1);
  usblink::HidInfo copy = *kept;
  copy.AppendPath("sim:elsewhere/x");
  EXPECT_EQ(kept->Path(), "sim:elsewhere/x") << "copies share one record";
  copy.AppendPath("");
  EXPECT_EQ(kept->Path(), "sim:elsewhere/x");
  hid.Reset();
  EXPECT_EQ(hid.Count(), 0);
  EXPECT_EQ(kept->Usage(), 0) << "results outlive a reset";

  usblink::HidInfo target;
  target = kept;
  EXPECT_EQ(target.Path(), "sim:elsewhere/x");
  usblink::HidInfoPrivate appended;
  usblink::CopyRecordText(appended.serial, "NEW");
  appended.reportLength = 1024;
  target.Append(&appended);
  EXPECT_EQ(target.SerialNumber(), "NEW");
  EXPECT_EQ(target.ReportLen(), 1024);
  EXPECT_EQ(target.UsagePage(), 0xFF02) << "Append leaves the ids";
}

TEST_F(Enumeration, ByPathIgnoresCaseAndLogsNothing) {
  usblink_test::TraceCapture trace;
  usblink::HidEnumIf hid;
  ASSERT_TRUE(hid.EnumByPath(0x6993, 0xB022, "SIM:POD1/KM3"));
  ASSERT_EQ(hid.Count(), 1);
  EXPECT_EQ(hid.Index(0)->SerialNumber(), "SIM0002");
  ASSERT_TRUE(hid.EnumByPath(0x6993, 0xB022, nullptr));
  EXPECT_EQ(hid.Count(), 4);
  EXPECT_FALSE(hid.EnumByPath(0x7777, 0, ""));
  EXPECT_TRUE(trace.Lines().size() <= 1u) << "only the capture's own line";
}

TEST_F(Enumeration, RecordTextsAreCutAtACharacterAndInvalidTextsLeftEmpty) {
  auto odd = Device("odd", 0x2222, 0x3333, std::string(600, 'S'));
  odd.product = std::string(510, 'p') + "\xC3\xA9" + "tail";
  odd.manufacturer = "bad\xFFtext";
  odd.hid.push_back({"x", 1, 1, 0, {}, {}});
  sim.Plug(odd);
  usblink::HidEnumIf hid;
  ASSERT_TRUE(hid.Enum(0x2222, 0x3333, nullptr));
  ASSERT_EQ(hid.Count(), 1);
  EXPECT_EQ(hid.Index(0)->SerialNumber(), std::string(511, 'S'));
  EXPECT_EQ(hid.Index(0)->ProductString(), std::string(510, 'p')) << "no half character at the cut";
  // JSON cannot carry the invalid byte (the simulator sends a replacement
  // character): the record converter is checked directly.
  usblink::HidEnumEntry entry;
  entry.info.serial = std::string(600, 'S');
  entry.info.product = odd.product;
  entry.info.manufacturer = "bad\xFFtext";
  usblink::HidInfoPrivate record;
  usblink::HidDevInfoToRecord(&entry, &record);
  EXPECT_EQ(std::string(record.serial), std::string(511, 'S'));
  EXPECT_EQ(std::string(record.product), std::string(510, 'p')) << "no half character at the cut";
  EXPECT_EQ(std::string(record.manufacturer), "");
}

class UsbEnumeration : public usblink_test::SimTest {
 protected:
  UsbEnumeration() {
    auto pod = Device("pod0", 0x6993, 0xB023, "SIMUSB1");
    UsbModel usb;
    usb.bus = 3;
    usb.address = 9;
    usb.port = 4;
    usb.configs = json::parse(R"([
      {"value":1,"interfaces":[
        [{"number":0,"alt":0,"class":255,"subclass":66,"endpoints":[{"address":1},{"address":129}]},
         {"number":0,"alt":1,"class":255,"subclass":66,"endpoints":[{"address":2},{"address":130}]}],
        [{"number":1,"alt":0,"class":3,"subclass":0,"endpoints":[{"address":131}]}]]},
      {"value":2,"interfaces":[[{"number":0,"alt":0,"class":8,"subclass":6,"endpoints":[]}]]}])");
    pod.usb = usb;
    sim.Plug(pod);
    auto broken = Device("broken", 0x6993, 0xB023, "X");
    UsbModel bad;
    bad.failed = true;
    broken.usb = bad;
    sim.Plug(broken);
    auto blank = Device("blank", 0x1234, 0x5678, "");
    UsbModel plain;
    plain.configs = json::parse(R"([{"value":1,"interfaces":[[{"number":0,"alt":0,"class":9}]]}])");
    blank.usb = plain;
    sim.Plug(blank);
  }
};

TEST_F(UsbEnumeration, OneResultPerAlternateSettingOverTwoConfigurations) {
  usblink_test::TraceCapture trace;
  usblink::UsbEnumIf usb;
  ASSERT_TRUE(usb.Enum(0x6993, 0xB023, "simusb1"));
  ASSERT_EQ(usb.Count(), 4);
  EXPECT_EQ(usb.Index(0)->InterfaceNumber(), usb.Index(1)->InterfaceNumber()) << "two alternate settings";
  EXPECT_EQ(usb.Index(1)->Endpoint()[1], 0x82u);
  EXPECT_EQ(usb.Index(2)->InterfaceClass(), 3);
  EXPECT_EQ(usb.Index(3)->InterfaceClass(), 8) << "the second configuration";
  EXPECT_EQ(usb.Index(3)->EndpointNumber(), 0);
  EXPECT_EQ(usb.Index(3)->Endpoint(), nullptr);
  EXPECT_EQ(usb.Index(0)->BusNumber(), 3);
  EXPECT_EQ(usb.Index(0)->DeviceAddress(), 9);
  EXPECT_EQ(usb.Index(0)->PortNumber(), 4);
  EXPECT_EQ(usb.Index(0)->SerialNumber(), "SIMUSB1");
  EXPECT_EQ(usb.Index(0)->ProductString(), "Thing");
  EXPECT_EQ(trace.Count("[Enum()]:Emun device bus:3 interface addr:9 port:4 interface:1"), 1);
  EXPECT_EQ(trace.Count("[Enum()]:get libusb get device desc failed,error::"), 1) << "the broken device is skipped";
  EXPECT_EQ(usb.Match(1)->InterfaceClass(), 3);
  EXPECT_EQ(usb.Match(-1)->InterfaceClass(), 255);
  EXPECT_FALSE(usb.Match(5));

  auto kept = usb.Index(1);
  usb.Reset();
  EXPECT_EQ(kept->Endpoint()[0], 0x02u) << "the endpoint list lives with the record";
}

TEST_F(UsbEnumeration, FilterNeedsBothIdsAndAnEmptySerialKeepsOnlyEmptySerials) {
  usblink::UsbEnumIf usb;
  ASSERT_TRUE(usb.Enum(0x6993, 0, nullptr));
  EXPECT_EQ(usb.Count(), 5) << "every vendor: the filter needs both ids";
  ASSERT_TRUE(usb.Enum(0, 0, ""));
  ASSERT_EQ(usb.Count(), 1);
  EXPECT_EQ(usb.Index(0)->Vid(), 0x1234);
  ASSERT_TRUE(usb.Enum(0x6993, 0xB023, "nobody"));
  EXPECT_EQ(usb.Count(), 0);
}

TEST_F(UsbEnumeration, GetStringBothFormsAndRefusals) {
  usblink_test::TraceCapture trace;
  char text[256];
  EXPECT_FALSE(usblink::UsbEnumIf::GetString(nullptr, 1, text));
  EXPECT_EQ(trace.Count("[GetString()]:Get string desc failed! ptr is null!", usblink::LOG_WARNING), 1);
  auto backend = beamora::os::CurrentDeviceBackend();
  std::vector<beamora::os::UsbDeviceDesc> devices;
  std::string error;
  ASSERT_TRUE(backend->Usb().Devices(&devices, &error));
  auto handle = backend->Usb().Open(devices[0], &error);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(usblink::UsbEnumIf::GetString(handle.get(), devices[0].serialIndex, text));
  EXPECT_STREQ(text, "SIMUSB1");
  wchar_t wide[256];
  ASSERT_TRUE(usblink::UsbEnumIf::GetString(handle.get(), devices[0].productIndex, wide));
  EXPECT_EQ(std::wstring(wide), L"Thing");
  EXPECT_FALSE(usblink::UsbEnumIf::GetString(handle.get(), 77, text));
  EXPECT_EQ(trace.Count("[GetString()]:Get string desc fialed! error:LIBUSB_ERROR_IO"), 1);
}

}  // namespace
