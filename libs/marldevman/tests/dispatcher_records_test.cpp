// Reading cloud replies and signing push requests, without a network.
#include "marl/dispatcher/dispatcher_records.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>

#include "beamora/testing/log_capture.h"
#include "marl/base/algorithm/nonce.h"
#include "marl/base/net/network_manager.h"
#include "marl/base/secrets/secrets.h"
#include "marl/dispatcher/push_authorization.h"
#include "marl/dispatcher/reply_sink.h"
#include "marl/push_service/push_records.h"

namespace marl::dispatcher::test {
namespace {

using nlohmann::json;

struct EnvelopeCase {
  const char* name;
  const char* body;
  // What the check does: 0 passes, otherwise the code it raises.
  int raises;
  const char* message;  // of an HttpException
  const char* warning;  // a "marl.base.json" text that must be logged, or ""
};

TEST(DispatcherRecords, EnvelopesReadAndCheckAsTheCloudMeansThem) {
  const std::vector<EnvelopeCase> cases = {
      {"empty object", "{}", 902005, "", ""},
      {"ret 0 overrides bizCode", R"({"ret":0,"bizCode":500,"data":{}})", 0, "", ""},
      {"negative ret without bizCode", R"({"ret":-1,"data":{}})", 0, "", ""},
      {"rejected with error object", R"({"ret":-5,"bizCode":900412,"error":{"message":"m","code":1},"data":[1]})",
       900412, "m", ""},
      {"rejected with error text", R"({"ret":-5,"bizCode":900412,"error":"x"})", 900412, "x", ""},
      {"ok with empty data", R"({"bizCode":900200,"ret":1,"data":{}})", 0, "", ""},
      {"ok without data", R"({"bizCode":900200,"ret":1})", 902005, "", ""},
      {"data of the wrong shape", R"({"ret":0,"data":[1,2]})", 902005, "", "type must be object, but is array"},
      {"list of the wrong shape", R"({"ret":0,"data":{"zga":{}}})", 902005, "", "type must be array, but is object"},
      {"not JSON", "<html>", 902005, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    beamora::testing::LogCapture log;
    const auto envelope = ReadReplyEnvelope<ServiceMap>(std::string(c.body));
    std::optional<int> code;
    std::string message;
    std::string data;
    try {
      CheckReplyEnvelope(envelope, true);
      code = 0;
    } catch (const serialize::HttpException& e) {
      code = e.Code();
      message = e.what();
      data = e.Data();
    } catch (const base::exception::MarlException& e) {
      code = e.Code();
      message = e.what();
    }
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, c.raises);
    if (c.raises == 900412) {
      EXPECT_EQ(message, c.message);
      EXPECT_EQ(data, std::string(c.body).find("[1]") != std::string::npos ? "[1]" : "null");
    }
    if (c.raises == 902005) {
      EXPECT_EQ(message, "data is null");
    }
    if (*c.warning != '\0') {
      EXPECT_TRUE(log.WaitFor({"parse json exception: what:[", c.warning}));
    }
  }
}

TEST(DispatcherRecords, ServerEntriesKeepDefaultsForMistypedMembers) {
  beamora::testing::LogCapture log;
  const auto envelope = ReadReplyEnvelope<ServiceMap>(std::string(R"({"ret":0,"data":{"devman":[
      {"serviceName":"devman","host":"h","port":"443","weight":2.9,"ipVersion":"v6",
       "meta":{"external.soft_client_port":8443,"external.soft_client_schema":"https"}}]}})"));
  ASSERT_TRUE(envelope.data);
  const auto& entry = envelope.data->at("devman").at(0);
  EXPECT_EQ(entry.host, "h");
  EXPECT_EQ(entry.port, 0);
  EXPECT_EQ(entry.weight, 2);  // a fraction is cut toward zero
  EXPECT_EQ(entry.ipVersion, "v6");
  EXPECT_TRUE(log.WaitFor({"GetJsonValue raise exception", "key:[port]"}));
  EXPECT_EQ(log.Count("key:[port]"), 1);
  // A numeric port in meta counts as absent.
  EXPECT_EQ(MetaString(entry, "external.soft_client_port"), "");
  EXPECT_EQ(MetaString(entry, "external.soft_client_schema"), "https");
}

TEST(DispatcherRecords, TolerantReadersOnNumbersBooleansAndNull) {
  const json value = json::parse(R"({"f":-2.7,"t":true,"n":null,"s":"7","big":5000000000})");
  int32_t i = 9;
  EXPECT_TRUE(base::json::GetJsonValue(value, "f", i));
  EXPECT_EQ(i, -2);
  EXPECT_TRUE(base::json::GetJsonValue(value, "t", i));
  EXPECT_EQ(i, 1);
  EXPECT_FALSE(base::json::GetJsonValue(value, "n", i));
  EXPECT_EQ(i, 1);
  EXPECT_FALSE(base::json::GetJsonValue(value, "s", i));  // a string never becomes a number
  EXPECT_FALSE(base::json::GetJsonValue(value, "big", i));
  std::string text = "keep";
  EXPECT_FALSE(base::json::GetJsonValue(value, "f", text));
  EXPECT_EQ(text, "keep");
  int64_t wide = 0;
  EXPECT_TRUE(base::json::GetJsonValue(value, "big", wide));
  EXPECT_EQ(wide, 5000000000);
}

TEST(DispatcherRecords, PushRepliesAndSidKeys) {
  const auto sync = ReadReplyEnvelope<push_service::SyncData>(std::string(R"({"ret":0,"data":{
      "3":{"msgType":65536,"items":[{"sender":"s","seqId":4,"content":"c","stime":20},7]},
      "4":5,"5":{"msgType":1,"items":{}}}})"));
  ASSERT_TRUE(sync.data);
  const auto& three = sync.data->at("3");
  EXPECT_EQ(three.msgType, 65536);
  ASSERT_EQ(three.items.size(), 2u);
  EXPECT_EQ(three.items[0].content, "c");
  EXPECT_EQ(three.items[0].stime, 20);
  EXPECT_EQ(three.items[1].seqId, 0);  // an element that is no object keeps the defaults
  EXPECT_EQ(sync.data->at("4").msgType, 0);
  EXPECT_TRUE(sync.data->at("5").items.empty());
  // A count that is not a number leaves the whole data out.
  EXPECT_FALSE(ReadReplyEnvelope<push_service::CountData>(std::string(R"({"ret":0,"data":{"3":"x"}})")).data);

  const std::vector<std::pair<std::string, int32_t>> keys = {
      {"12", 12}, {"12x", 12}, {"x", 0}, {"-3", -3}, {"99999999999", 2147483647}, {"", 0}};
  for (const auto& [key, sid] : keys) EXPECT_EQ(push_service::SidFromKey(key), sid) << key;
}

TEST(PushAuthorization, SignsWhatTheServerChecks) {
  const std::string key = "testkey";
  const std::string suffix = ":00000000";
  const std::regex form(R"re(appid="qds",nonce="(\d+):00000000",sign="([A-Za-z0-9+/]{43}=)")re");
  struct Vector {
    const char* path;
    const char* method;
    const char* sign;
  };
  // Fixed vectors the simulator's own check holds too.
  for (const auto& v : {Vector{"/zpush/api/v1/polling", "POST", "nHvW4UWci4wZbtppWdMTGPcDSVAokHzCiuDNGK0zRuI="},
                        Vector{"/feature", "GET", "zsCmD9HlCPCK8UUCMPfJ3WfJGjYsiRZdZRRZEC5ocRQ="}}) {
    const auto value = BuildPushAuthorization(v.path, v.method, 1766303659123, key, suffix);
    EXPECT_EQ(value, std::string("appid=\"qds\",nonce=\"1766303659123:00000000\",sign=\"") + v.sign + "\"");
  }
  // An empty path leaves out its line (the simulator's signer over "1:00000000\nqds\nPOST\n").
  EXPECT_EQ(BuildPushAuthorization("", "POST", 1, key, suffix),
            "appid=\"qds\",nonce=\"1:00000000\",sign=\"BfSwZxujekC0Pv+ioc8jglGHkA4oE7a8Gelb04ggZxs=\"");
  // No time given: the local wall clock in milliseconds.
  for (int64_t none : {int64_t{0}, int64_t{-5}}) {
    const auto before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::smatch match;
    const auto value = BuildPushAuthorization("/p", "POST", none, key, suffix);
    ASSERT_TRUE(std::regex_match(value, match, form)) << value;
    const auto after =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    EXPECT_GE(std::stoll(match[1]), before);
    EXPECT_LE(std::stoll(match[1]), after);
  }
}

TEST(PushAuthorization, NoSigningWithoutTheDeploymentsValues) {
  beamora::testing::LogCapture log;
  base::secrets::SetSecretsFile("/nonexistent/secrets.json");
  for (int i = 0; i < 2; ++i) {
    try {
      BuildPushAuthorization("/zpush/api/v1/polling", "POST", 1);
      ADD_FAILURE() << "signed without a key";
    } catch (const base::exception::MarlException& e) {
      EXPECT_EQ(e.Code(), 902001);
      EXPECT_STREQ(e.what(), "push sign not configured");
    }
  }
  EXPECT_LE(log.Count("push sign not configured"), 1);
}

TEST(FrameworkHelpers, LocalAddressesLeaveOutLoopback) {
  const auto [v4, v6] = net::NetworkManager::GetLocalIps();
  for (const auto& address : v4) {
    EXPECT_EQ(address.rfind("127.", 0), std::string::npos) << address;
    EXPECT_NE(address.find('.'), std::string::npos) << address;
  }
  for (const auto& address : v6) {
    EXPECT_NE(address, "::1");
    EXPECT_NE(address.find(':'), std::string::npos) << address;
  }
}

TEST(FrameworkHelpers, NoncesAreFreshHex) {
  const auto a = util::GenerateNonce();
  const auto b = util::GenerateNonce();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace marl::dispatcher::test

namespace marl::dispatcher::test {
namespace {

// The sink holds a reply up to the bound; a reply past it is refused, and
// what was held goes with it, so that nothing reads (or keeps) a cut reply.
TEST(BoundedSinkTest, KeepsRepliesUpToTheBoundAndLetsGoOfACutOne) {
  const std::string chunk(16384, 'x');
  struct Case {
    const char* name;
    size_t bytes;
    bool refused;
  };
  const Case cases[] = {
      {"at the bound", kMaxReplyBytes, false},
      {"one chunk past it", kMaxReplyBytes + chunk.size(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = std::make_shared<std::string>();
    auto sink = BoundedSink(body);
    bool refused = false;
    for (size_t sent = 0; sent < c.bytes && !refused; sent += chunk.size()) {
      refused = sink(chunk.data(), static_cast<int>(chunk.size())) != chunk.size();
    }
    EXPECT_EQ(refused, c.refused);
    if (c.refused) {
      EXPECT_TRUE(body->empty());
      EXPECT_EQ(body->capacity(), std::string().capacity()) << "the cut reply's memory is still held";
    } else {
      EXPECT_EQ(body->size(), c.bytes);
    }
  }
}

}  // namespace
}  // namespace marl::dispatcher::test
