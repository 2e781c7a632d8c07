#include "event_reports.h"

#include <chrono>
#include <cstring>
#include <map>
#include <string_view>

#include "marl/base/algorithm/string_util.h"

#include "schema/zdata_collector_protocol.pb.h"

namespace marl::common::event_track {

std::string WrapPayload(std::string payload) {
  com::corvane::zdata::collector::protocol::Request request;
  request.add_payloads(std::move(payload));
  return request.SerializeAsString();
}

namespace {

// Protocol buffer field keys (number << 3 | wire type) of BehaviorsEventReport
// and of its map entries.
constexpr char kTimeKey = 0x08;        // 1, varint
constexpr char kUuidKey = 0x12;        // 2, length-delimited
constexpr char kScenesKey = 0x1A;      // 3
constexpr char kKeyIdKey = 0x22;       // 4
constexpr char kAttributeKey = 0x2A;   // 5, one map entry
constexpr char kEntryKeyKey = 0x0A;    // entry field 1
constexpr char kEntryValueKey = 0x12;  // entry field 2

std::size_t VarintSize(uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

char* PutVarint(char* out, uint64_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<char>(value | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<char>(value);
  return out;
}

std::size_t FieldSize(std::size_t length) { return 1 + VarintSize(length) + length; }

char* PutField(char* out, char key, std::string_view text) {
  *out++ = key;
  out = PutVarint(out, text.size());
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// A field's text, repaired into `held` only when it is not valid UTF-8.
std::string_view Valid(const std::string& text, std::string& held) {
  if (base::algorithm::IsValidUtf8(text)) return text;
  held = base::algorithm::ToValidUtf8(text);
  return held;
}

// False, with `out` untouched, when `checked` and an attribute is not valid
// UTF-8 (found while the size is summed, in the same pass).
template <bool checked, class Attributes>
bool Encode(int64_t time, std::string_view uuid, std::string_view scenes, std::string_view keyId,
            const Attributes& attributes, std::string& out) {
  std::size_t size = 0;
  // proto3: fields at their default are left out; map entries carry both.
  if (time != 0) size += 1 + VarintSize(static_cast<uint64_t>(time));
  if (!uuid.empty()) size += FieldSize(uuid.size());
  if (!scenes.empty()) size += FieldSize(scenes.size());
  if (!keyId.empty()) size += FieldSize(keyId.size());
  for (const auto& [key, value] : attributes) {
    if (checked && (!base::algorithm::IsValidUtf8(key) || !base::algorithm::IsValidUtf8(value))) return false;
    size += FieldSize(FieldSize(key.size()) + FieldSize(value.size()));
  }
  out.resize(size);  // a reused string keeps its room
  char* at = out.data();
  if (time != 0) {
    *at++ = kTimeKey;
    at = PutVarint(at, static_cast<uint64_t>(time));
  }
  if (!uuid.empty()) at = PutField(at, kUuidKey, uuid);
  if (!scenes.empty()) at = PutField(at, kScenesKey, scenes);
  if (!keyId.empty()) at = PutField(at, kKeyIdKey, keyId);
  for (const auto& [key, value] : attributes) {
    *at++ = kAttributeKey;
    at = PutVarint(at, FieldSize(key.size()) + FieldSize(value.size()));
    at = PutField(at, kEntryKeyKey, key);
    at = PutField(at, kEntryValueKey, value);
  }
  return true;
}

}  // namespace

void SerializeBehaviorsEvent(int64_t time, const std::string& uuid, const marl::event_track::BuriedPointEvent& event,
                             std::string& out) {
  std::string heldUuid, heldScenes, heldKeyId;
  const std::string_view validUuid = Valid(uuid, heldUuid);
  const std::string_view scenes = Valid(event.scenes, heldScenes);
  const std::string_view keyId = Valid(event.keyId, heldKeyId);
  if (Encode<true>(time, validUuid, scenes, keyId, event.attributes, out)) return;
  std::map<std::string, std::string> repaired;
  for (const auto& [key, value] : event.attributes) {
    repaired[base::algorithm::ToValidUtf8(key)] = base::algorithm::ToValidUtf8(value);
  }
  Encode<false>(time, validUuid, scenes, keyId, repaired, out);
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace marl::common::event_track
