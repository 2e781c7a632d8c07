#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "marl/base/json/json_helper.h"
#include "marl/base/log/log_sink.h"

namespace json = marl::base::json;
using Json = nlohmann::json;

namespace {

struct CapturedLog {
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  CapturedLog() { marl::base::log::AddSink(sink); }
  ~CapturedLog() { marl::base::log::RemoveSink(sink); }
  std::vector<std::string> Lines() const { return sink->last_formatted(); }
};

struct Record {
  std::string name = "preset";
  int count = -1;
};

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
    CapturedLog captured;
    int value = 42;
    EXPECT_EQ(json::GetJsonValue(doc, c.key, value), c.expected) << c.key;
    EXPECT_EQ(value, c.value) << c.key;
    const auto lines = captured.Lines();
    if (c.warns) {
      ASSERT_EQ(lines.size(), 1u) << c.key;
      EXPECT_NE(lines[0].find("[warning] [marl.base.json] GetJsonValue raise exception: what:["), std::string::npos)
          << lines[0];
      EXPECT_NE(lines[0].find("type must be number, but is "), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find(std::string("], key:[") + c.key + "]"), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty()) << c.key << ": " << (lines.empty() ? "" : lines[0]);
    }
  }
}

TEST(GetJsonValue, NonObjectIsSilentFalse) {
  for (const Json& doc : {Json::parse("[1,2]"), Json(5), Json("x"), Json()}) {
    CapturedLog captured;
    std::string value = "keep";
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
  EXPECT_FALSE(json::GetJsonValue(doc, "num", text));
  EXPECT_EQ(text, "ok");

  std::vector<int> list{9};
  EXPECT_FALSE(json::GetJsonValue(doc, "list", list));
  EXPECT_EQ(list, std::vector<int>{9});

  std::map<std::string, std::string> map{{"z", "z"}};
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
  EXPECT_EQ(json::Parse("null"), Json());
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "tru", "{} x", "'a'"}) {
    EXPECT_THROW(json::Parse(bad), std::exception) << bad;
  }
}

TEST(JsonText, ToJsonStringIsCompactAndSorted) {
  const Json doc = Json::parse(R"({ "z" : 1, "a" : { "b" : [ true, null ] }, "u" : "é\"" })");
  EXPECT_EQ(marl::serialize::ToJsonString(doc), R"({"a":{"b":[true,null]},"u":"é\"","z":1})");
  EXPECT_EQ(marl::serialize::ToJsonString("status", "line \"1\"\n"), R"({"status":"line \"1\"\n"})");
  EXPECT_EQ(marl::serialize::ToJsonString(json::Parse(marl::serialize::ToJsonString(doc))),
            marl::serialize::ToJsonString(doc));
}

TEST(JsonConverters, WholeValueAndSerialization) {
  int number = 5;
  EXPECT_TRUE(json::FromJsonObject(Json(12), number));
  EXPECT_EQ(number, 12);
  EXPECT_FALSE(json::FromJsonObject(Json(), number));
  EXPECT_FALSE(json::FromJsonObject(Json("12"), number));
  EXPECT_EQ(number, 12);

  Json value;
  json::Serialization<int>::ToJson(3, value);
  EXPECT_EQ(value.dump(), "3");
  EXPECT_EQ(json::ToJsonObject(std::string("x")).dump(), "\"x\"");
  long long big = 0;
  EXPECT_TRUE(json::FromJsonObject(Json::parse(R"({"v":9007199254740993})"), "v", big));
  EXPECT_EQ(big, 9007199254740993LL);
}
