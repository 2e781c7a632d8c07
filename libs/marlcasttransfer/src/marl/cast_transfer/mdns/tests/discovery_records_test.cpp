/*
 * Checks the announcement and discovery layer on in-memory messages, without a network. Small
 * tests pin down the MAC text and the order, merging and cutting of services. The others build a
 * message and in several cases pass it through Encode and Decode before looking at it, so they
 * depend on the codec as well.
 */
#include "marl/cast_transfer/mdns/discovery_records.h"

#include <gtest/gtest.h>

namespace marl::cast_transfer::mdns {
namespace {

TEST(DiscoveryRecordsTest, MacFormatting) {
  struct Case {
    std::vector<int8_t> mac;
    const char* text;
  };
  // Negative values stand for bytes from 0x80 up: -0x44 is 0xBC and -1 is 0xFF. Short addresses
  // are padded at the end, while seven bytes give all zeros.
  const Case cases[] = {
      {{0x00, 0x1A, 0x2B, -0x44, -1, 0x7F}, "001a2bbcff7f"},
      {{0x12, 0x34}, "123400000000"},
      {{}, "000000000000"},
      {{1, 2, 3, 4, 5, 6, 7}, "000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatMac(c.mac), c.text);
}

TEST(DiscoveryRecordsTest, ServicesInNameOrderLaterDuplicateWins) {
  Announcement info;
  info.localMacAddr = {-86, -69, -52, -35, -18, -1};
  info.podSn = "POD123";
  // The repeated name must keep its later port, 1001, and sort after "audio" and "byod" although
  // it was added first.
  info.services = {{"share.ucp.port", 1000}, {"audio.relay.port", 2000}, {"byod.ucp.port", 3000},
                   {"share.ucp.port", 1001}};
  // Starts as true so that the test shows the function clearing it.
  bool dropped = true;
  auto txt = AnnouncementTxt(info, &dropped);
  EXPECT_FALSE(dropped);
  const std::vector<std::string> expected = {"devmac=aabbccddeeff", "pod_sn=POD123", "audio.relay.port=2000",
                                             "byod.ucp.port=3000", "share.ucp.port=1001"};
  EXPECT_EQ(txt, expected);
}

TEST(DiscoveryRecordsTest, SixteenServicesKeepFifteen) {
  Announcement info;
  info.localIp = "192.168.3.4";
  info.instanceName = "pc";
  info.hostName = "pc";
  // The names run from svc100 to svc115. Having equal length, they sort in numeric order, so
  // svc115 is the one cut and svc114 comes last.
  for (int i = 0; i < 16; ++i) info.services.push_back({"svc" + std::to_string(100 + i), i});
  bool dropped = false;
  auto txt = AnnouncementTxt(info, &dropped);
  EXPECT_TRUE(dropped);
  ASSERT_EQ(txt.size(), 2 + kMaxServices);
  EXPECT_EQ(txt.back(), "svc114=14");
  auto m = BuildAnnouncement(info);
  ASSERT_TRUE(m);
  // PTR, SRV, A, "devmac" and "pod_sn" are the five fixed answers; with 15 services that makes 20.
  EXPECT_EQ(m->answers.size(), kFixedAnswers + kMaxServices);
}

TEST(DiscoveryRecordsTest, AnnouncementLayoutRoundTrips) {
  Announcement info;
  info.instanceName = "Desk PC";
  info.hostName = "desk-pc";
  info.localIp = "10.1.2.3";
  info.port = 4321;
  info.localMacAddr = {1, 2, 3, 4, 5, 6};
  info.podSn = "SN9";
  info.services = {{"share.ucp.port", 5000}};
  auto m = BuildAnnouncement(info);
  ASSERT_TRUE(m);
  auto bytes = Encode(*m);
  ASSERT_TRUE(bytes);
  auto back = Decode(bytes->data(), bytes->size());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->IsResponse());
  // Five fixed answers and one service.
  ASSERT_EQ(back->answers.size(), 6u);
  const std::string instance = std::string("Desk PC.") + kComputerServiceType;
  EXPECT_EQ(back->answers[0].type, kTypePtr);
  EXPECT_EQ(back->answers[0].name, kComputerServiceType);
  EXPECT_EQ(back->answers[0].ptr, instance);
  EXPECT_EQ(back->answers[1].type, kTypeSrv);
  EXPECT_EQ(back->answers[1].srv.port, 4321);
  EXPECT_EQ(back->answers[1].srv.target, "desk-pc.local");
  EXPECT_EQ(back->answers[2].type, kTypeA);
  EXPECT_EQ(back->answers[2].a, (std::array<uint8_t, 4>{10, 1, 2, 3}));
  std::vector<std::string> txt;
  for (size_t i = 3; i < 6; ++i) {
    EXPECT_EQ(back->answers[i].type, kTypeTxt);
    EXPECT_EQ(back->answers[i].name, instance);
    ASSERT_EQ(back->answers[i].txt.size(), 1u);
    txt.push_back(back->answers[i].txt[0]);
  }
  EXPECT_EQ(txt, (std::vector<std::string>{"devmac=010203040506", "pod_sn=SN9", "share.ucp.port=5000"}));
}

TEST(DiscoveryRecordsTest, AnnouncementNeedsAnIpv4Address) {
  for (const char* ip : {"", "abc", "1.2.3", "::1", "256.1.1.1"}) {
    Announcement info;
    // Both names are valid, so an empty result can only come from the address.
    info.instanceName = "pc";
    info.hostName = "pc";
    info.localIp = ip;
    EXPECT_FALSE(BuildAnnouncement(info)) << ip;
  }
}

ResourceRecord Txt(const std::string& owner, std::vector<std::string> strings) {
  ResourceRecord r;
  r.name = owner;
  r.type = kTypeTxt;
  r.txt = std::move(strings);
  return r;
}

TEST(DiscoveryRecordsTest, ParsesDevicesFromTxtAndJson) {
  Message m;
  m.flags = kFlagResponse;
  m.answers.push_back(Txt("room1._r._udp.local", {"devname=Room One", "IPV4=192.168.1.10"}));
  // The owner differs from the first one only in case, so both records describe one device: this
  // one adds the missing "devmac", but its "ipv4" loses to the earlier address.
  m.answers.push_back(Txt("ROOM1._r._udp.local", {"devmac=aabbccddeeff", "ipv4=10.0.0.1"}));
  m.answers.push_back(Txt("noip._r._udp.local", {"devname=Lost", "devmac=1"}));
  m.answers.push_back(Txt("badip._r._udp.local", {"devname=Bad", "ipv4=999.1.1.1"}));
  m.additionals.push_back(
      Txt("json._r._udp.local", {R"({"devname":"Json Room","ipv4":"172.16.0.5","devmac":"001122334455"})"}));
  // The closing brace is missing, so the JSON does not parse and this owner ends up without an
  // address.
  m.additionals.push_back(Txt("brokenjson._r._udp.local", {R"({"ipv4":"172.16.0.6")"}));
  ResourceRecord a;
  a.name = "room1.local";
  // Records of other types are passed over and must not create a device.
  a.type = kTypeA;
  m.answers.push_back(a);
  auto bytes = Encode(m);
  ASSERT_TRUE(bytes);
  auto back = Decode(bytes->data(), bytes->size());
  ASSERT_TRUE(back);
  auto devices = ParseDiscoveryResponse(*back);
  // Of five TXT owners only two have a valid address. Answers are read before additionals, which
  // puts the JSON device second.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].devname, "Room One");
  EXPECT_EQ(devices[0].ipv4, "192.168.1.10");
  EXPECT_EQ(devices[0].devmac, "aabbccddeeff");
  EXPECT_EQ(devices[1].devname, "Json Room");
  EXPECT_EQ(devices[1].ipv4, "172.16.0.5");
  EXPECT_EQ(devices[1].devmac, "001122334455");
}

TEST(DiscoveryRecordsTest, DiscoveryQueryAsksForRoomService) {
  auto bytes = Encode(BuildDiscoveryQuery());
  ASSERT_TRUE(bytes);
  auto back = Decode(bytes->data(), bytes->size());
  ASSERT_TRUE(back);
  // The query leaves the flags at 0, so the response bit is clear.
  EXPECT_FALSE(back->IsResponse());
  ASSERT_EQ(back->questions.size(), 1u);
  EXPECT_EQ(back->questions[0].name, kRoomServiceType);
  EXPECT_EQ(back->questions[0].type, kTypePtr);
}

}  // namespace
}  // namespace marl::cast_transfer::mdns
