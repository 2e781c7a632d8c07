// The remote-input wire schema: the bytes of each message kind, and what an
// independent reader (protoc --decode_raw) makes of them.
#include <gtest/gtest.h>

#include <string>

#include "beamora/testing/command.h"
#include "schema/remote_input_event.pb.h"

namespace {

using namespace eventdefine;

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(RemoteInputEvent, WireBytesOfEachKind) {
  struct Row {
    const char* name;
    RemoteInputEvent event;
    std::string hex;
  };
  std::vector<Row> rows;
  {
    RemoteInputEvent e;
    rows.push_back({"empty", e, ""});
  }
  {
    RemoteInputEvent e;
    e.set_timestamp(1);
    auto* m = e.mutable_mouseevent();
    m->set_buttons(1);
    m->set_x(-1);  // sint32: zigzag 1
    m->set_y(2);
    m->set_width(1920);
    m->set_height(1080);
    rows.push_back({"mouse", e, "0801" "120c" "0801" "1801" "2004" "28800f" "30b808"});
  }
  {
    RemoteInputEvent e;
    e.mutable_wheelevent()->set_vertical(-1);
    rows.push_back({"wheel", e, "1a02" "1001"});
  }
  {
    RemoteInputEvent e;
    auto* k = e.mutable_keyevent();
    k->set_keycode(-1);  // int32 -1: ten bytes
    k->set_keysym(0xFF25);
    k->set_down(true);
    rows.push_back({"key", e, "2211" "08ffffffffffffffffff01" "10a5fe03" "1801"});
  }
  {
    RemoteInputEvent e;
    e.mutable_keyevent();  // a member with nothing set is still the member
    rows.push_back({"empty member", e, "2200"});
  }
  {
    RemoteInputEvent e;
    auto* s = e.mutable_updatescreeninfoevent();
    s->set_count(2);
    s->set_index(1);
    s->set_sharemode(ShareMode_HighDefinition);
    rows.push_back({"screen", e, "3a06" "0802" "1001" "2001"});
  }
  {
    RemoteInputEvent e;
    auto* a = e.mutable_ackmsg();
    a->set_bizcode(200);
    a->set_message("ok");
    rows.push_back({"ack", e, "4a07" "08c801" "12026f6b"});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string bytes = row.event.SerializeAsString();
    EXPECT_EQ(Hex(bytes), row.hex);
    RemoteInputEvent back;
    ASSERT_TRUE(back.ParseFromString(bytes));
    EXPECT_EQ(back.event_case(), row.event.event_case());
    EXPECT_EQ(back.SerializeAsString(), bytes);
  }
}

TEST(RemoteInputEvent, ProtocReadsTheKeyMessage) {
  RemoteInputEvent e;
  e.set_timestamp(77);
  auto* k = e.mutable_keyevent();
  k->set_keycode(38);
  k->set_keysym(0x61);
  k->set_down(true);
  const auto result = beamora::testing::RunCommand({"protoc", "--decode_raw"}, e.SerializeAsString());
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, "1: 77\n4 {\n  1: 38\n  2: 97\n  3: 1\n}\n");
  EXPECT_EQ(e.GetTypeName(), "eventdefine.RemoteInputEvent");
  EXPECT_EQ(ShareMode_Name(ShareMode_Smooth), "ShareMode_Smooth");
  EXPECT_FALSE(ShareMode_IsValid(2));
}

}  // namespace
