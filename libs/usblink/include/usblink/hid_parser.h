#pragma once
// HID report-descriptor parser: a descriptor becomes reports and fields;
// input reports become usage events, usage values become output and
// feature reports. One thread decodes input while others send (they touch
// different fields); a context is made and owned by its caller.

#include <cstdint>
#include <memory>
#include <vector>

#include "usblink/usblink_export.h"

struct HID_Parser_Ctx;
struct HID_Report;

struct HID_Usage {
  uint32_t usage = 0;  // page << 16 | id
  int32_t collection = -1;
  int32_t index = 0;
};

struct HID_Field {
  uint32_t physical = 0;
  uint32_t logical = 0;
  uint32_t application = 0;
  std::vector<HID_Usage> usages;
  uint32_t usageCount = 0;
  uint32_t flags = 0;  // bit 1 variable, bit 2 relative
  uint32_t reportOffset = 0;  // bits from the start of the report data
  uint32_t reportSize = 0;    // bits per value
  uint32_t reportCount = 0;
  int reportType = 0;
  int64_t logicalMinimum = 0;
  int64_t logicalMaximum = 0;
  int64_t physicalMinimum = 0;
  int64_t physicalMaximum = 0;
  int32_t unitExponent = 0;
  uint32_t unit = 0;
  std::vector<int32_t> values;  // the last values
  std::vector<int32_t> scratch;  // decoding space, sized once
  int index = 0;
  HID_Report* report = nullptr;
};

inline constexpr int kHidInput = 0;
inline constexpr int kHidOutput = 1;
inline constexpr int kHidFeature = 2;
inline constexpr int kHidMaxFields = 256;
inline constexpr int kHidMaxUsages = 12288;
inline constexpr int kHidMaxReportBytes = 4096;

struct HID_Report {
  int id = 0;
  int type = 0;
  std::vector<std::unique_ptr<HID_Field>> fields;  // at most 256
  uint32_t size = 0;  // bits of all its fields
  HID_Parser_Ctx* ctx = nullptr;
};

struct HID_ReportTable {
  int numbered = 0;
  std::vector<std::unique_ptr<HID_Report>> list;
  HID_Report* byId[256] = {};
};

struct HID_Collection {
  uint32_t type = 0;
  uint32_t usage = 0;
  uint32_t level = 0;
};

using HID_OnUsage = int (*)(void* owner, uint16_t page, uint16_t usage, int32_t value, bool relative);
using HID_OnReport = int (*)(void* owner, int type, const uint8_t* data, int length);

struct HID_Parser_Ctx {
  std::vector<HID_Collection> collections;
  uint32_t applicationCount = 0;
  HID_ReportTable reports[3];
  uint8_t* recvBuffer = nullptr;
  uint32_t recvSize = 0;
  uint8_t* sendBuffer = nullptr;
  uint32_t sendSize = 0;
  HID_OnUsage onUsage = nullptr;
  HID_OnReport onReport = nullptr;
  void* owner = nullptr;
};

USBLINK_EXPORT int HID_Parser_Init(HID_Parser_Ctx* ctx, void* owner, HID_OnUsage onUsage, HID_OnReport onReport);
USBLINK_EXPORT void HID_Parser_Exit(HID_Parser_Ctx* ctx);
// 0, -12 (no memory) or -22 (malformed; the context is emptied).
USBLINK_EXPORT int HID_Parser_Setup(HID_Parser_Ctx* ctx, const uint8_t* descriptor, int length);
USBLINK_EXPORT int HID_Parser_Reset(HID_Parser_Ctx* ctx);
USBLINK_EXPORT int HID_Parser_RecvSetup(HID_Parser_Ctx* ctx, uint8_t* buffer, uint32_t size);
USBLINK_EXPORT int HID_Parser_SendSetup(HID_Parser_Ctx* ctx, uint8_t* buffer, uint32_t size);
USBLINK_EXPORT int HID_Parser_Recv(HID_Parser_Ctx* ctx, const uint8_t* report, int length);
USBLINK_EXPORT int HID_Parser_Send(HID_Parser_Ctx* ctx, int type, uint32_t page, uint16_t usage, int32_t value,
                                   bool cacheOnly);
USBLINK_EXPORT bool HID_Parser_CheckUsage(HID_Parser_Ctx* ctx, int type, uint32_t page, uint16_t usage);
USBLINK_EXPORT int HID_Parser_UsageToInput(HID_Parser_Ctx* ctx, uint32_t page, uint16_t usage);
USBLINK_EXPORT int HID_Parser_DumpReport(HID_Parser_Ctx* ctx);
// Bytes of the largest input or output report, +1 when that type is numbered;
// 0 without reports.
USBLINK_EXPORT int HID_Parser_ReportLength(HID_Parser_Ctx* ctx);

USBLINK_EXPORT HID_Report* hid_register_report(HID_Parser_Ctx* ctx, int type, unsigned id);
USBLINK_EXPORT int hid_find_field(HID_Parser_Ctx* ctx, int type, uint32_t page, uint16_t usage, HID_Field** out);
USBLINK_EXPORT int hid_find_output_field(HID_Parser_Ctx* ctx, uint32_t page, uint16_t usage, HID_Field** out);
USBLINK_EXPORT int hid_find_feature_field(HID_Parser_Ctx* ctx, uint32_t page, uint16_t usage, HID_Field** out);
USBLINK_EXPORT int hid_set_field(HID_Field* field, unsigned index, int32_t value);
USBLINK_EXPORT int hid_report_len(const HID_Report* report);
USBLINK_EXPORT std::unique_ptr<uint8_t[]> hid_alloc_report_buf(const HID_Report* report);
USBLINK_EXPORT void hid_output_report(const HID_Report* report, uint8_t* buffer);
USBLINK_EXPORT void hid_input_field(HID_Parser_Ctx* ctx, HID_Field* field, const uint8_t* data);
USBLINK_EXPORT int hid_usage_to_input(HID_Parser_Ctx* ctx, uint32_t page, uint16_t usage);
USBLINK_EXPORT void hid_resolv_usage(uint32_t usage, char* buffer);
USBLINK_EXPORT void hid_dump_field(const HID_Field* field, int indent);
USBLINK_EXPORT void tab(int n);
