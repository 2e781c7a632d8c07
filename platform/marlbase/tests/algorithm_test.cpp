/*
 * Checks the base algorithms against fixed tables, exhaustive short inputs and outside judges such
 * as htonl, date(1) and the steady clock. Most groups run an input through the encoder, compare
 * the text, and then decode it back; malformed input must fail without touching the output
 * argument or return an empty string. Random inputs come from fixed seeds, so a failure can be
 * repeated. The tests share no state, though one forks a child and another installs a fake clock
 * for the rest of its scope.
 */
#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "marl/base/algorithm/byte_order.h"
#include "marl/base/algorithm/encoding.h"
#include "marl/base/algorithm/share_code.h"
#include "marl/base/algorithm/standard_time.h"
#include "marl/base/algorithm/string_util.h"
#include "marl/base/algorithm/tick_count.h"
#include "marl/base/algorithm/uuid.h"
#include "marl/base/threading/fake_clock.h"

namespace algorithm = marl::base::algorithm;

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The lengths cover each remainder modulo three: "foob" is one full group plus one byte, so it
  // takes eight characters ending in "==", while "foobar" needs no padding. The last two rows
  // reach the symbols '+' and '/'.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
      {std::string("\xfb\xff", 2), "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(algorithm::Base64Encode(c.bytes), c.text);
    EXPECT_EQ(algorithm::EncodeBase64(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()), c.text);
    // Filled beforehand so that a decoder that appends, or leaves the string alone for empty
    // input, is noticed.
    std::string decoded = "x";
    EXPECT_TRUE(algorithm::Base64Decode(c.text, decoded)) << c.text;
    EXPECT_EQ(decoded, c.bytes);
    EXPECT_EQ(algorithm::Base64Decode(c.text), c.bytes);
  }
}

TEST(Base64, LongInputIsOneLineAndRoundTrips) {
  std::mt19937 rng(7);
  std::string bytes(1000, '\0');
  for (auto& b : bytes) b = static_cast<char>(rng());
  const std::string text = algorithm::Base64Encode(bytes);
  // 1000 bytes are 333 groups of three and one byte over, so 334 groups of four characters: 1336.
  EXPECT_EQ(text.size(), 1336u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(algorithm::Base64Decode(text), bytes);
}

TEST(Base64, RejectsBadInput) {
  // Some entries fail by length alone, such as "Zg". Others have four characters and must fail on
  // misplaced padding ("Zm=v"), on URL-style symbols ("Zm9-") or on bytes outside ASCII.
  for (const char* bad : {"Z", "Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm9v\n", "Zm 9v", "Zm9-", "Zm9_",
                          "Zm=v", "=Zm9", "Zm9v====", "\xc3\xa9\xc3\xa9"}) {
    std::string out = "kept";
    EXPECT_FALSE(algorithm::Base64Decode(bad, out)) << bad;
    // The filling form must report failure before it writes anything; the returning form can only
    // signal it with an empty string.
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(algorithm::Base64Decode(bad), "") << bad;
  }
}

TEST(Hex, EncodesBothCasesAndRejectsBadInput) {
  // The explicit length is needed because the first byte is NUL, where a plain C string would end.
  const std::string bytes("\x00\x1f\xa0\xff", 4);
  EXPECT_EQ(algorithm::HexEncode(bytes), "001fa0ff");
  EXPECT_EQ(algorithm::HexEncode(bytes, true), "001FA0FF");
  EXPECT_EQ(algorithm::HexDecode("001FA0ff"), bytes);
  EXPECT_EQ(algorithm::HexEncode(""), "");
  std::string empty = "x";
  EXPECT_TRUE(algorithm::HexDecode("", empty));
  EXPECT_EQ(empty, "");
  // "0", "abc" and " 00" have an odd length; "0g", "0x00" and "-1" have an even one and must fail
  // on the character itself.
  for (const char* bad : {"0", "abc", "0g", "zz", " 00", "0x00", "-1"}) {
    std::string out = "kept";
    EXPECT_FALSE(algorithm::HexDecode(bad, out)) << bad;
    EXPECT_EQ(out, "kept");
  }
}

TEST(Uuid, IsVersion4LowerCaseAndUnique) {
  std::set<std::string> seen;
  std::string reused = std::string(80, 'x');  // the filling form overwrites whatever it held
  for (int i = 0; i < 2000; ++i) {
    // The filling form thus meets strings of different lengths: 80 characters at i = 1, "short" at
    // i = 3 and a previous id of 36 at i = 5.
    if (i % 4 == 3) reused = "short";
    if (i % 2) algorithm::CreateUuid(reused);
    const std::string id = i % 2 ? reused : algorithm::CreateUuid();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(id[k], '-') << id;
      } else {
        ASSERT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
      }
    }
    // Position 14 holds the version digit. Position 19 carries the variant, whose top two bits are
    // 10, which leaves only the digits 8, 9, a and b.
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
}

// Ids are drawn from a per-thread pool: a forked child must not repeat the
// parent's next ids, nor two threads each other's.
TEST(Uuid, ForkedChildAndOtherThreadsDrawTheirOwnIds) {
  algorithm::CreateUuid();  // the pool is filled before the fork
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child sends its id through the pipe and leaves with _exit, so it runs none of the exit
    // handlers or stream flushes it inherited from the test process.
    const std::string id = algorithm::CreateUuid();
    const ssize_t written = ::write(pipeFds[1], id.data(), id.size());
    ::_exit(written == static_cast<ssize_t>(id.size()) ? 0 : 1);
  }
  ::close(pipeFds[1]);
  // Drawn after the fork: a pool merely copied into the child would hand out this same id on both
  // sides.
  const std::string mine = algorithm::CreateUuid();
  char buffer[36] = {};
  // The parent has closed its own write end, so a child that dies without writing gives end of
  // file here instead of a read that blocks forever.
  ASSERT_EQ(::read(pipeFds[0], buffer, sizeof(buffer)), 36);
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(std::string(buffer, sizeof(buffer)), mine);

  // Sized before the threads start, so each thread writes its own element and nothing reallocates
  // beneath the references they hold.
  std::vector<std::string> others(4);
  {
    std::vector<std::thread> threads;
    for (auto& id : others) threads.emplace_back([&id] { id = algorithm::CreateUuid(); });
    for (auto& thread : threads) thread.join();
  }
  std::set<std::string> seen(others.begin(), others.end());
  seen.insert(mine);
  // Four thread ids and the parent's make five; any repetition shrinks the set.
  EXPECT_EQ(seen.size(), others.size() + 1);
}

TEST(EqualIgnoreCase, FoldsAsciiLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // In the last row '@' and '`', and likewise '[' and '{', differ by 0x20 just as a letter's two
  // cases do, so folding by that bit without a range check would call them equal. The accented
  // pair differs in its second byte and must stay different.
  const Case cases[] = {
      {"", "", true},           {"1.2.3-Beta", "1.2.3-beta", true}, {"ABC", "abc", true},
      {"abc", "abd", false},    {"abc", "ab", false},               {"\xc3\x89", "\xc3\xa9", false},
      {"a@[", "A`{", false},  // neighbours of the letters are not letters
  };
  for (const auto& c : cases) EXPECT_EQ(algorithm::EqualIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(StringSplit, KeepsEmptyPiecesBetweenDelimiters) {
  struct Case {
    const char* text;
    const char* delimiter;
    std::vector<std::string> pieces;
  };
  // Empty text gives no pieces at all, yet ".a." keeps an empty piece on both sides. With ", " the
  // text "a, b,, c" is cut after "a" and after "b,", because the first of the two commas is not
  // followed by a blank. An empty delimiter cuts nothing.
  const Case cases[] = {
      {"10.0.0.1", ".", {"10", "0", "0", "1"}},
      {"a..b", ".", {"a", "", "b"}},
      {".a.", ".", {"", "a", ""}},
      {"fe80::1", ".", {"fe80::1"}},
      {"", ".", {}},
      {"a, b,, c", ", ", {"a", "b,", "c"}},  // a delimiter of several characters
      {"abc", "", {"abc"}},
  };
  for (const auto& c : cases) EXPECT_EQ(algorithm::StringSplit(c.text, c.delimiter), c.pieces) << c.text;
}

TEST(ConvertString, Utf32ToUtf8WithReplacement) {
  struct Case {
    std::wstring in;
    std::string out;
  };
  // The values step through the UTF-8 lengths: 0xE9 takes two bytes, 0x20AC three and 0x1F600
  // four. 0x10FFFF is the last valid code point, and 0x110000 is already replaced. The literal
  // before "b" is split because b would otherwise be read as another hex digit of the escape.
  const Case cases[] = {
      {L"", ""},
      {L"daemon", "daemon"},
      {L"delay=2", "delay=2"},
      {std::wstring{0xE9}, "\xc3\xa9"},
      {std::wstring{0x20AC}, "\xe2\x82\xac"},
      {std::wstring{0x1F600}, "\xf0\x9f\x98\x80"},
      {std::wstring{0x10FFFF}, "\xf4\x8f\xbf\xbf"},
      {std::wstring{L'a', 0xD800, L'b'}, "a\xef\xbf\xbd" "b"},  // lone surrogate
      {std::wstring{static_cast<wchar_t>(0x110000)}, "\xef\xbf\xbd"},
      {std::wstring{static_cast<wchar_t>(-1)}, "\xef\xbf\xbd"},
      {std::wstring{L'x', 0, L'y'}, std::string("x\0y", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(algorithm::ConvertString(c.in), c.out);
}

TEST(ToValidUtf8, IllFormedSubpartsBecomeOneReplacementEach) {
  // The UTF-8 form of U+FFFD, the replacement character.
  const std::string r = "\xef\xbf\xbd";
  // The number of replacements follows the longest valid beginning. "\xe6\x9c" could still become
  // a character, so both bytes share one replacement; in "\xed\xa0\x80" the second byte may not
  // follow the first, so each of the three bytes gets its own.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xe6\x9c\xaa\xf0\x9f\x98\x80\xc3\xa9", "\xe6\x9c\xaa\xf0\x9f\x98\x80\xc3\xa9"},
      {"a\xff\xfe" "b", "a" + r + r + "b"},
      {"\xc0\xaf", r + r},                  // overlong
      {"\xed\xa0\x80", r + r + r},         // a surrogate
      {"\xe6\x9c", r},                      // truncated at the end
      {"\xe6\x9cx", r + "x"},               // truncated before a letter
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80z", r + "z"},
      {std::string("x\0y", 3), std::string("x\0y", 3)},
      // Long ASCII runs with the odd byte at and around word boundaries.
      {"abcdefgh\xff", "abcdefgh" + r},
      {"abcdefg\xffhijklmnopq", "abcdefg" + r + "hijklmnopq"},
      {"abcdefghijklmnopqrstuvw\xe6\x9c\xaaxyz0123456789\x80", "abcdefghijklmnopqrstuvw\xe6\x9c\xaaxyz0123456789" + r},
      {"0123456789abcdefghij\xe6\x9c", "0123456789abcdefghij" + r},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(algorithm::ToValidUtf8(in), out) << in;
    // Text is valid exactly when the repair has nothing to change, so one table serves both
    // functions.
    EXPECT_EQ(algorithm::IsValidUtf8(in), in == out) << in;
  }
}

// IsValidUtf8 has a path of its own: it must agree with the repair above on
// every sequence of up to three bytes and on four-byte leads with their
// boundary continuations, alone, behind an ASCII run and before one.
TEST(IsValidUtf8, AgreesWithTheRepairOnEveryShortSequence) {
  // Seven ASCII bytes in front put the sequence across an eight-byte boundary, and eight behind it
  // leave a full run to follow.
  const std::string contexts[][2] = {{"", ""}, {"abcdefg", ""}, {"", "abcdefgh"}, {"0123456789a", "xyz"}};
  std::size_t disagreements = 0;
  const auto check = [&](const std::string& sequence) {
    for (const auto& [before, after] : contexts) {
      const std::string text = before + sequence + after;
      // Every disagreement is counted, but only the first five are printed, so a broken check does
      // not flood the output from millions of inputs.
      if (algorithm::IsValidUtf8(text) != (algorithm::ToValidUtf8(text) == text) && ++disagreements <= 5) {
        ADD_FAILURE() << "disagree on " << ::testing::PrintToString(text);
      }
    }
  };
  std::string sequence;
  for (int a = 0; a < 256; ++a) {
    sequence.assign(1, static_cast<char>(a));
    check(sequence);
    for (int b = 0; b < 256; ++b) {
      sequence.assign({static_cast<char>(a), static_cast<char>(b)});
      check(sequence);
      if (a < 0xC0) continue;  // after ASCII or a stray continuation the rest is a shorter case
      // The 64 leads from 0xC0 up, with all second and third bytes, make 64 * 65536 = 4194304
      // sequences, each tried in four contexts.
      for (int c = 0; c < 256; ++c) {
        sequence.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        check(sequence);
      }
    }
  }
  // 0x7F, 0x80, 0xBF and 0xC0 lie on either side of the two ends of the continuation range. Trying
  // all values for the last two bytes would multiply the work without new kinds of input.
  const int edges[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xFF};
  for (int a = 0xF0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      for (const int c : edges) {
        for (const int d : edges) {
          sequence.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
          check(sequence);
        }
      }
    }
  }
  EXPECT_EQ(disagreements, 0u);
}

// date(1) reads the same time zone (TZ or /etc/localtime) and judges the conversion.
TEST(StandardTime, MatchesTheLocalTimeThatDateReports) {
  using namespace std::chrono;
  const std::int64_t instants[] = {0, 951782400 /* 2000-02-29 */, 1711846800 /* a spring DST change */,
                                   1729990800 /* an autumn DST change */, 1798370068, 4102444799};
  for (const std::int64_t seconds : instants) {
    // date is given whole seconds only, so the run with 999 ms more shows that the fraction is
    // dropped and not rounded up.
    for (const auto extra : {milliseconds(0), milliseconds(999)}) {
      const system_clock::time_point time{duration_cast<system_clock::duration>(seconds * 1s + extra)};
      const std::string ours = fmt::format("{:%Y%m%d%H%M%S}", algorithm::GetStandardTime(time));
      const std::string command = "date -d @" + std::to_string(seconds) + " +%Y%m%d%H%M%S";
      FILE* pipe = ::popen(command.c_str(), "r");
      ASSERT_NE(pipe, nullptr);
      char line[64] = {};
      const bool read = std::fgets(line, sizeof(line), pipe) != nullptr;
      ASSERT_EQ(::pclose(pipe), 0) << command;
      ASSERT_TRUE(read);
      // fgets keeps the newline that date prints, so it is added to our text too.
      EXPECT_EQ(ours + "\n", line) << seconds;
    }
  }
}

TEST(TickCount, CountsMillisecondsOfTheFrameworkClock) {
  const auto steady = [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  };
  const auto before = steady();
  const auto real = algorithm::GetTickCount();
  // Two steady clock readings in the same unit enclose the value, which therefore needs no
  // tolerance.
  EXPECT_GE(real, before);
  EXPECT_LE(real, steady());
  marl::base::threading::FakeClock clock;
  // Read again after the fake clock is installed: only differences between readings of one clock
  // mean anything.
  const auto first = algorithm::GetTickCount();
  clock.Advance(std::chrono::milliseconds(20));
  EXPECT_EQ(algorithm::GetTickCount() - first, 20u);
  clock.Advance(std::chrono::microseconds(999));
  // 999 microseconds can carry the count over at most one more millisecond boundary, so the
  // difference is 20 or 21 depending on the fraction at the start.
  EXPECT_LE(algorithm::GetTickCount() - first, 21u);
}

namespace {

std::string AddressText(std::uint32_t address) {
  in_addr raw{};
  raw.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &raw, text, sizeof(text));
}

// The three private blocks 10/8, 172.16/12 and 192.168/16. For the second, 0xAC1FFFFF >> 20 is
// 0xAC1 and matches, while 0xAC200000 >> 20 is 0xAC2 and does not.
bool IsPrivate(std::uint32_t a) {
  return (a >> 24) == 10 || (a >> 20) == (0xAC100000u >> 20) || (a >> 16) == 0xC0A8u;
}

bool UsesAlphabet(const std::string& code) {
  return code.find_first_not_of("23456789ABCDEFGHJKLMNPQRSTUVWXYZ") == std::string::npos;
}

}  // namespace

TEST(ShareCode, RoundTripsRandomAndEdgeAddresses) {
  // The first and last address of each private block and their neighbours just outside, where the
  // choice between short and long code changes.
  std::vector<std::uint32_t> addresses = {0x00000000u, 0xFFFFFFFFu, 0x0A000000u, 0x0AFFFFFFu, 0xAC100000u,
                                          0xAC1FFFFFu, 0xAC0FFFFFu, 0xAC200000u, 0xC0A80000u, 0xC0A8FFFFu,
                                          0xC0A70000u, 0x09FFFFFFu, 0x0B000000u, 0x7F000001u};
  std::mt19937 rng(2024);
  for (int i = 0; i < 20000; ++i) addresses.push_back(static_cast<std::uint32_t>(rng()));
  // Private addresses are only about 0.4 percent of all, so the 20000 draws above hit few of them;
  // these add 5000 of each block by fixing its prefix and masking the rest.
  for (int i = 0; i < 5000; ++i) {
    addresses.push_back(0x0A000000u | (rng() & 0x00FFFFFFu));
    addresses.push_back(0xAC100000u | (rng() & 0x000FFFFFu));
    addresses.push_back(0xC0A80000u | (rng() & 0x0000FFFFu));
  }
  for (const auto address : addresses) {
    const std::string ip = AddressText(address);
    const std::string code = algorithm::EncodeShareCode(ip);
    ASSERT_EQ(code.size(), IsPrivate(address) ? 6u : 8u) << ip << " " << code;
    ASSERT_TRUE(UsesAlphabet(code)) << code;
    ASSERT_EQ(algorithm::DecodeShareCode(code), ip) << code;

    // The second argument asks for the eight-symbol form even for a private address, and the
    // decoder must tell the forms apart by itself.
    const std::string longCode = algorithm::EncodeShareCode(ip, true);
    ASSERT_EQ(longCode.size(), 8u);
    ASSERT_EQ(algorithm::DecodeShareCode(longCode), ip) << longCode;
  }
}

TEST(ShareCode, DecodesLowerCaseAndBlanks) {
  const std::string code = algorithm::EncodeShareCode("192.168.1.20");
  ASSERT_EQ(code.size(), 6u);
  std::string lower;
  // tolower is only defined for values of unsigned char and EOF, hence the cast.
  for (char c : code) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string spaced = std::string(" ") + lower.substr(0, 3) + " \t" + lower.substr(3) + "\t ";
  EXPECT_EQ(algorithm::DecodeShareCode(lower), "192.168.1.20");
  EXPECT_EQ(algorithm::DecodeShareCode(spaced), "192.168.1.20");
  const std::string publicCode = algorithm::EncodeShareCode("8.8.4.4");
  EXPECT_EQ(algorithm::DecodeShareCode(publicCode.substr(0, 4) + " " + publicCode.substr(4)), "8.8.4.4");
}

TEST(ShareCode, RejectsGarbage) {
  const std::string shortCode = algorithm::EncodeShareCode("10.20.30.40");
  const std::string longCode = algorithm::EncodeShareCode("203.0.113.7");
  ASSERT_EQ(shortCode.size(), 6u);
  ASSERT_EQ(longCode.size(), 8u);
  // The first rows have wrong lengths, the middle ones a symbol outside the alphabet. The two rows
  // of Z have a valid length and valid symbols, so only their value or check can refuse them.
  const char* const bad[] = {"", "   ", "2", "22222", "2222222", "222222222", "ABCDEFGHJ",
                             "ABCDE0", "ABCDE1", "ABCDEI", "ABCDEO", "ABC-DE", "ABCDÉ2", "ZZZZZZ", "ZZZZZZZZ"};
  for (const char* code : bad) EXPECT_EQ(algorithm::DecodeShareCode(code), "") << code;

  // Every single wrong symbol is caught by the check.
  const std::string alphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
  // Each position is tried with the 31 other symbols: 14 positions in both codes give 434 changed
  // codes.
  for (const std::string& good : {shortCode, longCode}) {
    for (std::size_t pos = 0; pos < good.size(); ++pos) {
      for (char symbol : alphabet) {
        if (symbol == good[pos]) continue;
        std::string changed = good;
        changed[pos] = symbol;
        EXPECT_EQ(algorithm::DecodeShareCode(changed), "") << good << " -> " << changed;
      }
    }
  }

  // A value beyond its form's range does not decode even with a good check:
  // the largest short-form index and the largest long-form number plus one.
  int tooLarge = 0;
  // Read as base-32 digits in alphabet order, "6222222" is 4 * 32^6 = 2^32, one above the last
  // IPv4 address. "ZZZZZ" is 2^25 - 1 = 33554431, beyond the 17891328 private addresses. Trying
  // all 32 final symbols makes sure that the matching check is among them.
  for (const char* code : {"ZZZZZ", "6222222"}) {
    for (char check : alphabet) {
      const std::string candidate = std::string(code) + check;
      if (!algorithm::DecodeShareCode(candidate).empty()) ++tooLarge;
    }
  }
  EXPECT_EQ(tooLarge, 0);
}

TEST(ShareCode, EncodesOnlyDottedIpv4) {
  using namespace std::string_view_literals;
  // The whole text must be the address: nothing after it, a NUL byte included.
  for (std::string_view bad : {""sv, "192.168.1"sv, "192.168.1.256"sv, "192.168.01.1"sv, "::1"sv, "host"sv,
                               "1.2.3.4 "sv, "1.2.3.4.5"sv, "8.8.4.4\0"sv, "10.0.0.1\0x"sv, "\0"sv}) {
    EXPECT_EQ(algorithm::EncodeShareCode(bad), "") << std::string(bad);
  }
}

// htonl/htons are the judge of the byte order.
TEST(ByteOrder, ReadsAndWritesNetworkOrder) {
  const std::uint32_t values[] = {0u, 1u, 0x80u, 0xFFu, 0x1234u, 0x8000u, 0xFFFFu, 0x12345678u, 0x80000000u,
                                  0xFFFFFFFFu};
  for (const auto v : values) {
    // Keeps the low half only: 0x12345678 becomes 0x5678.
    const auto v16 = static_cast<std::uint16_t>(v);
    const std::uint16_t net16 = htons(v16);
    const std::uint32_t net32 = htonl(v);
    std::uint8_t bytes[4];
    algorithm::WriteBigEndian16(bytes, v16);
    EXPECT_EQ(std::memcmp(bytes, &net16, 2), 0) << v;
    EXPECT_EQ(algorithm::ReadBigEndian16(bytes), v16);
    algorithm::WriteBigEndian32(bytes, v);
    EXPECT_EQ(std::memcmp(bytes, &net32, 4), 0) << v;
    EXPECT_EQ(algorithm::ReadBigEndian32(bytes), v);
    // Through char, bytes from 0x80 up may be negative; they must not spread their sign into the
    // higher bytes.
    EXPECT_EQ(algorithm::ReadBigEndian32(reinterpret_cast<const char*>(bytes)), v);

    // One byte is present beforehand to show that appending keeps it: 1 + 2 + 4 = 7 bytes, with
    // the 16-bit value at offset 1 and the 32-bit one at offset 3.
    std::vector<std::uint8_t> vec = {0xAA};
    std::string text = "x";
    algorithm::AppendBigEndian16(vec, v16);
    algorithm::AppendBigEndian32(vec, v);
    algorithm::AppendBigEndian16(text, v16);
    algorithm::AppendBigEndian32(text, v);
    ASSERT_EQ(vec.size(), 7u);
    ASSERT_EQ(text.size(), 7u);
    EXPECT_EQ(std::memcmp(vec.data() + 1, &net16, 2), 0);
    EXPECT_EQ(std::memcmp(vec.data() + 3, &net32, 4), 0);
    EXPECT_EQ(std::memcmp(text.data() + 1, vec.data() + 1, 6), 0);
    EXPECT_EQ(algorithm::ReadBigEndian16(text.data() + 1), v16);
  }
}
