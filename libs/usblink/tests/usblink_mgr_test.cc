// The device table from XML files and the manager's start-up.
#include <gtest/gtest.h>

#include <fstream>

#include "beamora/os/device_backend.h"
#include "beamora/testing/devsim/simulator.h"
#include "beamora/testing/temp_dir.h"
#include "trace_capture.h"
#include "usblink/usblink_mgr.h"

namespace {

using usblink::DevCfgInfo;
using usblink::UsblinkMgr;

struct TableCase {
  const char* name;
  const char* xml;  // null: no file
  int size;
  int found6993;  // rows of vid 0x6993 pid 0xB06D
  int foundAny;   // rows of any vid, pid 0xB06D
  int firstType;
};

TEST(DeviceTable, RowsFromXmlFiles) {
  const TableCase cases[] = {
      {"three devices",
       R"(<A name="pod" desc="the pod"><INFO type="HID" vid="0x6993" pid="0xB06D" fwid="3" interface_num="1"/></A>
          <B name="cam" desc="camera"><INFO type="BULK" vid="27027" pid="45165" fwid="4"/></B>
          <C name="other" desc="x"><INFO type="MCU" vid="0x1234" pid="0xB06D" fwid="3"/></C>)",
       3, 2, 3, 8},
      {"nested root", R"(<root><A name="pod"><INFO type="HID" vid="0x6993" pid="0xB06D"/></A></root>)", 1, 0, 0, -1},
      {"no INFO", R"(<A name="bare" desc="none"/>)", 1, 0, 0, -1},
      {"unknown kind", R"(<A name="lower"><INFO type="hid" vid="0x6993" pid="0xB06D"/></A>)", 1, 1, 1, -1},
      {"empty file", "", 1, 0, 0, -1},
      {"broken file", "<A name=", 1, 0, 0, -1},
      {"missing file", nullptr, 1, 0, 0, -1},
  };
  beamora::testing::TempDir dir("usblink_table");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path / "devices.xml").string();
    std::remove(path.c_str());
    if (c.xml) std::ofstream(path) << c.xml;
    UsblinkMgr mgr;
    EXPECT_TRUE(mgr.Init(path.c_str()));
    EXPECT_EQ(mgr.GetDevCfgSize(), c.size);
    std::vector<std::shared_ptr<DevCfgInfo>> out;
    EXPECT_EQ(mgr.GetDevCfgInfo(0x6993, 0xB06D, out), c.found6993);
    out.clear();
    EXPECT_EQ(mgr.GetDevCfgInfo(0, 0xB06D, out), c.foundAny);
    mgr.Uninit();
  }
}

TEST(DeviceTable, FieldsHexAndDecimalAndFwidLookUp) {
  beamora::testing::TempDir dir("usblink_table_fields");
  const std::string path = (dir.path / "devices.xml").string();
  const std::string longDesc(100, 'd');
  std::ofstream(path) << R"(<A name="pod" desc=")" << longDesc
                      << R"("><INFO type="HID" vid="0x6993" pid="45165" fwid="7" interface_num="2"/></A>
                            <B name="same" desc=""><INFO vid="27027" pid="0xB06D" fwid="7"/></B>)";
  usblink_test::TraceCapture trace;
  UsblinkMgr mgr;
  ASSERT_TRUE(mgr.Init(path.c_str()));
  std::vector<std::shared_ptr<DevCfgInfo>> out(1);  // earlier contents are kept and counted
  ASSERT_EQ(mgr.GetDevCfgInfo(7, out), 3);
  EXPECT_EQ(out[1]->vid, 0x6993u);
  EXPECT_EQ(out[1]->pid, 0xB06Du);
  EXPECT_EQ(out[1]->interface_num, 2);
  EXPECT_STREQ(out[1]->name, "pod");
  EXPECT_EQ(std::string(out[1]->desc), std::string(63, 'd'));
  EXPECT_EQ(out[2]->vid, out[1]->vid) << "hex and decimal read alike";
  EXPECT_EQ(trace.Count("[LoadXML()]:USB:pod+0x6993:0xb06d,"), 1);
  EXPECT_EQ(trace.Count("[Init()]:init usblink, version:0,1,0,8"), 1);
}

TEST(UsblinkMgr, SecondInitRefusedAndVersion) {
  usblink_test::TraceCapture trace;
  UsblinkMgr mgr;
  EXPECT_EQ(mgr.GetUsblinkVersion(), "0,1,0,8");
  EXPECT_TRUE(mgr.Init(static_cast<const char*>(nullptr)));
  EXPECT_EQ(trace.Count("[LoadXML()]:xml load fail, use default device info"), 1);
  EXPECT_EQ(mgr.GetDevCfgSize(), 1);
  EXPECT_TRUE(mgr.Uninit());
  EXPECT_FALSE(mgr.Init(L"/nonexistent.xml"));
  EXPECT_EQ(trace.Count("[Init()]:already init, do not init again", usblink::LOG_WARNING), 1);
  EXPECT_EQ(trace.Count("[Uninit()]:uninit usblink"), 1);
}

}  // namespace
