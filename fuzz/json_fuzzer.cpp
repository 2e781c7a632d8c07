// JSON helpers: Parse, the tolerant readers over every member, the writers,
// and the round trip of what parsed.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "quiet_logs.h"
#include "marl/base/json/json_helper.h"

namespace {

// Parses the input, reads each member of an object as many types whatever it really holds, then
// reads the whole document as one Record. A reader that throws on a mismatch ends the run, since
// only parse_error and the writer's type_error are caught. What can be written must parse back to
// an equal document.
enum class Kind : std::uint8_t { kA = 1 };

struct Record {
  int number = 0;
  std::string text;
  std::vector<unsigned> list;
};

// The JSON library finds this by argument-dependent lookup, which lets Record be read alone or as
// a vector element.
void from_json(const nlohmann::json& j, Record& r) {
  marl::base::json::GetJsonValue(j, "number", r.number);
  marl::base::json::GetJsonValue(j, "text", r.text);
  marl::base::json::GetJsonValue(j, "list", r.list);
}

// The value is dropped: the read only has to return without throwing.
template <typename T>
void Read(const nlohmann::json& doc, const std::string& key) {
  T value{};
  marl::base::json::GetJsonValue(doc, key, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = marl::base::json;
  beamora::fuzz::QuietLogs();
  const std::string text(reinterpret_cast<const char*>(data), size);
  nlohmann::json doc;
  try {
    doc = json::Parse(text);
  } catch (const nlohmann::json::parse_error&) {
    return 0;  // any other exception escapes and is a finding
  }
  if (doc.is_object()) {
    for (const auto& [key, value] : doc.items()) {
      Read<int>(doc, key);
      Read<unsigned>(doc, key);
      Read<std::uint8_t>(doc, key);
      Read<std::int64_t>(doc, key);
      Read<std::uint64_t>(doc, key);
      Read<float>(doc, key);
      Read<double>(doc, key);
      Read<bool>(doc, key);
      Read<Kind>(doc, key);
      Read<std::string>(doc, key);
      Read<std::vector<int>>(doc, key);
      Read<std::map<std::string, unsigned>>(doc, key);
      Read<Record>(doc, key);
      Read<std::vector<Record>>(doc, key);
      std::shared_ptr<Record> shared;
      json::GetJsonValue(doc, key, shared);
      nlohmann::json member;
      // The key was taken from doc itself, so the lookup must succeed even when the member is null
      // or a scalar.
      BEAMORA_FUZZ_CHECK(json::GetJsonObject(doc, key, member));
    }
  }
  Record whole;
  // Runs for arrays and scalars too, which skip the member loop.
  json::FromJsonObject(doc, whole);
  std::string written;
  try {
    written = marl::serialize::ToJsonString(doc);
  } catch (const nlohmann::json::type_error&) {
    return 0;  // documented: a string that is not UTF-8
  }
  BEAMORA_FUZZ_CHECK(json::Parse(written) == doc);
  return 0;
}
