// The remote-control client: wire parsing, deciphering, mapping, tap
// steadying and its capture loop with recording injectors.
#include "marl/touch_control/remote_ctrl_client.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "beamora/testing/command.h"
#include "beamora/testing/wait.h"
#include "marl/base/algorithm/byte_order.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/touch_control/touch_control_api.h"
#include "marl/touch_control/touch_control_types.h"

namespace {

using namespace marl::touch_control;
using Kind = TouchFrameParser::Kind;
using marl::base::algorithm::HexDecode;

std::string Be32(uint32_t v) {
  std::string s;
  marl::base::algorithm::AppendBigEndian32(s, v);
  return s;
}

std::string Frame(uint32_t type, const std::string& payload) {
  return Be32(0) + Be32(type) + Be32(static_cast<uint32_t>(payload.size())) + payload;
}
std::string TouchPayload(uint32_t action, uint32_t id, int32_t x, int32_t y) {
  return Be32(action) + Be32(id) + Be32(static_cast<uint32_t>(x)) + Be32(static_cast<uint32_t>(y));
}
std::string KeyPayload(uint32_t sym, uint32_t code, uint32_t down) { return Be32(sym) + Be32(code) + Be32(down); }
std::string Record(uint32_t id, int32_t x, int32_t y, uint8_t action) {
  return Be32(id) + Be32(static_cast<uint32_t>(x)) + Be32(static_cast<uint32_t>(y)) + std::string(1, char(action));
}

const std::string kKeyHex = "2b7e151628aed2a6abf7158809cf4f3c";
const std::string kIvHex = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

// IV and the openssl command line's AES-OFB ciphertext.
std::string Sealed(const std::string& plain, const std::string& keyHex = kKeyHex, const std::string& cipher = "aes-128-ofb") {
  return HexDecode(kIvHex) + beamora::testing::OpensslEnc(cipher, keyHex, kIvHex, plain, true);
}

std::vector<TouchFrameParser::Item> Drain(TouchFrameParser& parser) {
  std::vector<TouchFrameParser::Item> items;
  for (int i = 0; i < 64; ++i) {
    auto item = parser.Next();
    if (item.kind == Kind::kNone || item.kind == Kind::kOverflow) {
      if (item.kind == Kind::kOverflow) items.push_back(item);
      break;
    }
    items.push_back(item);
  }
  return items;
}

TEST(TouchFrameParser, RecordsAndFramesWholeOrInPieces) {
  const std::string framed = Frame(0, TouchPayload(0x101, 0, 5000, 5000)) + Frame(1, KeyPayload(30, 0, 1)) +
                             Frame(7, TouchPayload(1, 0, 1, 1)) + Frame(0, KeyPayload(1, 2, 3)) +
                             Frame(1, TouchPayload(1, 0, 1, 1)) + Frame(0, TouchPayload(0, 2, 10000, 0));
  const std::string raw = Record(0, 5000, 5000, 1) + Record(3, -1, 10000, 0);
  for (bool pieces : {false, true}) {
    SCOPED_TRACE(pieces ? "1-byte pieces" : "whole");
    TouchFrameParser v2(1), v1(0);
    std::vector<TouchFrameParser::Item> items, records;
    auto feed = [&](TouchFrameParser& p, const std::string& bytes, std::vector<TouchFrameParser::Item>& out) {
      if (!pieces) {
        ASSERT_TRUE(p.Append(bytes.data(), bytes.size()));
        out = Drain(p);
        return;
      }
      for (char c : bytes) {
        ASSERT_TRUE(p.Append(&c, 1));
        for (auto& item : Drain(p)) out.push_back(item);
      }
    };
    feed(v2, framed, items);
    feed(v1, raw, records);
    // touch, key, unknown type, key-typed wrong length, touch-typed wrong length, touch
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].kind, Kind::kTouch);
    EXPECT_EQ(items[0].touch.action, 1);  // the low 8 bits
    EXPECT_EQ(items[0].touch.x, 5000);
    EXPECT_EQ(items[1].kind, Kind::kKey);
    EXPECT_EQ(items[1].key.key_sym, 30u);
    EXPECT_EQ(items[1].key.down, 1u);
    for (int i : {2, 3, 4}) EXPECT_EQ(items[i].kind, Kind::kSkipped) << i;
    EXPECT_EQ(items[5].touch.id, 2u);
    EXPECT_EQ(items[5].touch.x, 10000);
    EXPECT_EQ(v2.Buffered(), 0u);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].touch.id, 3u);
    EXPECT_EQ(records[1].touch.x, -1);
    EXPECT_EQ(records[1].touch.action, 0);
  }
}

TEST(TouchFrameParser, HeaderWithoutPayloadWaitsAndHugeLengthsAreRefused) {
  TouchFrameParser parser(2);
  const std::string empty = Frame(0, "");
  ASSERT_TRUE(parser.Append(empty.data(), empty.size()));
  EXPECT_EQ(parser.Next().kind, Kind::kNone);  // 12 bytes: not examined yet
  EXPECT_EQ(parser.Buffered(), 12u);
  ASSERT_TRUE(parser.Append("x", 1));
  EXPECT_EQ(parser.Next().kind, Kind::kSkipped);  // L = 0 is no message
  EXPECT_EQ(parser.Buffered(), 1u);
  parser.Clear();
  for (uint32_t length : {4097u, 0xFFFFFFF4u, 0xFFFFFFFFu}) {
    const std::string header = Be32(0) + Be32(0) + Be32(length) + "z";
    ASSERT_TRUE(parser.Append(header.data(), header.size()));
    EXPECT_EQ(parser.Next().kind, Kind::kOverflow) << length;
    parser.Clear();
  }
  std::string big(TouchFrameParser::kMaxBuffered, '\0');
  EXPECT_TRUE(parser.Append(big.data(), big.size()));
  EXPECT_FALSE(parser.Append("y", 1));
  EXPECT_EQ(parser.Buffered(), TouchFrameParser::kMaxBuffered);
}

TEST(TouchFrameParser, DeciphersWhatOpensslEnciphers) {
  const std::string key256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
  struct Row {
    std::string cipher, keyHex, bytes;
    Kind kind;
  };
  const Row rows[] = {
      {"aes-128-ofb", kKeyHex, Frame(0, Sealed(TouchPayload(1, 0, 1234, 4321))), Kind::kTouch},
      {"aes-192-ofb", key256.substr(0, 48), Frame(1, Sealed(KeyPayload(13, 0, 1), key256.substr(0, 48), "aes-192-ofb")), Kind::kKey},
      {"aes-256-ofb", key256, Frame(0, Sealed(TouchPayload(1, 0, 1234, 4321), key256, "aes-256-ofb")), Kind::kTouch},
      // plaintexts of the wrong length for their type
      {"aes-128-ofb", kKeyHex, Frame(0, Sealed(KeyPayload(13, 0, 1))), Kind::kSkipped},
      {"aes-128-ofb", kKeyHex, Frame(1, Sealed(TouchPayload(1, 0, 1, 1))), Kind::kSkipped},
      // an IV alone, and clear text where a key is set
      {"aes-128-ofb", kKeyHex, Frame(0, HexDecode(kIvHex)), Kind::kSkipped},
      {"aes-128-ofb", kKeyHex, Frame(1, KeyPayload(13, 0, 1)), Kind::kSkipped},
      // a key text that is no key
      {"aes-128-ofb", "abc", Frame(0, Sealed(TouchPayload(1, 0, 1, 1))), Kind::kSkipped},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cipher + " " + row.keyHex);
    TouchFrameParser parser(2);
    parser.SetKey(row.keyHex);
    ASSERT_TRUE(parser.Append(row.bytes.data(), row.bytes.size()));
    const auto item = parser.Next();
    EXPECT_EQ(item.kind, row.kind);
    if (row.kind == Kind::kTouch) {
      EXPECT_EQ(item.touch.x, 1234);
      EXPECT_EQ(item.touch.y, 4321);
      EXPECT_EQ(item.touch.action, 1);
    }
    if (row.kind == Kind::kKey) {
      EXPECT_EQ(item.key.key_sym, 13u);
    }
    EXPECT_EQ(parser.Buffered(), 0u);
  }
}

TEST(KeyConversion, TableAnchors) {
  const std::pair<uint32_t, uint32_t> rows[] = {
      {30, 0x61},    {44, 0x7A},    {11, 0x30},    {2, 0x31},     {13, 0xFFBD},  {26, 0x7B},   {27, 0x7D},
      {119, 0xFF6B}, {59, 0xFFBE},  {68, 0xFFC7},  {88, 0xFFC9},  {111, 0xFFFF}, {103, 0xFF52}, {57, 0x20},
      {42, 0},       {29, 0},       {56, 0},       {69, 0},       {71, 0},       {0, 0},
  };
  for (const auto& [linuxKey, keysym] : rows) EXPECT_EQ(ConvertLinuxCoreKeyToX11Key(linuxKey), keysym) << linuxKey;
  int count = 0;
  for (uint32_t k = 0; k < 1024; ++k) count += ConvertLinuxCoreKeyToX11Key(k) != 0;
  EXPECT_EQ(count, 78);
}

marl::video::ScreenRect Area(int l, int t, int r, int b) { return {l, t, r, b}; }

TEST(TouchMapping, ScalesAndDropsAsTheFrameShowsTheArea) {
  TouchMapping none(FillBlackEdge);
  EXPECT_EQ(none.Map(5000, 5000), (std::pair<int32_t, int32_t>{960, 540}));  // 1920x1080 before any report
  EXPECT_EQ(none.Map(10001, 0), std::nullopt);
  EXPECT_EQ(none.Map(0, -1), std::nullopt);

  TouchMapping fill(FillBlackEdge);
  fill.SetCodeInfo(1920, 1080);
  ASSERT_TRUE(fill.Update(Area(100, 50, 1380, 1074)));
  EXPECT_EQ(fill.ScaleType(), SCALE_TYPE_FULL_HEIGHT);
  EXPECT_EQ(fill.Dst(), (TouchRect{285, 0, 1350, 1080}));
  EXPECT_EQ(fill.Map(500, 5000), std::nullopt);  // x1 96: the black edge
  EXPECT_EQ(fill.Map(5000, 5000), (std::pair<int32_t, int32_t>{100 + 640, 50 + 512}));
  EXPECT_EQ(fill.Map(6666, 10000), (std::pair<int32_t, int32_t>{1042, 1073}));  // kept inside the area
  // An empty report keeps the mapping.
  EXPECT_FALSE(fill.Update(Area(5, 5, 5, 900)));
  EXPECT_EQ(fill.Src(), (TouchRect{100, 50, 1280, 1024}));

  TouchMapping stretch(StretchFull);
  stretch.SetCodeInfo(1920, 1080);
  ASSERT_TRUE(stretch.Update(Area(0, 0, 1280, 1024)));
  EXPECT_EQ(stretch.ScaleType(), SCALE_TYPE_FULL_WIDTH_HEIGHT);
  EXPECT_EQ(stretch.Map(500, 5000), (std::pair<int32_t, int32_t>{64, 512}));

  TouchMapping wide(FillBlackEdge);
  wide.SetCodeInfo(1280, 1024);
  ASSERT_TRUE(wide.Update(Area(0, 0, 1920, 1080)));
  EXPECT_EQ(wide.ScaleType(), SCALE_TYPE_FULL_WIDTH);
  EXPECT_EQ(wide.Dst(), (TouchRect{0, 152, 1280, 720}));

  TouchMapping same(FillBlackEdge);  // aspect ratios within 0.001
  same.SetCodeInfo(1920, 1080);
  ASSERT_TRUE(same.Update(Area(0, 0, 1921, 1081)));
  EXPECT_EQ(same.ScaleType(), SCALE_TYPE_FULL_WIDTH_HEIGHT);

  TouchMapping unset(FillBlackEdge);  // no code size: 1920x1080
  ASSERT_TRUE(unset.Update(Area(10, 20, 1930, 1100)));
  EXPECT_TRUE(unset.CodeDefaulted());
  EXPECT_EQ(unset.ScaleType(), SCALE_TYPE_NO_CHANGED);
  EXPECT_EQ(unset.Map(0, 0), (std::pair<int32_t, int32_t>{10, 20}));
}

TEST(TapSteadier, WindowsOfTimeAndDistance) {
  struct Row {
    uint64_t releaseAfter;
    int releaseDx;
    uint64_t pressAfter;
    int pressDx;
    bool releaseMoved;
    bool pressMoved;
  };
  const Row rows[] = {
      {150, 19, 400, -19, true, true},  {151, 0, 10, 0, false, false}, {150, 20, 10, 0, false, false},
      {100, -19, 401, 0, true, false},  {100, 0, 100, 20, true, false}, {0, 0, 0, 10, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.releaseAfter << "/" << row.releaseDx << "/" << row.pressAfter << "/"
                                    << row.pressDx);
    TapSteadier s;
    TouchEvent press{0, 500, 500, 1};
    s.Apply(press, 1000);
    EXPECT_EQ(press.x, 500);
    s.Record(press, 1000);
    TouchEvent release{0, 500 + row.releaseDx, 500, 0};
    const uint64_t t = 1000 + row.releaseAfter;
    s.Apply(release, t);
    EXPECT_EQ(release.x == 500, row.releaseMoved || row.releaseDx == 0);
    s.Record(release, t);
    TouchEvent again{0, 500 + row.pressDx, 500, 1};
    s.Apply(again, t + row.pressAfter);
    EXPECT_EQ(again.x == 500, row.pressMoved || row.pressDx == 0);
  }
  // A release of another finger, or one that follows a release, stays where it is.
  TapSteadier s;
  TouchEvent press{0, 100, 100, 1};
  s.Record(press, 10);
  TouchEvent other{1, 105, 100, 0};
  s.Apply(other, 20);
  EXPECT_EQ(other.x, 105);
}

struct Recorded {
  std::mutex mutex;
  std::vector<TouchEvent> touches;
  std::vector<std::tuple<uint32_t, uint32_t, bool>> keys;
  int resets = 0;
};

RemoteCtrlClient::Injectors Recording(Recorded& r) {
  RemoteCtrlClient::Injectors in;
  in.touch = [&r](const TouchEvent& e) {
    std::lock_guard lock(r.mutex);
    r.touches.push_back(e);
  };
  in.resetTouch = [&r] {
    std::lock_guard lock(r.mutex);
    ++r.resets;
  };
  in.key = [&r](uint32_t sym, uint32_t code, bool down) {
    std::lock_guard lock(r.mutex);
    r.keys.emplace_back(sym, code, down);
  };
  return in;
}

TEST(RemoteCtrlClient, CaptureLoopMapsTouchesAndHandsOverKeys) {
  Recorded r;
  {
    RemoteCtrlClient client(2, FillBlackEdge, Recording(r));
    client.updateCodeInfo(1920, 1080);
    client.SetKey(kKeyHex);
    marl::video::VideoScreenInfo info;
    info.appRectInMonitor = Area(0, 0, 1280, 1024);
    client.UpdateScreenInfo(info);
    ASSERT_TRUE(client.StartCaptureThread());
    EXPECT_FALSE(client.StartCaptureThread());
    const std::string bytes = Frame(1, Sealed(KeyPayload(30, 0, 1))) + Frame(1, Sealed(KeyPayload(42, 0, 1))) +
                              Frame(0, Sealed(TouchPayload(1, 0, 5000, 5000))) +
                              Frame(0, Sealed(TouchPayload(1, 0, 500, 5000)));
    for (char c : bytes) client.PushData(&c, 1);
    ASSERT_TRUE(beamora::testing::WaitUntil([&] {
      std::lock_guard lock(r.mutex);
      return r.touches.size() == 1 && r.keys.size() == 1;
    }));
    std::lock_guard lock(r.mutex);
    EXPECT_EQ(r.keys[0], std::make_tuple(0x61u, 0x61u, true));
    EXPECT_EQ(r.touches[0].x, 640);
    EXPECT_EQ(r.touches[0].y, 512);
  }
  // Stopping released the key it held and reset the pointer.
  std::lock_guard lock(r.mutex);
  ASSERT_EQ(r.keys.size(), 2u);
  EXPECT_EQ(r.keys[1], std::make_tuple(0x61u, 0x61u, false));
  EXPECT_GE(r.resets, 1);
  EXPECT_EQ(r.touches.size(), 1u);  // the black-edge touch was dropped
}

TEST(RemoteCtrlClient, RefusedLengthClearsTheBufferAndTellsTheOwner) {
  Recorded r;
  RemoteCtrlClient client(1, FillBlackEdge, Recording(r));
  std::atomic<int> errors{0};
  client.SetOnProtocolError([&] { ++errors; });
  ASSERT_TRUE(client.StartCaptureThread());
  const std::string bad = Be32(0) + Be32(0) + Be32(5000) + std::string(20, 'q');
  client.PushData(bad.data(), bad.size());
  ASSERT_TRUE(beamora::testing::WaitUntil([&] { return errors.load() == 1; }));
  const std::string good = Frame(0, TouchPayload(1, 0, 0, 0));
  client.PushData(good.data(), good.size());
  ASSERT_TRUE(beamora::testing::WaitUntil([&] {
    std::lock_guard lock(r.mutex);
    return r.touches.size() == 1;
  }));
  EXPECT_TRUE(client.StopCaptureThread());
}

TEST(TouchControlRecords, PrintNamesAndBareNumbers) {
  EXPECT_EQ(ToString(PcClientV1), "ProtocolVersion::PcClientV1");
  EXPECT_EQ(ToString(PcClientV3), "ProtocolVersion::PcClientV3");
  EXPECT_EQ(ToString(static_cast<ProtocolVersion>(7)), "ProtocolVersion::7");
  EXPECT_EQ(ToString(StretchFull), "TransformMode::StretchFull");
  EXPECT_EQ(ToString(static_cast<TransformMode>(-2)), "TransformMode::-2");
  const RemoteInputInfoResult none;
  EXPECT_FALSE(none.result);
  EXPECT_TRUE(none.info.remoteIp.empty() && none.info.localPort.empty() && none.info.key.empty());
  EXPECT_EQ(none.info.port + none.info.codeWidth + none.info.codeHeight + none.info.socketType, 0);
  EXPECT_FALSE(none.info.enableTls || none.info.bHardcodedCastType);
}

}  // namespace
