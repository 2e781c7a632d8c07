// Environment values of Km3IfLinux by name: the standard records of 2048
// bytes, a 32-byte name (31 characters) and 2016-byte value, or for longer
// names a 128-byte name and 1920-byte value.
#include <cstring>

#include "km3/km3_if_linux.h"
#include "usblink/tracer.h"

namespace NS_USBLINK {

namespace {

constexpr int kRecord = 2048;
constexpr int kShortName = 32;
constexpr int kLongName = 128;
constexpr int kShortReply = 1056;  // a device's short form of the short-name record
constexpr int kEnvGetMs = 2000;

// The record's name field for `name`, or 0 when the name fits neither.
int NameFieldFor(const char* name) {
  const size_t length = strnlen(name, kLongName);
  if (length < kShortName) return kShortName;
  return length < kLongName ? kLongName : 0;
}

}  // namespace

bool Km3IfLinux::EnvGet(const char* name, char* value, int env, int timeoutMs) {
  if (!name || !value) return false;
  const int nameField = NameFieldFor(name);
  if (nameField == 0) return false;
  const uint16_t id = nameField == kShortName ? 0x0206 : 0x0235;
  std::vector<uint8_t> record(kRecord, 0), reply(kRecord, 0);
  std::memcpy(record.data(), name, std::strlen(name));
  int received = -1;
  if (!Run("EnvGet", Km3Form::kSet, {2, id}, {.p2 = static_cast<uint32_t>(env), .payload = record.data(), .length = kRecord},
           {.into = reply.data(), .size = kRecord, .accept = Km3Accept::kAnyReply, .received = &received},
           {.timeoutMs = timeoutMs, .fallbackMs = kEnvGetMs})) {
    return false;
  }
  const bool sized = nameField == kShortName ? (received == kShortReply || received == kRecord) : received == kRecord;
  const bool sameName = std::strncmp(reinterpret_cast<const char*>(reply.data()), name, static_cast<size_t>(nameField)) == 0;
  if (!sized || !sameName) {
    // The exchange itself succeeded: the record is what failed.
    m_Channel->SetLastError(2);
    USBLINK_LOG(LOG_WARNING, "env record refused, size:%d", received);
    return false;
  }
  // Bounded by the value field, its terminating zero included.
  const size_t field = static_cast<size_t>(received - nameField);
  const char* from = reinterpret_cast<const char*>(reply.data() + nameField);
  const size_t length = strnlen(from, field - 1);
  std::memcpy(value, from, length);
  value[length] = '\0';
  return true;
}

bool Km3IfLinux::EnvSet(const char* name, const char* value, int env) {
  if (!name || !value) return false;
  const int nameField = NameFieldFor(name);
  if (nameField == 0) return false;
  const uint16_t id = nameField == kShortName ? 0x0207 : 0x0236;
  std::vector<uint8_t> record(kRecord, 0);
  std::memcpy(record.data(), name, std::strlen(name));
  const size_t valueField = static_cast<size_t>(kRecord - nameField);
  std::memcpy(record.data() + nameField, value, strnlen(value, valueField - 1));
  int32_t p2 = 0;
  const bool ok = Run("EnvSet", Km3Form::kSet, {2, id},
                      {.p2 = static_cast<uint32_t>(env), .payload = record.data(), .length = kRecord},
                      {.accept = Km3Accept::kAnyReply, .p2Out = &p2});
  // Any reply succeeds; the meaning of p2 here follows the text and is not checked against a device.
  if (ok && p2 < 0) USBLINK_LOG(LOG_WARNING, "env set answered %d", p2);
  return ok;
}

}  // namespace NS_USBLINK
