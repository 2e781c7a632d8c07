/*
 * Checks the text handling of UCP authentication: building the report, choosing the local address
 * and MAC, parsing a peer's event and blanking secrets before text is shown. The functions are
 * called directly with literal input, so no room or network is needed. The report and redaction
 * tests walk tables of cases and name the current case with SCOPED_TRACE, so a failure shows which
 * row broke.
 */
#include "marl/cast_transfer/ucp/ucp_auth.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace marl::cast_transfer::ucp {
namespace {

using Keys = std::map<std::string, std::string>;

struct ReportCase {
  const char* name;
  NetInfo info;
  std::string token;
  Keys expected;  // keys that are not empty; every other key must be ""
};

// Gives each field its own value, so a report that puts one under the wrong key fails. pinCode and
// localMac keep their defaults; the cases that need them set them afterwards.
NetInfo Info(int authType, int pcClientAuthType) {
  NetInfo info;
  info.ip = "10.1.2.3";
  info.authType = authType;
  info.pcClientAuthType = pcClientAuthType;
  info.shareKey = "SK";
  info.devMac = "DM";
  info.ultrasoundKey = "UK";
  info.sn = "SN1";
  return info;
}

TEST(UcpAuthReport, KeysFollowTheAuthenticationSettings) {
  const LocalIdentity identity{"pc-name", "192.168.0.9", "A0B1C2D3E4F5"};
  // Expected in each case: hostip comes from NetInfo::ip, while name, ip and mac come from the
  // local identity.
  const Keys common{{"name", "pc-name"}, {"ip", "192.168.0.9"}, {"mac", "A0B1C2D3E4F5"},
                    {"role", "pc"},      {"hostip", "10.1.2.3"}};
  // Extra keys overwrite the common ones, which the last case uses to replace the identity's mac
  // with NetInfo::localMac.
  auto with = [&](Keys extra) {
    Keys keys = common;
    for (auto& [k, v] : extra) keys[k] = v;
    return keys;
  };
  NetInfo pinned = Info(1, 1);
  pinned.pinCode = "1234";
  NetInfo ownMac = Info(0, 1);
  ownMac.localMac = "112233445566";
  // With authType 1 the second number picks the authType text and which field becomes authValue;
  // for 9 both stay empty. authType 2 gives a device report with only the sn, even when a token is
  // passed. With authType 1 a token replaces the whole pcclient part, so sharekey and devmac must
  // then be empty as well.
  const std::vector<ReportCase> cases{
      {"discovery", Info(1, 1), "",
       with({{"type", "pcclient"}, {"sharekey", "SK"}, {"devmac", "DM"}, {"authType", "discovery"}, {"authValue", "DM"}})},
      {"sharekey", Info(1, 2), "",
       with({{"type", "pcclient"}, {"sharekey", "SK"}, {"devmac", "DM"}, {"authType", "sharekey"}, {"authValue", "SK"}})},
      {"ultrasound", Info(1, 3), "",
       with({{"type", "pcclient"}, {"sharekey", "SK"}, {"devmac", "DM"}, {"authType", "ultrasound"}, {"authValue", "UK"}})},
      {"bluetooth", Info(1, 4), "",
       with({{"type", "pcclient"}, {"sharekey", "SK"}, {"devmac", "DM"}, {"authType", "bluetooth"}, {"authValue", "DM"}})},
      {"unknown pc kind", Info(1, 9), "", with({{"type", "pcclient"}, {"sharekey", "SK"}, {"devmac", "DM"}})},
      {"device", Info(2, 1), "", with({{"type", "device"}, {"sn", "SN1"}})},
      {"device ignores token", Info(2, 1), "T", with({{"type", "device"}, {"sn", "SN1"}})},
      {"stored token", Info(1, 2), "T", with({{"type", "token"}, {"token", "T"}})},
      {"pin", pinned, "",
       with({{"type", "pcclient"}, {"sharekey", "SK"}, {"devmac", "DM"}, {"authType", "discovery"}, {"authValue", "DM"},
             {"pincode", "1234"}})},
      {"own mac, no kind", ownMac, "", with({{"mac", "112233445566"}})},
  };
  const std::vector<std::string> allKeys{"name", "ip", "mac", "role", "type", "token", "sn",
                                         "sharekey", "pincode", "devmac", "hostip", "authType", "authValue"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = BuildAuthReport(c.info, identity, c.token);
    // This works as a check for compact output because no value in the cases contains a space.
    EXPECT_EQ(body.find(' '), std::string::npos);  // compact
    auto json = nlohmann::json::parse(body);
    // Equal size plus the presence of each listed key means the report has exactly these keys. The
    // ASSERT on contains also has to come before json[key], which would insert a null for a
    // missing key.
    ASSERT_EQ(json.size(), allKeys.size());
    for (const auto& key : allKeys) {
      ASSERT_TRUE(json.contains(key)) << key;
      ASSERT_TRUE(json[key].is_string()) << key;
      auto it = c.expected.find(key);
      EXPECT_EQ(json[key].get<std::string>(), it == c.expected.end() ? "" : it->second) << key;
    }
  }
}

TEST(UcpAuthReport, LocalIdentityPrefersRealCardsWithAddressAndMac) {
  using marl::base::net::NetCardInfo;
  std::vector<NetCardInfo> cards{
      {"docker0", {"172.17.0.1"}, {}, {0x02, 0x42, 0, 0, 0, 1}, marl::base::net::kNicVirtual},
      {"eth0", {}, {}, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}, marl::base::net::kNicEthernet},
      {"lo", {"127.0.0.1"}, {}, {}, marl::base::net::kNicOther},
      {"wlan0", {"192.168.1.7", "192.168.1.8"}, {}, {0xaa, 0xbb, 0xcc, 0x0d, 0x0e, 0x0f}, marl::base::net::kNicWireless},
  };
  // docker0 is virtual, eth0 has no address and lo has no MAC, so wlan0 is chosen although it
  // comes last. Its first address is used, and the MAC is written in upper case with two digits
  // per byte, 0x0d as "0D".
  auto identity = SelectLocalIdentity(cards);
  EXPECT_EQ(identity.ip, "192.168.1.7");
  EXPECT_EQ(identity.mac, "AABBCC0D0E0F");
  EXPECT_TRUE(SelectLocalIdentity({cards[2]}).ip.empty());
}

TEST(UcpPeerEvent, ParsesEventCodeAndToken) {
  auto event = ParsePeerEvent(R"({"event":"auth","code":-4,"token":"abc"})");
  EXPECT_TRUE(event.valid);
  EXPECT_EQ(event.event, "auth");
  EXPECT_EQ(event.code, -4);
  EXPECT_EQ(event.token, "abc");
  // An event name is what makes an event valid: JSON without one is refused just like text that is
  // not JSON, while a missing code reads as 0.
  EXPECT_FALSE(ParsePeerEvent("not json").valid);
  EXPECT_FALSE(ParsePeerEvent(R"({"code":1})").valid);
  EXPECT_EQ(ParsePeerEvent(R"({"event":"waiting"})").code, 0);
}

TEST(UcpRedaction, SecretValuesAreRemoved) {
  // Keys match whatever their case and only as a whole, so "PinCode" is blanked while "monkey" and
  // "pin" are kept. A secret number turns into an empty string. Text such as token=abc inside a
  // JSON string value stays, but is blanked when the body is not JSON. Blanking an object value
  // goes through the JSON form, which sorts the keys, so "key" comes before "name" there.
  const std::vector<std::pair<std::string, std::string>> cases{
      // JSON keeps its text as sent: key order and spacing.
      {R"({"token":"t1","name":"x"})", R"({"token":"","name":"x"})"},
      {R"({"a":{"PinCode":"1234","list":[{"sharekey":"s"}]},"key":7})", R"({"a":{"PinCode":"","list":[{"sharekey":""}]},"key":""})"},
      {R"({"enc_key":"k","password":"p","authValue":"v"})", R"({"enc_key":"","password":"","authValue":""})"},
      {R"({ "uuid": "u", "code": 0,"video" : {"port":5000}})", R"({ "uuid": "u", "code": 0,"video" : {"port":5000}})"},
      {R"({"z":1, "token": 42, "a":[1, 2]})", R"({"z":1, "token": "", "a":[1, 2]})"},
      // a secret the text scan cannot blank in place: the JSON redaction's form
      {R"({"name":"x","key":{"k2":"v"}})", R"({"key":"","name":"x"})"},
      {R"({"note":"token=abc","b":1})", R"({"note":"token=abc","b":1})"},
      {"token=abc&user=me", R"(token=""&user=me)"},
      {R"(broken {"password":"p" )", R"(broken {"password":"" )"},
      {R"(x "Token" : "a\"b" , "pin":1 trailing)", R"(x "Token" : "" , "pin":1 trailing)"},
      {"monkey=1 enc_key=abc;key = z", R"(monkey=1 enc_key="";key = "")"},
      {"plain text", "plain text"},
      // nested past the parser's limit: redacted as text, without walking it
      {std::string(8800, '[') + R"({"password":"p"})" + std::string(8800, ']'),
       std::string(8800, '[') + R"({"password":""})" + std::string(8800, ']')},
  };
  for (const auto& [body, expected] : cases) {
    // Shortened because the nested case is more than 17,000 characters long.
    SCOPED_TRACE(body.substr(0, 60));
    EXPECT_EQ(RedactSecrets(body), expected);
  }
}

}  // namespace
}  // namespace marl::cast_transfer::ucp
