#include "usblink/hid_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr int kNoMemory = -12;
constexpr int kMalformed = -22;
constexpr int kStackDepth = 4;
constexpr uint32_t kMaxReportSize = 128;

struct Global {
  uint32_t usagePage = 0;
  int64_t logicalMinimum = 0;
  int64_t logicalMaximum = 0;
  int64_t physicalMinimum = 0;
  int64_t physicalMaximum = 0;
  int32_t unitExponent = 0;
  uint32_t unit = 0;
  uint32_t reportSize = 0;
  uint32_t reportId = 0;
  uint32_t reportCount = 0;
};

struct Local {
  std::vector<uint32_t> usages;
  std::vector<int32_t> collections;
  uint32_t usageMinimum = 0;
  int delimiterDepth = 0;
  int delimiterBranch = 0;
};

struct Parser {
  HID_Parser_Ctx* ctx;
  Global global;
  Global stack[kStackDepth];
  int stackDepth = 0;
  Local local;
  int collectionStack[kStackDepth] = {};
  int collectionDepth = 0;
};

struct Malformed {};

uint32_t Unsigned(const uint8_t* data, int size) {
  uint32_t value = 0;
  for (int i = 0; i < size; ++i) value |= static_cast<uint32_t>(data[i]) << (8 * i);
  return value;
}

int32_t Signed(const uint8_t* data, int size) {
  const uint32_t value = Unsigned(data, size);
  switch (size) {
    case 1: return static_cast<int8_t>(value);
    case 2: return static_cast<int16_t>(value);
    case 4: return static_cast<int32_t>(value);
    default: return 0;
  }
}

uint32_t Nearest(const HID_Parser_Ctx* ctx, int collection, uint32_t type) {
  // Collections are recorded in order with their depth: walk back to the
  // enclosing ones.
  if (collection < 0) return 0;
  uint32_t level = ctx->collections[static_cast<size_t>(collection)].level + 1;
  for (int i = collection; i >= 0; --i) {
    const auto& c = ctx->collections[static_cast<size_t>(i)];
    if (c.level >= level) continue;
    level = c.level;
    if (c.type == type) return c.usage;
  }
  return 0;
}

bool SignedField(const HID_Field* field) { return field->logicalMinimum < 0; }

void AddUsage(Parser& p, uint32_t usage) {
  if (p.local.usages.size() >= static_cast<size_t>(kHidMaxUsages)) throw Malformed();
  p.local.usages.push_back(usage);
  p.local.collections.push_back(p.collectionDepth ? p.collectionStack[p.collectionDepth - 1] : -1);
}

void AddField(Parser& p, int type, uint32_t data) {
  HID_Report* report = hid_register_report(p.ctx, type, p.global.reportId);
  if (!report) throw Malformed();
  const Global& g = p.global;
  const bool signedRange = g.logicalMinimum < 0;
  if (signedRange ? g.logicalMaximum < g.logicalMinimum
                  : static_cast<uint64_t>(g.logicalMaximum) < static_cast<uint64_t>(g.logicalMinimum)) {
    throw Malformed();
  }
  const uint32_t offset = report->size;
  report->size += g.reportSize * g.reportCount;
  // Above 4096 bytes a report cannot be read or built.
  if (report->size > static_cast<uint32_t>(kHidMaxReportBytes) * 8) throw Malformed();
  if (p.local.usages.empty()) return;
  if (report->fields.size() >= static_cast<size_t>(kHidMaxFields)) return;
  auto field = std::make_unique<HID_Field>();
  const size_t count = std::max<size_t>(p.local.usages.size(), g.reportCount);
  field->usages.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t from = std::min(i, p.local.usages.size() - 1);
    field->usages[i].usage = p.local.usages[from];
    field->usages[i].collection = p.local.collections[from];
    field->usages[i].index = static_cast<int32_t>(i);
  }
  field->usageCount = static_cast<uint32_t>(count);
  field->flags = data;
  field->reportOffset = offset;
  field->reportSize = g.reportSize;
  field->reportCount = g.reportCount;
  field->reportType = type;
  field->logicalMinimum = g.logicalMinimum;
  field->logicalMaximum = g.logicalMaximum;
  field->physicalMinimum = g.physicalMinimum;
  field->physicalMaximum = g.physicalMaximum;
  field->unitExponent = g.unitExponent;
  field->unit = g.unit;
  field->values.assign(g.reportCount, 0);
  field->scratch.assign(g.reportCount, 0);
  const int collection = p.local.collections[0];
  field->physical = Nearest(p.ctx, collection, 0);
  field->application = Nearest(p.ctx, collection, 1);
  field->logical = Nearest(p.ctx, collection, 2);
  field->index = static_cast<int>(report->fields.size());
  field->report = report;
  report->fields.push_back(std::move(field));
}

void GlobalItem(Parser& p, int tag, const uint8_t* data, int size) {
  Global& g = p.global;
  const uint32_t u = Unsigned(data, size);
  switch (tag) {
    case 0: g.usagePage = u; break;
    case 1: g.logicalMinimum = Signed(data, size); break;
    case 2: g.logicalMaximum = g.logicalMinimum < 0 ? Signed(data, size) : static_cast<int64_t>(u); break;
    case 3: g.physicalMinimum = Signed(data, size); break;
    case 4: g.physicalMaximum = g.physicalMinimum < 0 ? Signed(data, size) : static_cast<int64_t>(u); break;
    case 5: g.unitExponent = u <= 15 ? static_cast<int32_t>(u ^ 8) - 8 : Signed(data, size); break;
    case 6: g.unit = u; break;
    case 7:
      if (u > kMaxReportSize) throw Malformed();
      g.reportSize = u;
      break;
    case 8:
      if (u == 0 || u > 255) throw Malformed();
      g.reportId = u;
      break;
    case 9:
      if (u > static_cast<uint32_t>(kHidMaxUsages)) throw Malformed();
      g.reportCount = u;
      break;
    case 10:
      if (p.stackDepth >= kStackDepth) throw Malformed();
      p.stack[p.stackDepth++] = g;
      break;
    case 11:
      if (p.stackDepth == 0) throw Malformed();
      g = p.stack[--p.stackDepth];
      break;
    default: throw Malformed();
  }
}

void LocalItem(Parser& p, int tag, const uint8_t* data, int size) {
  uint32_t u = Unsigned(data, size);
  if (tag == 10) {
    if (u != 0) {
      if (p.local.delimiterDepth) throw Malformed();
      p.local.delimiterDepth = 1;
      ++p.local.delimiterBranch;
    } else {
      if (!p.local.delimiterDepth) throw Malformed();
      p.local.delimiterDepth = 0;
    }
    return;
  }
  if (p.local.delimiterBranch > 1) return;  // only the first branch of a set
  if ((tag == 0 || tag == 1 || tag == 2) && size <= 2) u |= p.global.usagePage << 16;
  switch (tag) {
    case 0: AddUsage(p, u); break;
    case 1: p.local.usageMinimum = u; break;
    case 2:
      if (u >= p.local.usageMinimum && u - p.local.usageMinimum >= static_cast<uint32_t>(kHidMaxUsages)) throw Malformed();
      for (uint32_t usage = p.local.usageMinimum; usage <= u; ++usage) AddUsage(p, usage);
      break;
    default: break;
  }
}

void MainItem(Parser& p, int tag, const uint8_t* data, int size) {
  const uint32_t u = Unsigned(data, size);
  switch (tag) {
    case 8: AddField(p, kHidInput, u); break;
    case 9: AddField(p, kHidOutput, u); break;
    case 11: AddField(p, kHidFeature, u); break;
    case 10: {
      if (p.collectionDepth >= kStackDepth) throw Malformed();
      HID_Collection c;
      c.type = u & 0xFF;
      c.usage = p.local.usages.empty() ? 0 : p.local.usages[0];
      c.level = static_cast<uint32_t>(p.collectionDepth);
      p.ctx->collections.push_back(c);
      if (c.type == 1) ++p.ctx->applicationCount;
      p.collectionStack[p.collectionDepth++] = static_cast<int>(p.ctx->collections.size() - 1);
      break;
    }
    case 12:
      if (p.collectionDepth == 0) throw Malformed();
      --p.collectionDepth;
      break;
    default: break;
  }
  p.local = Local();
}

// Bits [offset, offset + size) of `data`, little-endian bit order, at most 32.
uint32_t Extract(const uint8_t* data, uint32_t offset, uint32_t size) {
  size = std::min<uint32_t>(size, 32);
  if (size == 8 && offset % 8 == 0) return data[offset / 8];
  uint64_t value = 0;
  for (uint32_t bit = 0; bit < size; ++bit) {
    const uint32_t at = offset + bit;
    value |= static_cast<uint64_t>((data[at / 8] >> (at % 8)) & 1) << bit;
  }
  return static_cast<uint32_t>(value);
}

void Implant(uint8_t* data, uint32_t offset, uint32_t size, uint32_t value) {
  size = std::min<uint32_t>(size, 32);
  for (uint32_t bit = 0; bit < size; ++bit) {
    const uint32_t at = offset + bit;
    if ((value >> bit) & 1) data[at / 8] |= static_cast<uint8_t>(1u << (at % 8));
  }
}

bool Fits(const HID_Field* field, int64_t value) {
  const uint32_t bits = std::min<uint32_t>(field->reportSize, 32);
  if (bits == 0) return false;
  const int64_t low = -(int64_t{1} << (bits - 1));
  const int64_t high = (int64_t{1} << (bits - 1)) - 1;
  return value >= low && value <= high;
}

// The usage an array value names, or none.
const HID_Usage* ArrayUsage(const HID_Field* field, int32_t value) {
  if (value < field->logicalMinimum || value > field->logicalMaximum) return nullptr;
  const int64_t index = static_cast<int64_t>(value) - field->logicalMinimum;
  if (index < 0 || index >= static_cast<int64_t>(field->usages.size())) return nullptr;
  return &field->usages[static_cast<size_t>(index)];
}


}  // namespace

int HID_Parser_Init(HID_Parser_Ctx* ctx, void* owner, HID_OnUsage onUsage, HID_OnReport onReport) {
  HID_Parser_Exit(ctx);
  ctx->recvBuffer = ctx->sendBuffer = nullptr;
  ctx->recvSize = ctx->sendSize = 0;
  ctx->onUsage = onUsage;
  ctx->onReport = onReport;
  ctx->owner = owner;
  return 0;
}

void HID_Parser_Exit(HID_Parser_Ctx* ctx) {
  for (auto& table : ctx->reports) {
    table.list.clear();
    table.numbered = 0;
    std::fill(std::begin(table.byId), std::end(table.byId), nullptr);
  }
  ctx->collections.clear();
  ctx->collections.shrink_to_fit();
  ctx->applicationCount = 0;
}

int HID_Parser_Setup(HID_Parser_Ctx* ctx, const uint8_t* descriptor, int length) {
  HID_Parser_Exit(ctx);
  if (!descriptor || length < 0) return kMalformed;
  try {
    auto p = std::make_unique<Parser>();
    p->ctx = ctx;
    ctx->collections.reserve(16);
    int at = 0;
    while (at < length) {
      const uint8_t prefix = descriptor[at];
      const int sizeCode = prefix & 3;
      const int size = sizeCode == 3 ? 4 : sizeCode;
      const int type = (prefix >> 2) & 3;
      const int tag = prefix >> 4;
      if (tag == 15 || at + 1 + size > length) throw Malformed();  // long item, or cut off
      const uint8_t* data = descriptor + at + 1;
      if (type == 0) {
        MainItem(*p, tag, data, size);
      } else if (type == 1) {
        GlobalItem(*p, tag, data, size);
      } else if (type == 2) {
        LocalItem(*p, tag, data, size);
      }
      at += 1 + size;
    }
    if (p->collectionDepth != 0 || p->local.delimiterDepth != 0) throw Malformed();
    return 0;
  } catch (const Malformed&) {
    HID_Parser_Exit(ctx);
    return kMalformed;
  } catch (const std::bad_alloc&) {
    HID_Parser_Exit(ctx);
    return kNoMemory;
  }
}

int HID_Parser_Reset(HID_Parser_Ctx*) { return 0; }

int HID_Parser_RecvSetup(HID_Parser_Ctx* ctx, uint8_t* buffer, uint32_t size) {
  ctx->recvBuffer = buffer;
  ctx->recvSize = size;
  return 0;
}

int HID_Parser_SendSetup(HID_Parser_Ctx* ctx, uint8_t* buffer, uint32_t size) {
  ctx->sendBuffer = buffer;
  ctx->sendSize = size;
  return 0;
}

HID_Report* hid_register_report(HID_Parser_Ctx* ctx, int type, unsigned id) {
  if (type < 0 || type > 2 || id > 255) return nullptr;
  HID_ReportTable& table = ctx->reports[type];
  if (id != 0) table.numbered = 1;
  if (table.byId[id]) return table.byId[id];
  auto report = std::make_unique<HID_Report>();
  report->id = static_cast<int>(id);
  report->type = type;
  report->ctx = ctx;
  table.byId[id] = report.get();
  table.list.push_back(std::move(report));
  return table.byId[id];
}

int hid_report_len(const HID_Report* report) {
  if (!report) return 0;
  return static_cast<int>((report->size + 7) / 8) + (report->id != 0 ? 1 : 0);
}

int HID_Parser_ReportLength(HID_Parser_Ctx* ctx) {
  int longest = 0;
  for (int type : {kHidInput, kHidOutput}) {
    for (const auto& report : ctx->reports[type].list) {
      const int bytes = static_cast<int>((report->size + 7) / 8) + (ctx->reports[type].numbered ? 1 : 0);
      longest = std::max(longest, bytes);
    }
  }
  return longest;
}

void hid_input_field(HID_Parser_Ctx* ctx, HID_Field* field, const uint8_t* data) {
  const uint32_t count = field->reportCount;
  const bool isSigned = SignedField(field);
  const bool relative = field->flags & 4;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t raw = Extract(data, field->reportOffset + i * field->reportSize, field->reportSize);
    int32_t value = static_cast<int32_t>(raw);
    const uint32_t bits = std::min<uint32_t>(field->reportSize, 32);
    if (isSigned && bits > 0 && bits < 32 && (raw >> (bits - 1)) & 1) value = static_cast<int32_t>(raw | ~((1u << bits) - 1));
    field->scratch[i] = value;
  }
  auto raise = [&](uint32_t usage, int32_t value) {
    if (ctx->onUsage) ctx->onUsage(ctx->owner, static_cast<uint16_t>(usage >> 16), static_cast<uint16_t>(usage), value, relative);
  };
  if (field->flags & 2) {
    for (uint32_t i = 0; i < count; ++i) {
      if (field->scratch[i] == field->values[i]) continue;
      raise(field->usages[std::min<size_t>(i, field->usages.size() - 1)].usage, field->scratch[i]);
    }
  } else {
    const auto begin = field->scratch.begin(), end = field->scratch.end();
    for (uint32_t i = 0; i < count; ++i) {
      const int32_t old = field->values[i];
      const HID_Usage* usage = old != 0 ? ArrayUsage(field, old) : nullptr;
      if (usage && std::find(begin, end, old) == end) raise(usage->usage, 0);
    }
    for (uint32_t i = 0; i < count; ++i) {
      const int32_t now = field->scratch[i];
      const HID_Usage* usage = now != 0 ? ArrayUsage(field, now) : nullptr;
      if (usage && std::find(field->values.begin(), field->values.end(), now) == field->values.end()) raise(usage->usage, 1);
    }
  }
  field->values.swap(field->scratch);
}

int HID_Parser_Recv(HID_Parser_Ctx* ctx, const uint8_t* report, int length) {
  if (!report || length <= 0) return -1;
  const HID_ReportTable& table = ctx->reports[kHidInput];
  unsigned id = 0;
  const uint8_t* data = report;
  int dataLength = length;
  if (table.numbered) {
    id = report[0];
    if (id == 0xC8) return 0;  // the KM3 channel's reports
    ++data;
    --dataLength;
  }
  HID_Report* found = table.byId[id];
  if (!found) return 0;
  const int bytes = std::min(static_cast<int>((found->size + 7) / 8), kHidMaxReportBytes);
  uint8_t padded[kHidMaxReportBytes];
  if (dataLength < bytes) {
    std::memcpy(padded, data, static_cast<size_t>(dataLength));
    std::memset(padded + dataLength, 0, static_cast<size_t>(bytes - dataLength));
    data = padded;
  }
  for (auto& field : found->fields) hid_input_field(ctx, field.get(), data);
  return 0;
}

int hid_find_field(HID_Parser_Ctx* ctx, int type, uint32_t page, uint16_t usage, HID_Field** out) {
  if (type < 0 || type > 2) return -1;
  const uint32_t wanted = (page & 0xFFFF0000u) | usage;
  for (const auto& report : ctx->reports[type].list) {
    for (const auto& field : report->fields) {
      for (size_t i = 0; i < field->usages.size(); ++i) {
        if (field->usages[i].usage != wanted) continue;
        if (out) *out = field.get();
        return static_cast<int>(i);
      }
    }
  }
  return -1;
}

int hid_find_output_field(HID_Parser_Ctx* ctx, uint32_t page, uint16_t usage, HID_Field** out) {
  return hid_find_field(ctx, kHidOutput, page, usage, out);
}

int hid_find_feature_field(HID_Parser_Ctx* ctx, uint32_t page, uint16_t usage, HID_Field** out) {
  return hid_find_field(ctx, kHidFeature, page, usage, out);
}

int hid_set_field(HID_Field* field, unsigned index, int32_t value) {
  if (!field || index >= field->reportCount) return -1;
  if (SignedField(field) && !Fits(field, value)) return -1;
  field->values[index] = value;
  return 0;
}

std::unique_ptr<uint8_t[]> hid_alloc_report_buf(const HID_Report* report) {
  const int length = hid_report_len(report);
  return std::unique_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(std::max(length, 1))]());
}

void hid_output_report(const HID_Report* report, uint8_t* buffer) {
  uint8_t* data = buffer;
  if (report->id != 0) *data++ = static_cast<uint8_t>(report->id);
  std::memset(data, 0, (report->size + 7) / 8);
  for (const auto& field : report->fields) {
    const uint32_t bits = std::min<uint32_t>(field->reportSize, 32);
    for (uint32_t i = 0; i < field->reportCount; ++i) {
      int64_t value = field->values[i];
      if (SignedField(field.get()) && bits > 0 && !Fits(field.get(), value)) {
        value = value < 0 ? -(int64_t{1} << (bits - 1)) : (int64_t{1} << (bits - 1)) - 1;
      }
      Implant(data, field->reportOffset + i * field->reportSize, field->reportSize, static_cast<uint32_t>(value));
    }
  }
}

int HID_Parser_Send(HID_Parser_Ctx* ctx, int type, uint32_t page, uint16_t usage, int32_t value, bool cacheOnly) {
  if (type != kHidOutput && type != kHidFeature) return -1;
  HID_Field* field = nullptr;
  const int index = hid_find_field(ctx, type, page, usage, &field);
  if (index < 0 || !field) return -1;
  if (static_cast<uint32_t>(index) < field->reportCount) hid_set_field(field, static_cast<unsigned>(index), value);
  if (cacheOnly) return 0;
  const HID_Report* report = field->report;
  const int length = hid_report_len(report);
  std::unique_ptr<uint8_t[]> temporary;
  uint8_t* buffer = ctx->sendBuffer;
  if (!buffer || ctx->sendSize < static_cast<uint32_t>(length)) {
    temporary = hid_alloc_report_buf(report);
    buffer = temporary.get();
  }
  hid_output_report(report, buffer);
  if (!ctx->onReport) return -1;
  const int result = ctx->onReport(ctx->owner, type, buffer, length);
  return result < 0 ? -1 : result;
}

bool HID_Parser_CheckUsage(HID_Parser_Ctx* ctx, int type, uint32_t page, uint16_t usage) {
  if (type != kHidOutput && type != kHidFeature) return false;
  return hid_find_field(ctx, type, page, usage, nullptr) >= 0;
}

int hid_usage_to_input(HID_Parser_Ctx*, uint32_t page, uint16_t usage) {
  const uint32_t p = page >> 16;
  auto telephony = [](uint16_t u) -> int {
    switch (u) {
      case 0x20: return 1;
      case 0x21: return 3;
      case 0x23: return 4;
      case 0x24: return 5;
      case 0x2A: return 6;
      case 0x2F: return 2;
      case 0x50: return 10;
      case 0x97: return 13;
      case 0x9E: return 12;
      case 0xBA: return 24;
      case 0xBB: return 25;
      default: return u >= 0xB0 && u <= 0xB9 ? 14 + (u - 0xB0) : 0;
    }
  };
  if (p == 0x09 || p == 0x0B) return usage == 0x07 ? 9 : telephony(usage);
  if (p == 0xFF30) {
    switch (usage) {
      case 0x2B: return 7;
      case 0x31: return 8;
      case 0x70: return 11;
      case 0xFFFA: return 26;
      case 0xFFFD: return 9;
      default: return telephony(usage);
    }
  }
  if (p == 0x0C || p == 0xFF20) {
    switch (usage) {
      case 0xB3: return 29;
      case 0xB4: return 30;
      case 0xB5: return 31;
      case 0xB6: return 32;
      case 0xB7: return 33;
      case 0xCD: return 34;
      case 0xE9: return 27;
      case 0xEA: return 28;
      default: return 0;
    }
  }
  if (p == 0xFF99 && usage == 0x04) return 1000;
  return 0;
}

int HID_Parser_UsageToInput(HID_Parser_Ctx* ctx, uint32_t page, uint16_t usage) {
  return hid_usage_to_input(ctx, page, usage);
}

namespace {

struct UsageName {
  uint16_t page;
  int32_t id;  // -1: the page itself
  const char* name;
};

constexpr UsageName kUsageNames[] = {
#define HID_PAGE(page, name) {page, -1, name},
#define HID_USAGE(page, id, name) {page, id, name},
#include "hid_usage_names.def"
#undef HID_USAGE
#undef HID_PAGE
};

const char* FindName(uint16_t page, int32_t id) {
  for (const auto& entry : kUsageNames) {
    if (entry.page == page && entry.id == id) return entry.name;
  }
  return nullptr;
}

// Unit nibbles: system, then length, mass, time, temperature, current,
// luminous intensity, each a 4-bit signed exponent.
constexpr const char* kUnitSystems[] = {"None", "SI Linear", "SI Rotation", "English Linear", "English Rotation"};
constexpr const char* kUnitNames[][6] = {
    {"Centimeter", "Gram", "Seconds", "Kelvin", "Ampere", "Candela"},
    {"Radians", "Gram", "Seconds", "Kelvin", "Ampere", "Candela"},
    {"Inch", "Slug", "Seconds", "Fahrenheit", "Ampere", "Candela"},
    {"Degrees", "Slug", "Seconds", "Fahrenheit", "Ampere", "Candela"},
};

void PrintUnit(uint32_t unit) {
  const uint32_t system = unit & 0xF;
  if (system == 0 || system > 4) {
    std::printf("%s", kUnitSystems[0]);
    return;
  }
  std::printf("%s", kUnitSystems[system]);
  for (int i = 0; i < 6; ++i) {
    int exponent = static_cast<int>((unit >> (4 * (i + 1))) & 0xF);
    if (exponent == 0) continue;
    if (exponent > 7) exponent -= 16;
    std::printf(" %s^%d", kUnitNames[system - 1][i], exponent);
  }
}

}  // namespace

void hid_resolv_usage(uint32_t usage, char* buffer) {
  const uint16_t page = static_cast<uint16_t>(usage >> 16);
  const uint16_t id = static_cast<uint16_t>(usage & 0xFFFF);
  char pageText[16], idText[16];
  const char* pageName = page == 0 ? "Undefined" : FindName(page, -1);
  if (!pageName) {
    std::snprintf(pageText, sizeof(pageText), "%04x", page);
    pageName = pageText;
  }
  const char* usageName = FindName(page, id);
  if (!usageName) {
    std::snprintf(idText, sizeof(idText), "%04x", id);
    usageName = idText;
  }
  std::snprintf(buffer, 512, "%s.%s", pageName, usageName);
}

void tab(int n) {
  for (int i = 0; i < n; ++i) std::putchar(' ');
}

void hid_dump_field(const HID_Field* field, int indent) {
  char name[512];
  tab(indent);
  std::printf("Field(%d): offset %u, %u x %u bits, logical [%lld, %lld], flags 0x%x\n", field->index,
              field->reportOffset, field->reportCount, field->reportSize, static_cast<long long>(field->logicalMinimum),
              static_cast<long long>(field->logicalMaximum), field->flags);
  tab(indent + 2);
  std::printf("Unit: ");
  PrintUnit(field->unit);
  std::printf(", exponent %d\n", field->unitExponent);
  for (const auto& usage : field->usages) {
    hid_resolv_usage(usage.usage, name);
    tab(indent + 2);
    std::printf("Usage(%d): %s\n", usage.index, name);
  }
}

int HID_Parser_DumpReport(HID_Parser_Ctx* ctx) {
  static const char* const kinds[] = {"INPUT", "OUTPUT", "FEATURE"};
  for (int type = 0; type < 3; ++type) {
    for (const auto& report : ctx->reports[type].list) {
      std::printf("%s[%d] size %u bits\n", kinds[type], report->id, report->size);
      for (const auto& field : report->fields) hid_dump_field(field.get(), 6);
    }
  }
  return 0;
}
