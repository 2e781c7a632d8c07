// The report-descriptor parser on hand-written descriptors.
#include <gtest/gtest.h>

#include <tuple>

#include "hid_descriptors.h"
#include "usblink/hid_parser.h"

namespace {

using usblink_test::kBootKeyboard;
using usblink_test::kHeadset;

struct Recorder {
  std::vector<std::tuple<uint16_t, uint16_t, int32_t, bool>> usages;
  std::vector<std::pair<int, std::vector<uint8_t>>> reports;
  static int OnUsage(void* self, uint16_t page, uint16_t usage, int32_t value, bool relative) {
    static_cast<Recorder*>(self)->usages.emplace_back(page, usage, value, relative);
    return 0;
  }
  static int OnReport(void* self, int type, const uint8_t* data, int length) {
    static_cast<Recorder*>(self)->reports.emplace_back(type, std::vector<uint8_t>(data, data + length));
    return length;
  }
};

class Parser : public ::testing::Test {
 protected:
  void Load(const std::vector<uint8_t>& descriptor) {
    HID_Parser_Init(&ctx, &recorder, &Recorder::OnUsage, &Recorder::OnReport);
    ASSERT_EQ(HID_Parser_Setup(&ctx, descriptor.data(), static_cast<int>(descriptor.size())), 0);
  }
  ~Parser() override { HID_Parser_Exit(&ctx); }
  HID_Parser_Ctx ctx;
  Recorder recorder;
};

TEST_F(Parser, BootKeyboardFieldsOffsetsAndLength) {
  Load(kBootKeyboard);
  const auto& input = ctx.reports[kHidInput];
  EXPECT_EQ(input.numbered, 0);
  ASSERT_EQ(input.list.size(), 1u);
  const HID_Report& report = *input.list[0];
  EXPECT_EQ(report.size, 64u);
  ASSERT_EQ(report.fields.size(), 2u) << "the constant byte is filler";
  const HID_Field& modifiers = *report.fields[0];
  EXPECT_EQ(modifiers.reportOffset, 0u);
  EXPECT_EQ(modifiers.reportCount, 8u);
  EXPECT_EQ(modifiers.usages[0].usage, 0x000700E0u);
  EXPECT_EQ(modifiers.usages[7].usage, 0x000700E7u);
  EXPECT_EQ(modifiers.application, 0x00010006u);
  const HID_Field& keys = *report.fields[1];
  EXPECT_EQ(keys.reportOffset, 16u);
  EXPECT_EQ(keys.reportSize, 8u);
  EXPECT_EQ(keys.reportCount, 6u);
  EXPECT_EQ(keys.usageCount, 102u);
  EXPECT_EQ(keys.logicalMaximum, 0x65);
  ASSERT_EQ(ctx.reports[kHidOutput].list.size(), 1u);
  EXPECT_EQ(ctx.reports[kHidOutput].list[0]->size, 8u);
  EXPECT_EQ(HID_Parser_ReportLength(&ctx), 8);
  EXPECT_EQ(ctx.applicationCount, 1u);

  // Left shift and 'a' (usage 4 at value 4, logical minimum 0), then all up.
  const uint8_t press[8] = {0x02, 0, 0x04, 0, 0, 0, 0, 0};
  ASSERT_EQ(HID_Parser_Recv(&ctx, press, 8), 0);
  ASSERT_EQ(recorder.usages.size(), 2u);
  EXPECT_EQ(recorder.usages[0], std::make_tuple(uint16_t{7}, uint16_t{0xE1}, 1, false));
  EXPECT_EQ(recorder.usages[1], std::make_tuple(uint16_t{7}, uint16_t{0x04}, 1, false));
  const uint8_t release[8] = {};
  ASSERT_EQ(HID_Parser_Recv(&ctx, release, 8), 0);
  ASSERT_EQ(recorder.usages.size(), 4u);
  EXPECT_EQ(recorder.usages[2], std::make_tuple(uint16_t{7}, uint16_t{0xE1}, 0, false));
  EXPECT_EQ(recorder.usages[3], std::make_tuple(uint16_t{7}, uint16_t{0x04}, 0, false));
  ASSERT_EQ(HID_Parser_Recv(&ctx, release, 3), 0) << "a short report counts missing bytes as zero";
  EXPECT_EQ(recorder.usages.size(), 4u) << "nothing changed";
  EXPECT_EQ(HID_Parser_Recv(&ctx, release, 0), -1);
}

TEST_F(Parser, HeadsetInputKeysAndOutputIndicators) {
  Load(kHeadset);
  EXPECT_EQ(ctx.reports[kHidInput].numbered, 1);
  EXPECT_EQ(HID_Parser_ReportLength(&ctx), 3) << "2 data bytes + the id";
  const uint8_t offHook[] = {0x01, 0x01, 0x00};
  HID_Parser_Recv(&ctx, offHook, 3);
  const uint8_t muted[] = {0x01, 0x03, 0x00};
  HID_Parser_Recv(&ctx, muted, 3);
  const uint8_t key0[] = {0x01, 0x03, 0x01};  // array value 1 = logical minimum: Key0
  HID_Parser_Recv(&ctx, key0, 3);
  const uint8_t key9[] = {0x01, 0x03, 0x0A};
  HID_Parser_Recv(&ctx, key9, 3);
  const uint8_t beyond[] = {0x01, 0x03, 0x0F};  // outside 1..12: nothing
  HID_Parser_Recv(&ctx, beyond, 3);
  const uint8_t ignored[] = {0xC8, 0x00, 0x00};
  HID_Parser_Recv(&ctx, ignored, 3);
  const std::vector<std::tuple<uint16_t, uint16_t, int32_t, bool>> expected = {
      {0x0B, 0x20, 1, false}, {0x0B, 0x2F, 1, false}, {0x0B, 0xB0, 1, false},
      {0x0B, 0xB0, 0, false}, {0x0B, 0xB9, 1, false}, {0x0B, 0xB9, 0, false}};
  EXPECT_EQ(recorder.usages, expected);
  EXPECT_EQ(HID_Parser_UsageToInput(&ctx, 0x0B << 16, 0x20), 1);
  EXPECT_EQ(HID_Parser_UsageToInput(&ctx, 0x0B << 16, 0xB9), 23);
  EXPECT_EQ(hid_usage_to_input(&ctx, 0x0B << 16, 0x31), 0);
  EXPECT_EQ(hid_usage_to_input(&ctx, 0xFF30u << 16, 0x31), 8);
  EXPECT_EQ(hid_usage_to_input(&ctx, 0xFF30u << 16, 0x07), 0);
  EXPECT_EQ(hid_usage_to_input(&ctx, 0x0C << 16, 0xE9), 27);
  EXPECT_EQ(hid_usage_to_input(&ctx, 0xFF99u << 16, 0x04), 1000);

  // Hold cached, then Ring sent: both in one report; Mute after that.
  EXPECT_EQ(HID_Parser_Send(&ctx, kHidOutput, 0x08 << 16, 0x20, 1, true), 0);
  EXPECT_TRUE(recorder.reports.empty());
  EXPECT_EQ(HID_Parser_Send(&ctx, kHidOutput, 0x08 << 16, 0x18, 1, false), 2);
  EXPECT_EQ(HID_Parser_Send(&ctx, kHidOutput, 0x08 << 16, 0x21, 1, false), 2);
  ASSERT_EQ(recorder.reports.size(), 2u);
  EXPECT_EQ(recorder.reports[0], std::make_pair(kHidOutput, std::vector<uint8_t>{0x02, 0x06}));
  EXPECT_EQ(recorder.reports[1], std::make_pair(kHidOutput, std::vector<uint8_t>{0x02, 0x16}));
  EXPECT_EQ(HID_Parser_Send(&ctx, kHidOutput, 0x08 << 16, 0x4B, 1, false), -1) << "no field carries it";
  EXPECT_EQ(HID_Parser_Send(&ctx, kHidFeature, 0x08 << 16, 0x18, 1, false), -1);
  EXPECT_TRUE(HID_Parser_CheckUsage(&ctx, kHidOutput, 0x08 << 16, 0x09));
  EXPECT_FALSE(HID_Parser_CheckUsage(&ctx, kHidInput, 0x0B << 16, 0x20));
}

TEST_F(Parser, SignedFieldsKeepValuesTheyCannotHold) {
  // Feature report: one signed 8-bit value (logical -127..127), usage 0xFF00:0x01.
  const std::vector<uint8_t> descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x81, 0x25, 0x7F,
                                           0x75, 0x08, 0x95, 0x01, 0x09, 0x01, 0xB1, 0x02, 0xC0};
  Load(descriptor);
  EXPECT_EQ(HID_Parser_Send(&ctx, kHidFeature, 0xFF00u << 16, 0x01, -5, false), 1);
  EXPECT_EQ(HID_Parser_Send(&ctx, kHidFeature, 0xFF00u << 16, 0x01, -200, false), 1);
  ASSERT_EQ(recorder.reports.size(), 2u);
  EXPECT_EQ(recorder.reports[0].second, std::vector<uint8_t>{0xFB});
  EXPECT_EQ(recorder.reports[1].second, std::vector<uint8_t>{0xFB}) << "the stored value stays";
}

TEST(ParserLimits, MalformedDescriptorsFailAndLeaveTheParserEmpty) {
  const std::vector<uint8_t> page = {0x05, 0x01, 0x09, 0x01, 0x15, 0x00, 0x25, 0x01};
  auto with = [&](std::vector<uint8_t> tail) {
    std::vector<uint8_t> d = page;
    d.insert(d.end(), tail.begin(), tail.end());
    return d;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> descriptor;
  } cases[] = {
      {"long item", with({0xFE, 0x00, 0x00})},
      {"report id 0", with({0x85, 0x00, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02})},
      {"report id 256", with({0x86, 0x00, 0x01})},
      {"report size 129", with({0x75, 0x81})},
      {"report count 12289", with({0x96, 0x01, 0x30})},
      {"fifth push", with({0xA4, 0xA4, 0xA4, 0xA4, 0xA4})},
      {"pop of nothing", with({0xB4})},
      {"fifth collection", with({0xA1, 0x01, 0xA1, 0x00, 0xA1, 0x00, 0xA1, 0x00, 0xA1, 0x00, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0})},
      {"open collection", with({0xA1, 0x01, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02})},
      {"end of nothing", with({0xC0})},
      {"cut item", with({0x26, 0xFF})},
      {"4097-byte report", with({0x75, 0x08, 0x96, 0x01, 0x10, 0x81, 0x02})},
      {"maximum below minimum", {0x05, 0x01, 0x09, 0x01, 0x15, 0x05, 0x25, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
      {"nested delimiter", with({0xA9, 0x01, 0xA9, 0x01})},
      {"open delimiter", with({0xA9, 0x01})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HID_Parser_Ctx ctx;
    HID_Parser_Init(&ctx, nullptr, nullptr, nullptr);
    ASSERT_EQ(HID_Parser_Setup(&ctx, usblink_test::kHeadset.data(), static_cast<int>(usblink_test::kHeadset.size())), 0);
    EXPECT_EQ(HID_Parser_Setup(&ctx, c.descriptor.data(), static_cast<int>(c.descriptor.size())), -22);
    for (const auto& table : ctx.reports) EXPECT_TRUE(table.list.empty());
    EXPECT_TRUE(ctx.collections.empty());
    EXPECT_EQ(HID_Parser_Send(&ctx, kHidOutput, 0x08 << 16, 0x18, 1, false), -1);
    EXPECT_EQ(HID_Parser_ReportLength(&ctx), 0);
  }
  HID_Parser_Ctx ctx;
  const std::vector<uint8_t> fits = with({0x75, 0x08, 0x96, 0x00, 0x10, 0x09, 0x01, 0x81, 0x02});
  EXPECT_EQ(HID_Parser_Setup(&ctx, fits.data(), static_cast<int>(fits.size())), 0) << "4096 bytes is allowed";
  EXPECT_EQ(HID_Parser_ReportLength(&ctx), 4096);
  HID_Parser_Exit(&ctx);
}

TEST(ParserLengths, Km3AndHeadsetReportLengths) {
  for (int payload : {63, 1023}) {
    HID_Parser_Ctx ctx;
    const auto d = usblink_test::Km3Descriptor(payload);
    ASSERT_EQ(HID_Parser_Setup(&ctx, d.data(), static_cast<int>(d.size())), 0);
    EXPECT_EQ(HID_Parser_ReportLength(&ctx), payload + 1);
    HID_Parser_Exit(&ctx);
  }
}

}  // namespace

namespace {

TEST(ParserNames, UsagesResolveToPageAndUsageNames) {
  const struct {
    uint32_t usage;
    const char* text;
  } cases[] = {
      {0x000B0020, "Telephony.HookSwitch"}, {0x00080021, "LED.Microphone"},  {0x000C00E9, "Consumer.VolumeIncrement"},
      {0x00010030, "GenericDesktop.X"},     {0x00000005, "Undefined.0005"},  {0x12340005, "1234.0005"},
      {0x000B7777, "Telephony.7777"},       {0xFFFF0001, "Vendor-specific-FF.0001"},
  };
  char buffer[512];
  for (const auto& c : cases) {
    hid_resolv_usage(c.usage, buffer);
    EXPECT_STREQ(buffer, c.text);
  }
}

}  // namespace
