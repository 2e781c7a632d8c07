// Environment values of Km3IfLinux: records of a name field and a value
// field (mini 32 + 132, standard 32 + 2016 or for longer names 128 + 1920,
// large 1024 + 16384), the chunked exchange of large values on 64-byte
// reports, values by id, the slave devices' records and the proxy record.
#include <cstring>
#include <string>

#include "km3/km3_if_linux.h"
#include "usblink/os_util.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

struct EnvLayout {
  int name;   // the name field, its terminating zero included
  int total;  // the whole record
};
constexpr EnvLayout kMini{32, 164};
constexpr EnvLayout kShort{32, 2048};
constexpr EnvLayout kLong{128, 2048};
constexpr EnvLayout kLarge{1024, 17408};
constexpr EnvLayout kSlaveBlock{512, 4608};
constexpr EnvLayout kAttached{32, 2048};
constexpr int kAttachedFailed = -3;

constexpr int kShortReply = 1056;  // a device's short form of the short-name record
constexpr int kEnvGetMs = 2000;
constexpr int kByIdBytes = 256;
constexpr int kProxyRecord = 84;
constexpr Km3Wire kProxySet{8, 0x0800};
constexpr Km3Wire kProxyGet{8, 0x0801};

// The chunk record: u32 total length, the 1024-byte name field, 2048 bytes of the value.
constexpr int kChunkRecord = 3076;
constexpr int kChunkNameAt = 4;
constexpr int kChunkAt = 4 + 1024;
constexpr int kChunkBytes = 2048;
constexpr int kChunkedReportLen = 64;
// The chunked read stops at the largest fixed record's value: the caller's buffer carries no
// size, so a longer value would be written past it; and a device that never ends the
// continuation would hold the command for ever.
constexpr size_t kLargeValueMax = 16383;
constexpr int kMaxContinuations = 16;

// The record with the name and, when given, the value, each cut to its
// field with its terminating zero kept.
std::vector<uint8_t> EnvRecord(const EnvLayout& layout, const char* name, const char* value) {
  std::vector<uint8_t> record(static_cast<size_t>(layout.total), 0);
  std::memcpy(record.data(), name, strnlen(name, static_cast<size_t>(layout.name - 1)));
  if (value) {
    std::memcpy(record.data() + layout.name, value, strnlen(value, static_cast<size_t>(layout.total - layout.name - 1)));
  }
  return record;
}

// The returned name against the whole requested one: a name longer than
// the field never matches, so a cut request never takes another value.
bool SameName(const uint8_t* field, int fieldBytes, const char* name) {
  const size_t length = std::strlen(name);
  return strnlen(reinterpret_cast<const char*>(field), static_cast<size_t>(fieldBytes)) == length &&
         std::memcmp(field, name, length) == 0;
}

// The value of a reply of `received` bytes, bounded by its field and the
// reply; false when the reply names another value.
bool TakeValue(const std::vector<uint8_t>& reply, int received, const EnvLayout& layout, const char* name,
               char* value) {
  if (!SameName(reply.data(), layout.name, name)) return false;
  const char* from = reinterpret_cast<const char*>(reply.data() + layout.name);
  const size_t length = strnlen(from, static_cast<size_t>(std::min(received, layout.total) - layout.name - 1));
  std::memcpy(value, from, length);
  value[length] = '\0';
  return true;
}

void NullArguments(const char* op, const char* name, const void* value) {
  Tracer::Instance().Print(LOG_WARNING, "[%s()]:name:%d value%d", op, name ? 1 : 0, value ? 1 : 0);
}

}  // namespace

// One named get: the record with the name out, a reply the size rule
// accepts and the same name back. A refused record is a failed exchange.
bool Km3IfLinux::EnvNamedGet(const char* op, Km3Wire wire, const Km3Req& head, const EnvShape& shape, const char* name,
                             char* value, Km3Opt opt, int32_t* p2Out) {
  const EnvLayout layout{shape.nameField, shape.total};
  std::vector<uint8_t> record = EnvRecord(layout, name, nullptr), reply(static_cast<size_t>(layout.total), 0);
  Km3Req req = head;
  req.payload = record.data();
  req.length = layout.total;
  int received = -1, whole = -1;
  if (!Run(op, Km3Form::kSet, wire, req,
           {.into = reply.data(), .size = layout.total, .accept = shape.accept, .p2Out = p2Out, .received = &received,
            .whole = &whole},
           opt)) {
    return false;
  }
  // Judged by the whole reply: one longer than the record is not the record.
  const bool sized = whole == layout.total || (shape.shortTotal > 0 && whole == shape.shortTotal);
  // A null value fails after the exchange, which runs all the same.
  if (!sized || !value || !TakeValue(reply, received, layout, name, value)) {
    m_Channel->SetLastError(2);
    return false;
  }
  return true;
}

bool Km3IfLinux::EnvGet(const char* name, char* value, int env, int timeoutMs) {
  if (!name) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:name is null", "EnvGet");
    return false;
  }
  const bool shortName = strnlen(name, 32) < 32;
  return EnvNamedGet("EnvGet", {2, shortName ? uint16_t{0x0206} : uint16_t{0x0235}}, {.p2 = static_cast<uint32_t>(env)},
                     shortName ? EnvShape{kShort.name, kShort.total, kShortReply} : EnvShape{kLong.name, kLong.total},
                     name, value, {.timeoutMs = timeoutMs, .fallbackMs = kEnvGetMs, .minusOne = true});
}

bool Km3IfLinux::EnvSet(const char* name, const char* value, int env) {
  if (!name || !value) {
    NullArguments("EnvSet", name, value);
    return false;
  }
  const bool shortName = strnlen(name, 32) < 32;
  auto record = EnvRecord(shortName ? kShort : kLong, name, value);
  // Any reply succeeds; its p2 is not judged.
  return Run("EnvSet", Km3Form::kSet, {2, shortName ? uint16_t{0x0207} : uint16_t{0x0236}},
             {.p2 = static_cast<uint32_t>(env), .payload = record.data(), .length = kShort.total},
             {.accept = Km3Accept::kAnyReply});
}

bool Km3IfLinux::EnvGetMini(const char* name, char* value, int env, int timeoutMs) {
  if (!name || !value) return false;
  return EnvNamedGet("EnvGetMini", {2, 0x027F}, {.p2 = static_cast<uint32_t>(env)},
                     {kMini.name, kMini.total, 0, Km3Accept::kP2Zero}, name, value,
                     {.timeoutMs = timeoutMs, .minusOne = true});
}

bool Km3IfLinux::SlaveEnvGetMini(int slave, const char* name, char* value, int env, int timeoutMs) {
  if (!name || !value) return false;
  return EnvNamedGet("SlaveEnvGetMini", {8, 0x080A}, {.p2 = static_cast<uint32_t>(slave), .p3 = static_cast<uint32_t>(env)},
                     {kMini.name, kMini.total, 0, Km3Accept::kP2Zero}, name, value,
                     {.timeoutMs = timeoutMs, .minusOne = true});
}

bool Km3IfLinux::SlaveEnvGet(int slave, const char* name, char* value, int env, int timeoutMs) {
  if (!name || !value) {
    NullArguments("SlaveEnvGet", name, value);
    return false;
  }
  return EnvNamedGet("SlaveEnvGet", {2, 0x02C9}, {.p2 = static_cast<uint32_t>(env), .p3 = static_cast<uint32_t>(slave)},
                     {kLong.name, kLong.total}, name, value,
                     {.timeoutMs = timeoutMs, .fallbackMs = kEnvGetMs, .minusOne = true});
}

// A named set: the record with name and value out, judged as `accept` says.
bool Km3IfLinux::EnvNamedSet(const char* op, Km3Wire wire, const Km3Req& head, int nameField, int total,
                             const char* name, const char* value, Km3Accept accept, Km3Opt opt, int32_t* p2Out) {
  if (!name || !value) return false;
  auto record = EnvRecord({nameField, total}, name, value);
  Km3Req req = head;
  req.payload = record.data();
  req.length = total;
  int32_t p2 = 0;
  const bool ok = Run(op, Km3Form::kSet, wire, req, {.accept = accept, .p2Out = &p2}, opt);
  if (ok && p2Out) *p2Out = p2;
  return ok;
}

bool Km3IfLinux::SlaveSetEnv(int slave, const char* name, const char* value, int flag) {
  return EnvNamedSet("SlaveSetEnv", {8, 0x023C}, {.p2 = static_cast<uint32_t>(flag), .p3 = static_cast<uint32_t>(slave)},
                     kSlaveBlock.name, kSlaveBlock.total, name, value, Km3Accept::kAnyReply);
}

bool Km3IfLinux::SlaveGetEnv(int slave, const char* name, char* value, int flag, int timeoutMs) {
  if (!name || !value) return false;
  return EnvNamedGet("SlaveGetEnv", {8, 0x023B}, {.p2 = static_cast<uint32_t>(flag), .p3 = static_cast<uint32_t>(slave)},
                     {kSlaveBlock.name, kSlaveBlock.total}, name, value,
                     {.timeoutMs = timeoutMs, .exact = true});
}

// The 4 KB block: the slave block's layout on class 2.
bool Km3IfLinux::Env4Set(const char* name, const char* value, int env) {
  return EnvNamedSet("Env4Set", {2, 0x023C}, {.p2 = static_cast<uint32_t>(env)}, kSlaveBlock.name, kSlaveBlock.total,
                     name, value, Km3Accept::kAnyReply);
}

bool Km3IfLinux::Env4Get(const char* name, char* value, int env, int delay) {
  if (!name) return false;
  // Without a buffer the exchange still runs; its answer has nowhere to go.
  std::string scratch(kSlaveBlock.total, '\0');
  const bool ok = EnvNamedGet("Env4Get", {2, 0x023B}, {.p2 = static_cast<uint32_t>(env)},
                              {kSlaveBlock.name, kSlaveBlock.total}, name, value ? value : scratch.data(),
                              {.delayMs = delay > 0 ? delay : 0});
  if (ok && !value) {
    m_Channel->SetLastError(2);
    return false;
  }
  return ok;
}

int Km3IfLinux::SetAttachDevEnv(const char* name, char* value, int flag, int) {
  if (name && strnlen(name, kAttached.name) >= static_cast<size_t>(kAttached.name)) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:not support set, name length >= 32", "SetAttachDevEnv");
    return kAttachedFailed;
  }
  int32_t p2 = kAttachedFailed;
  EnvNamedSet("SetAttachDevEnv", {2, 0x02AA}, {.p2 = static_cast<uint32_t>(flag)}, kAttached.name, kAttached.total, name,
              value, Km3Accept::kAnyReply, {.pause = false}, &p2);
  return p2;
}

int Km3IfLinux::GetAttachDevEnv(const char* name, char* value, int flag, int timeoutMs) {
  if (name && strnlen(name, kAttached.name) >= static_cast<size_t>(kAttached.name)) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:not support get, name length >= 32", "GetAttachDevEnv");
    return kAttachedFailed;
  }
  if (!name) return kAttachedFailed;
  // Without a buffer the exchange still runs: the caller reads its outcome from the status.
  std::string scratch(kAttached.total, '\0');
  int32_t p2 = kAttachedFailed;
  const bool ok = EnvNamedGet("GetAttachDevEnv", {2, 0x02A9}, {.p2 = static_cast<uint32_t>(flag)},
                              {kAttached.name, kAttached.total, kShortReply}, name, value ? value : scratch.data(),
                              {.timeoutMs = timeoutMs == -1 ? kEnvGetMs : timeoutMs, .exact = true, .pause = false}, &p2);
  if (ok && !value) m_Channel->SetLastError(2);
  return p2;
}

bool Km3IfLinux::EnvSetMini(const char* name, const char* value, int env) {
  return EnvNamedSet("EnvSetMini", {2, 0x027E}, {.p2 = static_cast<uint32_t>(env)}, kMini.name, kMini.total, name,
                     value, Km3Accept::kP2Zero);
}

bool Km3IfLinux::SlaveEnvSetMini(int slave, const char* name, const char* value, int env) {
  return EnvNamedSet("SlaveEnvSetMini", {8, 0x0809},
                     {.p2 = static_cast<uint32_t>(slave), .p3 = static_cast<uint32_t>(env)}, kMini.name, kMini.total,
                     name, value, Km3Accept::kP2Zero);
}

bool Km3IfLinux::SlaveEnvSet(int slave, const char* name, const char* value, int env) {
  if (!name || !value) {
    NullArguments("SlaveEnvSet", name, value);
    return false;
  }
  return EnvNamedSet("SlaveEnvSet", {2, 0x02CA}, {.p2 = static_cast<uint32_t>(env), .p3 = static_cast<uint32_t>(slave)},
                     kLong.name, kLong.total, name, value, Km3Accept::kP2NonNegative);
}

bool Km3IfLinux::EnvGet(int id, char* buffer, int* length, int, int delay) {
  uint8_t reply[kByIdBytes] = {};
  uint32_t p3 = 0;
  int received = -1;
  if (!Run("EnvGet", Km3Form::kGet, {2, 0x0206}, {.p2 = static_cast<uint32_t>(id), .p3 = kByIdBytes},
           {.into = reply, .size = kByIdBytes, .accept = Km3Accept::kAnyReply, .p3Out = &p3, .received = &received},
           {.delayMs = delay})) {
    return false;
  }
  if (received < 1) {
    m_Channel->SetLastError(2);
    return false;
  }
  int n = std::min(received, static_cast<int>(std::min<uint32_t>(p3, kByIdBytes)));
  if (length && *length > 0) n = std::min(n, *length);
  if (buffer && n > 0) std::memcpy(buffer, reply, static_cast<size_t>(n));
  if (length) *length = n;
  return true;
}

bool Km3IfLinux::EnvSet(int id, const char* data, int length, int) {
  if (!data || length < 0) return false;
  return Run("EnvSet", Km3Form::kSet, {2, 0x0207}, {.p2 = static_cast<uint32_t>(id), .payload = data, .length = length},
             {.accept = Km3Accept::kAnyReply});
}

bool Km3IfLinux::ProxySetConnect(int value, void* record) {
  if (!record) return false;
  return Run("ProxySetConnect", Km3Form::kSet, kProxySet,
             {.p2 = static_cast<uint32_t>(value), .payload = record, .length = kProxyRecord}, {}, {.pause = false});
}

bool Km3IfLinux::ProxyGetConnect(int* value, void* record) {
  if (!value || !record) return false;
  int32_t p2 = 0;
  int received = -1;
  const bool ok = Run("ProxyGetConnect", Km3Form::kGetSized, kProxyGet, {.p2 = static_cast<uint32_t>(*value)},
                      {.into = record, .size = kProxyRecord, .sizeRule = Km3Size::kExact,
                       .accept = Km3Accept::kAnyReply, .p2Out = &p2, .received = &received},
                      {.pause = false});
  if (received >= 0) *value = p2;
  return ok;
}

bool Km3IfLinux::LargeEnvChunked(const char* op, bool* chunked) {
  if (!HaveChannel(op)) return false;
  const auto info = m_Channel->GetHidInfo();
  if (!info) {
    Tracer::Instance().Print(LOG_WARNING, "[%s()]:hid info ptr is nullptr", op);
    return false;
  }
  *chunked = info->ReportLen() == kChunkedReportLen;
  return true;
}

bool Km3IfLinux::EnvGetLarge(const char* name, char* value, int env, int delay) {
  bool chunked = false;
  if (!name || !LargeEnvChunked("EnvGetLarge", &chunked)) return false;
  if (!chunked) {
    return EnvNamedGet("EnvGetLarge", {2, 0x023B}, {.p2 = static_cast<uint32_t>(env)}, {kLarge.name, kLarge.total},
                       name, value, {.delayMs = delay});
  }
  if (!Lock()) return false;
  // One conversation from the start message to the end message.
  std::vector<uint8_t> record(kChunkRecord, 0);
  std::memcpy(record.data() + kChunkNameAt, name, strnlen(name, static_cast<size_t>(kLarge.name - 1)));
  std::string text;
  const auto exchange = [&](uint16_t id) {
    std::vector<uint8_t> reply(kChunkRecord, 0);
    int whole = -1;
    if (!Run("EnvGetLarge", Km3Form::kSet, {2, id},
             {.p2 = static_cast<uint32_t>(env), .payload = record.data(), .length = kChunkRecord},
             {.into = reply.data(), .size = kChunkRecord, .accept = Km3Accept::kAnyReply, .whole = &whole},
             {.delayMs = delay})) {
      return -1;
    }
    if (whole != kChunkRecord) return 0;
    record = std::move(reply);
    return SameName(record.data() + kChunkNameAt, 1024, name) ? 1 : -2;
  };
  const auto chunkText = [&] {
    const char* chunk = reinterpret_cast<const char*>(record.data() + kChunkAt);
    return std::string(chunk, strnlen(chunk, kChunkBytes));
  };
  bool ok = exchange(0x023D) == 1 && value != nullptr;
  if (ok) text = chunkText();
  for (int continuation = 0; ok; ++continuation) {
    if (text.size() > kLargeValueMax || continuation == kMaxContinuations) {
      Tracer::Instance().Print(LOG_WARNING, "[%s()]:value beyond %zu characters or %d continuations refused",
                               "EnvGetLarge", kLargeValueMax, kMaxContinuations);
      ok = false;
      break;
    }
    const int r = exchange(0x023E);
    if (r == 0 || r == -1) break;  // not a whole record (a time-out too): the continuation is over
    if (r < 0) ok = false;
    if (ok) text += chunkText();
  }
  if (ok) {
    ok = exchange(0x023F) == 1 &&
         (static_cast<uint32_t>(record[0]) | static_cast<uint32_t>(record[1]) << 8 |
          static_cast<uint32_t>(record[2]) << 16 | static_cast<uint32_t>(record[3]) << 24) == text.size() &&
         text.size() <= kLargeValueMax;
  }
  if (value) {
    const size_t copied = std::min(text.size(), kLargeValueMax);
    std::memcpy(value, text.data(), copied);
    value[copied] = '\0';
  }
  return Finish(ok);
}

bool Km3IfLinux::EnvSetLarge(const char* name, const char* value, int env) {
  bool chunked = false;
  if (!name || !value || !LargeEnvChunked("EnvSetLarge", &chunked)) return false;
  if (!chunked) {
    return EnvNamedSet("EnvSetLarge", {2, 0x023C}, {.p2 = static_cast<uint32_t>(env)}, kLarge.name, kLarge.total, name,
                       value, Km3Accept::kAnyReply);
  }
  if (!Lock()) return false;
  const size_t total = std::strlen(value);
  std::vector<uint8_t> record(kChunkRecord, 0);
  for (int i = 0; i < 4; ++i) record[static_cast<size_t>(i)] = static_cast<uint8_t>(total >> (8 * i));
  std::memcpy(record.data() + kChunkNameAt, name, strnlen(name, static_cast<size_t>(kLarge.name - 1)));
  const auto send = [&](uint16_t id, size_t from) {
    std::memset(record.data() + kChunkAt, 0, kChunkBytes);
    if (from < total) std::memcpy(record.data() + kChunkAt, value + from, std::min<size_t>(kChunkBytes, total - from));
    return Run("EnvSetLarge", Km3Form::kSet, {2, id},
               {.p2 = static_cast<uint32_t>(env), .payload = record.data(), .length = kChunkRecord},
               {.accept = Km3Accept::kAnyReply});
  };
  bool ok = send(0x0240, 0);
  for (size_t from = kChunkBytes; ok && from < total; from += kChunkBytes) ok = send(0x0241, from);
  if (ok) ok = send(0x0242, total);
  return Finish(ok);
}

}  // namespace NS_USBLINK
