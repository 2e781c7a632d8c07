/*
 * Checks how SRTP suites and key lengths are judged, and what a stream description's check writes
 * to the log. CheckChannelKeys gives a verdict on one direction; StreamKeyCheck takes a whole
 * description and remembers which clear directions it has warned about. Log lines are gathered in
 * a global through the engine's log callback.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream_keys.h"
#include "zrtc/global.h"

namespace zrtc {
namespace {

// The callback is a plain function without a context argument, hence a global; the test clears it
// before it registers Collect.
std::vector<std::string> g_lines;
void Collect(int32_t, const char* text, int32_t length) { g_lines.emplace_back(text, length); }

// The repeated byte is easy to search for in the log, whether raw, in hex or in Base64.
std::vector<uint8_t> Key(size_t n) { return std::vector<uint8_t>(n, 0x5A); }

TEST(StreamKeysTest, SuitesAndLengthsDecide) {
  struct Case {
    const char* name;
    ChannelKeys keys;
    KeyVerdict verdict;
  };
  // RTP and RTCP may use different suites, but both must be protected or both clear, and each key
  // must have exactly its suite's length.
  const Case cases[] = {
      {"both clear", {0, {}, 0, {}}, KeyVerdict::kClear},
      {"128-bit 80", {3, Key(30), 3, Key(30)}, KeyVerdict::kProtected},
      {"128-bit 32", {4, Key(30), 4, Key(30)}, KeyVerdict::kProtected},
      {"256-bit 80", {5, Key(46), 5, Key(46)}, KeyVerdict::kProtected},
      {"256-bit 32 and 128-bit 80", {6, Key(46), 3, Key(30)}, KeyVerdict::kProtected},
      {"128-bit key too long", {3, Key(46), 3, Key(30)}, KeyVerdict::kRejected},
      {"128-bit key too short", {3, Key(30), 3, Key(29)}, KeyVerdict::kRejected},
      {"256-bit key of 128 length", {5, Key(30), 5, Key(30)}, KeyVerdict::kRejected},
      {"suite 0 with bytes", {0, Key(30), 0, {}}, KeyVerdict::kRejected},
      {"suite without bytes", {3, {}, 3, {}}, KeyVerdict::kRejected},
      {"RTP clear, RTCP protected", {0, {}, 3, Key(30)}, KeyVerdict::kRejected},
      {"RTP protected, RTCP clear", {3, Key(30), 0, {}}, KeyVerdict::kRejected},
      {"unknown suite", {7, Key(30), 7, Key(30)}, KeyVerdict::kRejected},
      {"negative suite", {-1, {}, -1, {}}, KeyVerdict::kRejected},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckChannelKeys(c.keys), c.verdict) << c.name;
}

TEST(StreamKeysTest, ClearDirectionsAreWarnedOnceAndNoKeyIsLogged) {
  g_lines.clear();
  Global::SetLogCallback(&Collect);
  StreamKeyCheck check;
  StreamDesc desc;
  desc.sendKeys = {3, Key(30), 3, Key(30)};
  EXPECT_EQ(check.Accept(desc), 0);  // send protected, receive clear
  EXPECT_EQ(check.Accept(desc), 0);
  // One byte short in the receive direction refuses the whole description, though the send keys
  // are still good.
  desc.recvKeys = {3, Key(29), 3, Key(30)};
  EXPECT_NE(check.Accept(desc), 0);
  // Both directions are now clear, yet one new line is expected: receive was warned about by the
  // first Accept.
  desc.sendKeys = {};
  desc.recvKeys = {};
  EXPECT_EQ(check.Accept(desc), 0);
  Global::SetLogCallback(nullptr);
  EXPECT_EQ(g_lines, (std::vector<std::string>{"RTP channel receive is not encrypted",
                                               "stream description refused: malformed SRTP keys",
                                               "RTP channel send is not encrypted"}));
  for (const auto& line : g_lines) {
    EXPECT_EQ(line.find('\x5A'), std::string::npos) << line;
    EXPECT_EQ(line.find("5a"), std::string::npos) << line;
    EXPECT_EQ(line.find("Wl"), std::string::npos) << line;  // Base64 of the key bytes
  }
}

}  // namespace
}  // namespace zrtc
