// The shared rules of the connect sessions and the capability report: pure
// functions, as tables.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "marl/cast_connect/core/capability_report.h"
#include "marl/cast_connect/sessions/connect_session.h"

namespace marl::cast_connect {
namespace {

TEST(ConnectSessionRules, ParsePortList) {
  struct Row {
    std::string text;
    std::vector<int> ports;
  } rows[] = {
      {R"({"port":[65301,65306,65307,65308]})", {65301, 65306, 65307, 65308}},
      {R"({"port":[64310,"x",1.5,64313]})", {64310, 64313}},
      {R"([64310])", {}},
      {"not json", {}},
      {R"({"port":64310})", {}},
      {R"({"ports":[1]})", {}},
      {"", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(ConnectSession::ParsePortList(row.text), row.ports) << row.text;
}

TEST(ConnectSessionRules, IsSameIpAddress) {
  struct Row {
    std::string a, b;
    bool same;
  } rows[] = {
      {"10.0.0.1", "10.000.0.01", true},
      {"10.0.0.1", "10.0.0.2", false},
      {"10.0.0.1", "", false},
      {"", "", false},
      // Texts that are not both four dotted parts count as the same address.
      {"fe80::1", "10.0.0.1", true},
      {"10.0.0.1", "fe80::1", true},
      {"10.0.0", "10.0.0.1", true},
      {"1.2.3.4.5", "1.2.3.4", true},
      {"host", "HOST", true},
      // Four parts each: an empty one differs, the rest compare as numbers.
      {"10..0.1", "10.0.0.1", false},
      {"10.0.0.1", "10.0.0.", false},
      {"10.0.0.256", "10.0.0.256", true},
      {"10.0.0.01x", "10.0.0.1", true},
  };
  for (const auto& row : rows) EXPECT_EQ(ConnectSession::IsSameIpAddress(row.a, row.b), row.same) << row.a << " " << row.b;
}

TEST(ConnectSessionRules, FormatHwVersion2) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"270.32.0.1", "270.2.0.1"}, {"1.255.7", "1.15.7"},   {"270.16.3", "270.1.3"},
      {"270..1", "270..1"},        {"1.2", "1.2"},          {"", ""},
      {"1.99999999999999999999.3", "1.99999999999999999999.3"},
      {"1.x.3", "1.x.3"},          {"1. 48.3", "1.3.3"},    {"1.-16.3", "1.15.3"},
  };
  for (const auto& row : rows) EXPECT_EQ(ConnectSession::FormatHwVersion2(row.in), row.out) << row.in;
}

TEST(ConnectSessionRules, IsHardByod) {
  struct Row {
    int type;
    bool podSupport;
    bool hard;
  } rows[] = {
      {0, false, true}, {1, false, true},   {2, true, true},  {2, false, false},
      {-1, true, true}, {-1, false, false}, {3, true, false}, {-2, true, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ConnectSession::IsHardByodRule(row.type, row.podSupport), row.hard) << row.type << " " << row.podSupport;
  }
}

TEST(ConnectSessionRules, NetCardsSortTypedAscendingThenTypeZeroInOrder) {
  std::vector<NetCardInfo> cards;
  for (auto [name, type] : std::vector<std::pair<std::string, int>>{{"c3", 3}, {"z1", 0}, {"c1", 1}, {"z2", 0}, {"c2", 2}}) {
    NetCardInfo card;
    card.name = name;
    card.nicType = type;
    cards.push_back(card);
  }
  std::vector<std::string> order;
  for (const auto& card : ConnectSession::SortNetCards(cards)) order.push_back(card.name);
  EXPECT_EQ(order, (std::vector<std::string>{"c1", "c2", "c3", "z1", "z2"}));
}

TEST(ConnectSessionRules, MacTextIsUpperCaseHexWithoutSeparators) {
  EXPECT_EQ(ConnectSession::MacText({0x02, 0xc0, 0xde, 0x0a, 0xff, 0x01}), "02C0DE0AFF01");
  EXPECT_EQ(ConnectSession::MacText({}), "");
}

TEST(CapabilityReport, KeysInByteOrderCompactUtf8) {
  CapabilityReport report;
  report.capability = {"share", "byod", "audio"};
  report.devname = "Beamora \xe4\xbc\x9a";  // UTF-8 stays unescaped
  report.withHwVersion = true;
  report.hwversion = "270.32.0.1";
  report.hwversion2 = "270.2.0.1";
  report.withMac = true;
  report.mac = "02C0DE0AFF01";
  EXPECT_EQ(BuildCapabilityReport(report),
            "{\"capability\":[\"share\",\"byod\",\"audio\"],\"devname\":\"Beamora \xe4\xbc\x9a\","
            "\"hwversion\":\"270.32.0.1\",\"hwversion2\":\"270.2.0.1\",\"mac\":\"02C0DE0AFF01\"}");

  CapabilityReport reconnect;
  reconnect.capability = {"share", "byod", "audio"};
  reconnect.devname = "Beamora";
  EXPECT_EQ(BuildCapabilityReport(reconnect), R"({"capability":["share","byod","audio"],"devname":"Beamora"})");
}

TEST(CapabilityReport, InvalidUtf8IsReplacedNotThrown) {
  CapabilityReport report;
  report.capability = {"share"};
  report.devname = "bad\xff\xfename";
  std::string body;
  ASSERT_NO_THROW(body = BuildCapabilityReport(report));
  auto parsed = nlohmann::json::parse(body);
  EXPECT_EQ(parsed["devname"].get<std::string>(), "bad\xef\xbf\xbd\xef\xbf\xbdname");
}

}  // namespace
}  // namespace marl::cast_connect
