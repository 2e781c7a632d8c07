// The request body text written straight from the arguments against the dump
// of the document Body builds from the same arguments: the same bytes, the
// same exceptions, and nlohmann's parser reads the text back as that document.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "marl/app_communication/ipc_client.h"
#include "marl/base/json/json_helper.h"

namespace {

namespace ipc = marl::app_communication::ipc;

enum class Small : std::int8_t { kLow = -128, kHigh = 127 };
enum class Wide : std::int64_t { kBig = 0x123456789LL };  // travels as its int
enum Plain { kPlainA = -1, kPlainB = 2147483647 };

// A record without a text writer of its own: written through its document.
struct Record {
  std::string name;
  double ratio = 0;
  std::vector<int> ids;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Record, name, ratio, ids)

// A record whose document cannot be built.
struct Broken {};
void to_json(nlohmann::json&, const Broken&) { throw std::runtime_error("no document"); }

struct Outcome {
  std::string text;
  std::optional<std::string> error;
};

template <typename Make>
Outcome Run(Make&& make) {
  Outcome outcome;
  try {
    outcome.text = make();
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  return outcome;
}

// The direct text and the document's dump agree byte for byte (or throw the
// same); the parser reads the direct text as the document (`parse` false for
// values the text cannot hold, such as NaN written as null).
template <typename... T>
void ExpectSameBody(bool parse, const ipc::Arg<T>&... args) {
  const Outcome document = Run([&] { return marl::serialize::ToJsonString(ipc::Body(args...)); });
  const Outcome direct = Run([&] { return ipc::BodyText(args...); });
  EXPECT_EQ(direct.error, document.error);
  EXPECT_EQ(direct.text, document.text);
  if (parse && !direct.error) {
    EXPECT_EQ(nlohmann::json::parse(direct.text), ipc::Body(args...));
  }
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xF];
  }
  return hex;
}

std::string AllAsciiBytes() {
  std::string text;
  for (int c = 1; c < 0x80; ++c) text += static_cast<char>(c);
  return std::string(1, '\0') + text;
}

std::vector<std::uint8_t> AllByteValues() {
  std::vector<std::uint8_t> bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  return bytes;
}

TEST(IpcBodyText, MatchesTheDocumentsDumpForEveryKindOfArgument) {
  const auto bytes = AllByteValues();
  const std::vector<std::uint8_t> longBytes(70000, 0xAB);
  const std::string longText(1 << 20, 'x');
  const std::string ascii = AllAsciiBytes();
  const std::string utf8 = "\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF "
                           "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF \xC3\xA9t\xC3\xA9";
  const std::map<std::string, std::string> params{{"b", "2"}, {"a\n", "\xE2\x82\xAC"}, {"", ""}};
  const std::vector<std::string> texts{"", "\"", "\\", "\x7F", "\xF0\x9F\x98\x80"};
  const std::vector<char> chars{static_cast<char>(-128), 0, 'a', 127};
  const std::vector<bool> flags{true, false, true};
  const std::vector<std::int64_t> wide{std::numeric_limits<std::int64_t>::min(), -1, 0,
                                       std::numeric_limits<std::int64_t>::max()};
  const std::vector<std::uint64_t> unsignedWide{0, std::numeric_limits<std::uint64_t>::max()};
  const std::vector<std::vector<int>> nested{{}, {1}, {-2, 3}};
  const std::vector<Small> enums{Small::kLow, Small::kHigh};
  const std::vector<double> reals{0.1, -0.0, 1e300, 5e-324, 3.0};
  const Record record{"r\xC3\xA9", 0.5, {1, 2}};
  const std::vector<Record> records{record, {}};

  const std::vector<std::function<void()>> rows{
      [] { ExpectSameBody(true); },
      [] { ExpectSameBody(true, ipc::Named("empty", std::string())); },
      [] { ExpectSameBody(true, ipc::Named("none", std::vector<std::uint8_t>())); },
      [] { ExpectSameBody(true, ipc::Named("none", std::vector<std::string>())); },
      [] { ExpectSameBody(true, ipc::Named("none", std::map<std::string, std::string>())); },
      [&] { ExpectSameBody(true, ipc::Named("data", bytes)); },
      [&] { ExpectSameBody(true, ipc::Named("data", longBytes), ipc::Named("text", longText)); },
      [&] { ExpectSameBody(true, ipc::Named("ascii", ascii), ipc::Named("utf8", utf8)); },
      [&] { ExpectSameBody(true, ipc::Named("texts", texts), ipc::Named("params", params)); },
      [&] { ExpectSameBody(true, ipc::Named("chars", chars), ipc::Named("flags", flags), ipc::Named("wide", wide),
                           ipc::Named("unsigned", unsignedWide), ipc::Named("nested", nested)); },
      [] {
        ExpectSameBody(true, ipc::Named("i8", std::numeric_limits<std::int8_t>::min()),
                       ipc::Named("u8", std::numeric_limits<std::uint8_t>::max()),
                       ipc::Named("i16", std::numeric_limits<std::int16_t>::min()),
                       ipc::Named("u16", std::numeric_limits<std::uint16_t>::max()),
                       ipc::Named("i32", std::numeric_limits<std::int32_t>::min()),
                       ipc::Named("u32", std::numeric_limits<std::uint32_t>::max()),
                       ipc::Named("i64", std::numeric_limits<std::int64_t>::min()),
                       ipc::Named("u64", std::numeric_limits<std::uint64_t>::max()), ipc::Named("zero", 0),
                       ipc::Named("yes", true), ipc::Named("no", false), ipc::Named("letter", 'z'));
      },
      [&] {
        ExpectSameBody(true, ipc::Named("small", Small::kLow), ipc::Named("wide", Wide::kBig),
                       ipc::Named("plain", kPlainA), ipc::Named("max", kPlainB), ipc::Named("enums", enums));
      },
      // Members in byte order of their names, of one name only the last.
      [] {
        ExpectSameBody(true, ipc::Named("b", 1), ipc::Named("B", 2), ipc::Named("ab", 3), ipc::Named("a", 4),
                       ipc::Named("\xC3\xA9", 5), ipc::Named("_", 6), ipc::Named("a", 7), ipc::Named("", 8));
      },
      [] { ExpectSameBody(true, ipc::Named("x", 1), ipc::Named("x", std::string("last"))); },
      [] { ExpectSameBody(true, ipc::Named("quote\"back\\slash\ttab\x01", 1)); },
      [] { ExpectSameBody(true, ipc::Named(std::string(100, 'k').c_str(), 1)); },
      // Values without a text writer go through their document.
      [&] { ExpectSameBody(true, ipc::Named("record", record), ipc::Named("records", records)); },
      [&] { ExpectSameBody(true, ipc::Named("reals", reals), ipc::Named("real", 2.5)); },
      [] {
        ExpectSameBody(false, ipc::Named("nan", std::nan("")),
                       ipc::Named("inf", std::numeric_limits<double>::infinity()));
      },
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    rows[i]();
  }
}

TEST(IpcBodyText, RefusesWhatTheDocumentRefusesWithTheSameError) {
  // Each is invalid UTF-8 somewhere; the error names the byte and its index.
  const std::vector<std::string> invalid{
      "\x80",          "ok\xBF",           "\xC0\xAF",         "\xC1\xBF",     "\xC2",
      "\xC2\x41",      "\xE0\x80\x80",     "\xE0\x9F\xBF",     "\xED\xA0\x80", "\xED\xBF\xBF",
      "\xEF\xBF",      "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80", "\xFF",          "a\xF0\x9F\x98",    "\xE2\x82\xAC\xE2\x82",
  };
  for (const auto& text : invalid) {
    SCOPED_TRACE(Hex(text));
    ExpectSameBody(true, ipc::Named("text", text));
    ExpectSameBody(true, ipc::Named("list", std::vector<std::string>{"fine", text}));
    ExpectSameBody(true, ipc::Named(text.c_str(), 1));
    // Both sides refuse it, not merely agree.
    EXPECT_THROW(ipc::BodyText(ipc::Named("text", text)), nlohmann::json::type_error);
  }
  // The first refused member in name order is the one reported.
  ExpectSameBody(true, ipc::Named("b", std::string("\xFF")), ipc::Named("a", std::string("ok\xC0")));
  // A document that cannot be built fails in argument order, before any text.
  ExpectSameBody(true, ipc::Named("z", Broken{}), ipc::Named("a", std::string("\xFF")));
  ExpectSameBody(true, ipc::Named("a", 1), ipc::Named("b", Broken{}));
}

}  // namespace
