/*
 * Checks how JSON values are read into C++ targets, how text is parsed and how documents are
 * written back as text. The reading tests preset their targets, so a refused read shows as a false
 * answer with the preset intact, and a LogCapture around the call tells a silent refusal from a
 * logged one. The range test hides each target type behind a std::function, so one loop covers
 * integers, floats, an enum, vectors and a map. The text tests hold Parse to one exception type
 * and a nesting limit, and ToJsonString to compact, sorted output that parses back to the same
 * document.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "beamora/testing/log_capture.h"
#include "marl/base/json/json_helper.h"

namespace json = marl::base::json;
using Json = nlohmann::json;
using beamora::testing::LogCapture;

namespace {

// The presets differ from an empty string and from zero, so a member that was never read cannot
// pass for one that was read.
struct Record {
  std::string name = "preset";
  int count = -1;
};

// nlohmann finds this by argument-dependent lookup, so it must stay in the namespace of Record.
// The answers of GetJsonValue are dropped on purpose of the tests below: an ill-typed member keeps
// its preset and the record as a whole still reads.
void from_json(const Json& j, Record& r) {
  json::GetJsonValue(j, "name", r.name);
  json::GetJsonValue(j, "count", r.count);
}

}  // namespace

TEST(GetJsonValue, AnswersByPresenceNullAndType) {
  const Json doc = Json::parse(R"({"i":7,"f":2.9,"b":true,"s":"text","n":null,"o":{"k":1},"a":[1,2]})");
  struct Case {
    const char* key;
    bool expected;
    // The value expected after the call: the converted number, or still 42 when the read is
    // refused.
    int value;       // int target, preset 42
    bool warns;
  };
  const Case cases[] = {
      {"i", true, 7, false},   // number
      {"f", true, 2, false},   // fraction cut toward zero
      {"b", true, 1, false},   // boolean as 1
      {"missing", false, 42, false},
      {"n", false, 42, false},  // null is silent
      {"s", false, 42, true},   // wrong type warns
      {"o", false, 42, true},
      {"a", false, 42, true},
  };
  for (const auto& c : cases) {
    // A new capture for each row, so the line count below belongs to this key alone.
    LogCapture captured;
    int value = 42;
    EXPECT_EQ(json::GetJsonValue(doc, c.key, value), c.expected) << c.key;
    EXPECT_EQ(value, c.value) << c.key;
    const auto lines = captured.Lines();
    if (c.warns) {
      ASSERT_EQ(lines.size(), 1u) << c.key;
      EXPECT_NE(lines[0].find("[warning] [marl.base.json] GetJsonValue raise exception: what:["), std::string::npos)
          << lines[0];
      // The reason comes from nlohmann's type error, which ends with the type it found, such as
      // "string" for key "s".
      EXPECT_NE(lines[0].find("type must be number, but is "), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find(std::string("], key:[") + c.key + "]"), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty()) << c.key << ": " << (lines.empty() ? "" : lines[0]);
    }
  }
}

namespace {
// The range of an enum is that of its underlying type: 200 is a valid int but lies above the 127
// of int8_t, so the row below that reads it must be refused.
enum class Small : std::int8_t { kZero = 0 };

// Reads member "v" of `text` into a preset T; answers whether it read, and
// whether the target still holds its preset when it did not.
template <typename T>
std::function<bool(const Json&, bool&)> ReadAs(T preset, std::optional<T> expected = std::nullopt) {
  // Both values are captured by copy because the returned function runs long after ReadAs has
  // ended.
  return [preset, expected](const Json& doc, bool& keptPreset) {
    T value = preset;
    const bool ok = json::GetJsonValue(doc, "v", value);
    // Also true when a read succeeds with a value equal to the preset, so the caller looks at it
    // only after a refusal.
    keptPreset = value == preset;
    if (ok && expected) {
      EXPECT_TRUE(value == *expected);
    }
    return ok;
  };
}
}  // namespace

TEST(GetJsonValue, NumbersOutOfTheTargetRangeAreTypeMismatches) {
  struct Case {
    const char* text;
    std::function<bool(const Json&, bool&)> read;
    bool fits;
  };
  // A fraction is cut toward zero before the range counts: -0.5 becomes 0 and fits unsigned, -1.5
  // becomes -1 and does not, and 4294967295.9 still fits uint32_t. One bad element refuses a whole
  // container, so [1,1e30] leaves {7} in place. 3.5e38 is an ordinary double but lies just above
  // the largest float, about 3.4e38.
  const Case cases[] = {
      {R"({"v":1e30})", ReadAs<int>(42), false},
      {R"({"v":-1.5})", ReadAs<unsigned>(42u), false},
      {R"({"v":-1})", ReadAs<unsigned>(42u), false},
      {R"({"v":2147483648})", ReadAs<int>(42), false},
      {R"({"v":-2147483649})", ReadAs<int>(42), false},
      {R"({"v":2147483648.0})", ReadAs<int>(42), false},
      {R"({"v":4294967296})", ReadAs<std::uint32_t>(42u), false},
      {R"({"v":18446744073709551615})", ReadAs<std::int64_t>(42), false},
      {R"({"v":9.3e18})", ReadAs<std::int64_t>(42), false},
      {R"({"v":256})", ReadAs<std::uint8_t>(42), false},
      {R"({"v":1e300})", ReadAs<float>(42.0f), false},
      {R"({"v":200})", ReadAs<Small>(Small::kZero), false},
      {R"({"v":[1,1e30]})", ReadAs<std::vector<int>>({7}), false},
      {R"({"v":{"a":1,"b":-1}})", ReadAs<std::map<std::string, unsigned>>({{"z", 1u}}), false},
      {R"({"v":[[1,2],[3,4294967296]]})", ReadAs<std::vector<std::vector<std::uint32_t>>>({}), false},
      {R"({"v":2147483647})", ReadAs<int>(42, 2147483647), true},
      {R"({"v":-2147483648})", ReadAs<int>(42, -2147483647 - 1), true},
      {R"({"v":-2147483648.9})", ReadAs<int>(42, -2147483647 - 1), true},
      {R"({"v":-0.5})", ReadAs<unsigned>(42u, 0u), true},
      {R"({"v":4294967295.9})", ReadAs<std::uint32_t>(42u, 4294967295u), true},
      {R"({"v":18446744073709551615})", ReadAs<std::uint64_t>(42u, 18446744073709551615u), true},
      {R"({"v":-9223372036854775808})", ReadAs<std::int64_t>(42, INT64_MIN), true},
      {R"({"v":1e300})", ReadAs<double>(42.0, 1e300), true},
      {R"({"v":3.5e38})", ReadAs<float>(42.0f), false},
      {R"({"v":[1,2.5,-3]})", ReadAs<std::vector<int>>({}, std::vector<int>{1, 2, -3}), true},
  };
  for (const auto& c : cases) {
    LogCapture captured;
    bool keptPreset = false;
    const Json doc = json::Parse(c.text);
    EXPECT_EQ(c.read(doc, keptPreset), c.fits) << c.text;
    const auto lines = captured.Lines();
    if (c.fits) {
      EXPECT_TRUE(lines.empty()) << c.text;
    } else {
      EXPECT_TRUE(keptPreset) << c.text;
      ASSERT_EQ(lines.size(), 1u) << c.text;
      EXPECT_NE(lines[0].find("GetJsonValue raise exception: what:["), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find("out of the target's range"), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find("], key:[v]"), std::string::npos) << lines[0];
    }
  }
}

TEST(GetJsonValue, RecordMembersOutOfRangeKeepTheirPresets) {
  Record record;
  // The range error of "count" stays inside from_json, which goes on with the other member, so the
  // record itself reads as true.
  EXPECT_TRUE(json::FromJsonObject(json::Parse(R"({"count":1e30,"name":"n"})"), record));
  EXPECT_EQ(record.count, -1);
  EXPECT_EQ(record.name, "n");
  std::shared_ptr<std::vector<unsigned>> shared;
  // The element -1.5 is cut to -1, which unsigned cannot hold. The pointer must stay null rather
  // than point to a partly filled vector.
  EXPECT_FALSE(json::GetJsonValue(json::Parse(R"({"v":[-1.5]})"), "v", shared));
  EXPECT_FALSE(shared);
}

TEST(GetJsonValue, NonObjectIsSilentFalse) {
  for (const Json& doc : {Json::parse("[1,2]"), Json(5), Json("x"), Json()}) {
    LogCapture captured;
    std::string value = "keep";
    // The key "0" would be a valid index into [1,2], but it must not be taken as one.
    EXPECT_FALSE(json::GetJsonValue(doc, "0", value)) << doc.dump();
    EXPECT_EQ(value, "keep");
    EXPECT_TRUE(captured.Lines().empty());
  }
}

TEST(GetJsonValue, TextTakesOnlyStringsAndFailedContainersStayUntouched) {
  const Json doc = Json::parse(R"({"s":"ok","num":3,"list":[1,"two",3],"map":{"a":"x","b":2}})");
  std::string text = "preset";
  EXPECT_TRUE(json::GetJsonValue(doc, "s", text));
  EXPECT_EQ(text, "ok");
  // A number is not turned into text, and the target keeps the "ok" of the read before.
  EXPECT_FALSE(json::GetJsonValue(doc, "num", text));
  EXPECT_EQ(text, "ok");

  std::vector<int> list{9};
  // The first element converts and the second does not. Keeping {9} shows that the elements are
  // not read straight into the target.
  EXPECT_FALSE(json::GetJsonValue(doc, "list", list));
  EXPECT_EQ(list, std::vector<int>{9});

  std::map<std::string, std::string> map{{"z", "z"}};
  // "a" is a good entry and "b" is not; the one entry left is the "z" from before, with nothing
  // merged in.
  EXPECT_FALSE(json::GetJsonValue(doc, "map", map));
  EXPECT_EQ(map.size(), 1u);
}

TEST(GetJsonValue, RecordsKeepPresetsAndSharedTargetsGetNewObjects) {
  const Json doc = Json::parse(R"({"r":{"count":3,"name":5},"v":[{"name":"a"},{"count":2}]})");
  Record record;
  EXPECT_TRUE(json::GetJsonValue(doc, "r", record));
  EXPECT_EQ(record.count, 3);
  EXPECT_EQ(record.name, "preset");  // ill-typed member left, the others read

  std::shared_ptr<std::vector<Record>> shared;
  // The target starts as a null pointer, so the read has to create the vector itself.
  ASSERT_TRUE(json::GetJsonValue(doc, "v", shared));
  ASSERT_TRUE(shared);
  ASSERT_EQ(shared->size(), 2u);
  EXPECT_EQ((*shared)[0].name, "a");
  EXPECT_EQ((*shared)[1].count, 2);

  std::shared_ptr<std::vector<Record>> untouched;
  EXPECT_FALSE(json::GetJsonValue(doc, "r", untouched));  // an object is no array
  EXPECT_FALSE(untouched);
}

TEST(GetJsonObject, CopiesAnyMemberIncludingNull) {
  const Json doc = Json::parse(R"({"o":{"k":[1]},"n":null,"s":"t"})");
  Json out = "preset";
  EXPECT_TRUE(json::GetJsonObject(doc, "o", out));
  EXPECT_EQ(out, Json::parse(R"({"k":[1]})"));
  // Unlike GetJsonValue, a null member counts as present here: the call answers true and
  // overwrites the target with null.
  EXPECT_TRUE(json::GetJsonObject(doc, "n", out));
  EXPECT_TRUE(out.is_null());
  out = "preset";
  EXPECT_FALSE(json::GetJsonObject(doc, "missing", out));
  EXPECT_EQ(out, "preset");
  EXPECT_FALSE(json::GetJsonObject(Json::array({1}), "o", out));
  EXPECT_EQ(out, "preset");
}

TEST(JsonText, ParseThrowsOnTextThatIsNotJson) {
  EXPECT_EQ(json::Parse(R"( {"a": [1, 2.5, "x"]} )"), Json::parse(R"({"a":[1,2.5,"x"]})"));
  // Null is a valid document, so a null result never signals a failed parse; only the exception
  // does.
  EXPECT_EQ(json::Parse("null"), Json());
  // Every failure is the one documented error, a number beyond a double included.
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "tru", "{} x", "'a'", "1e309", "[-1e309]", "\"\xff\""}) {
    // nlohmann's own parser reports 1e309 as out_of_range, not as parse_error, so the number rows
    // hold only if Parse turns one into the other. The last row is a string with a byte that is
    // not valid UTF-8.
    EXPECT_THROW(json::Parse(bad), nlohmann::json::parse_error) << bad;
  }
}

TEST(JsonText, ParseLimitsNestingAndLogsTheRefusal) {
  // Writes all the openings and then all the closings. An opening of "[" adds one level per step,
  // while the object with an array inside adds two.
  const auto nested = [](std::size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  struct Case {
    std::string text;
    bool accepted;
  };
  // With the limit of 256, 128 object and array pairs are exactly 256 levels and pass, while 129
  // pairs make 258 and are refused. The 8800 brackets are never closed, yet the refusal must be
  // the one for depth, with its single warning.
  const Case cases[] = {
      {nested(json::kMaxParseDepth, "[", "]"), true},
      {nested(json::kMaxParseDepth / 2, "{\"k\":[", "]}"), true},
      {nested(json::kMaxParseDepth + 1, "[", "]"), false},
      {nested(json::kMaxParseDepth / 2 + 1, "{\"k\":[", "]}"), false},
      {std::string(8800, '['), false},  // once overflowed the stack of every walker
      {"[\"" + std::string(1000, '[') + "\\\"{\"]", true},  // brackets inside a string do not nest
  };
  for (const auto& c : cases) {
    LogCapture captured;
    if (c.accepted) {
      const Json doc = json::Parse(c.text);
      // The accepted texts are already compact, so the dump must equal the input. Dumping, copying
      // and comparing each walk the whole nesting, which puts the deepest accepted document
      // through all three.
      EXPECT_EQ(marl::serialize::ToJsonString(doc), c.text);
      Json copy;
      EXPECT_TRUE(json::GetJsonObject(Json{{"d", doc}}, "d", copy));
      EXPECT_EQ(copy, doc);
      EXPECT_TRUE(captured.Lines().empty());
    } else {
      EXPECT_THROW(json::Parse(c.text), nlohmann::json::parse_error) << c.text.substr(0, 40);
      const auto lines = captured.Lines();
      ASSERT_EQ(lines.size(), 1u);
      // The number is written out here while the cases use kMaxParseDepth, so a changed limit has
      // to be changed in this text too.
      EXPECT_NE(lines[0].find("[warning] [marl.base.json] Parse refused a document nested deeper than 256 levels"),
                std::string::npos)
          << lines[0];
    }
  }
}

TEST(JsonText, ToJsonStringIsCompactAndSorted) {
  const Json doc = Json::parse(R"({ "z" : 1, "a" : { "b" : [ true, null ] }, "u" : "é\"" })");
  // Members come out in name order whatever their order in the source, and the letter outside
  // ASCII is written as it is, not as an escape.
  EXPECT_EQ(marl::serialize::ToJsonString(doc), R"({"a":{"b":[true,null]},"u":"é\"","z":1})");
  EXPECT_EQ(marl::serialize::ToJsonString("status", "line \"1\"\n"), R"({"status":"line \"1\"\n"})");
  // Writing, parsing and writing again gives the same text, so the output can be compared as text.
  EXPECT_EQ(marl::serialize::ToJsonString(json::Parse(marl::serialize::ToJsonString(doc))),
            marl::serialize::ToJsonString(doc));
}

TEST(JsonConverters, WholeValueAndSerialization) {
  int number = 5;
  EXPECT_TRUE(json::FromJsonObject(Json(12), number));
  EXPECT_EQ(number, 12);
  // Null and the text "12" are both refused without touching the 12 read before.
  EXPECT_FALSE(json::FromJsonObject(Json(), number));
  EXPECT_FALSE(json::FromJsonObject(Json("12"), number));
  EXPECT_EQ(number, 12);

  Json value;
  json::Serialization<int>::ToJson(3, value);
  EXPECT_EQ(value.dump(), "3");
  EXPECT_EQ(json::ToJsonObject(std::string("x")).dump(), "\"x\"");
  long long big = 0;
  // This is 2^53 + 1, the first whole number a double cannot hold; a detour through double would
  // give 9007199254740992.
  EXPECT_TRUE(json::FromJsonObject(Json::parse(R"({"v":9007199254740993})"), "v", big));
  EXPECT_EQ(big, 9007199254740993LL);
}
