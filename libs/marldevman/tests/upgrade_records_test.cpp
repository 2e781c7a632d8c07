// JSON forms of the upgrade records: the writers against whole texts, the
// readers over a table of texts with the warnings they log.
#include "marl/upgrade/upgrade_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "beamora/testing/log_capture.h"

namespace {

using namespace marl::upgrade;
using beamora::testing::LogCapture;

// Checks the JSON forms of the package and version records in both directions, and the names of
// the failure reasons. Written records are compared as whole texts, so an added, renamed or
// missing key shows at once. Reading fills default-made records field by field: an absent or null
// value leaves the default without a word, one of the wrong kind leaves it with a warning, and the
// warnings are counted.
TEST(UpgradeRecordsJson, WritersWriteEveryKeyInByteOrder) {
  EXPECT_EQ(nlohmann::json(PackageInfo{}).dump(),
            R"({"clientVersion":"","downloadedFilePath":"","fileMd5":"","fileName":"","fileSize":0,"fileUrl":"",)"
            R"("forceUpdate":false,"prompt":false,"releaseDate":"","releaseNote":"","sessionId":"","via":0})");
  EXPECT_EQ(nlohmann::json(VersionUpdateInfo{}).dump(),
            R"({"forceUpdate":false,"prompt":false,"releaseNotes":{"enUs":"","esEs":"","frFr":"","jaJp":"",)"
            R"("nlNl":"","ptPt":"","zhCn":""},"thirdPartyLoginFlag":false,"thirdPartyLoginVersion":"",)"
            R"("upgradeLink":"","upgradeVersion":""})");

  PackageInfo big;
  big.clientVersion = "99.0.0";
  // 3 × 1,073,741,824 = 3,221,225,472, above the signed 32-bit maximum of 2,147,483,647. The LL
  // suffix matters, as the shift would overflow a plain int.
  big.fileSize = 3LL << 30;  // beyond 32 bits
  big.via = 1;
  big.releaseNote = "新版本";
  const std::string text = nlohmann::json(big).dump();
  EXPECT_NE(text.find(R"("fileSize":3221225472)"), std::string::npos) << text;
  EXPECT_NE(text.find("新版本"), std::string::npos) << text;  // written as it is
  // Compares whole records, so the fields left at their defaults have to survive the round trip as
  // well.
  EXPECT_EQ(nlohmann::json::parse(text).get<PackageInfo>(), big);
}

TEST(UpgradeRecordsJson, ReadersKeepWhatIsAbsentOrOfTheWrongKind) {
  // Every text is read into both records, so a check gets both and names just the one it looks at.
  // warnedKeys has one entry per expected warning, repeats included.
  struct Case {
    const char* name;
    const char* text;
    std::function<void(const PackageInfo&, const VersionUpdateInfo&)> check;
    std::vector<std::string> warnedKeys;
  };
  const std::vector<Case> cases{
      {"empty object", "{}",
       [](const PackageInfo& p, const VersionUpdateInfo& v) {
         EXPECT_EQ(p, PackageInfo{});
         EXPECT_EQ(v, VersionUpdateInfo{});
       },
       {}},
      {"only via", R"({"via":3})",
       [](const PackageInfo& p, const VersionUpdateInfo&) {
         PackageInfo expected;
         expected.via = 3;
         EXPECT_EQ(p, expected);
       },
       {}},
      {"one release note", R"({"releaseNotes":{"enUs":"fixes"},"upgradeVersion":"2.1"})",
       [](const PackageInfo&, const VersionUpdateInfo& v) {
         ReleaseNotes notes;
         // The other languages are absent from the text and have to stay empty, which comparing
         // the whole ReleaseNotes shows.
         notes.enUs = "fixes";
         EXPECT_EQ(v.releaseNotes, notes);
         EXPECT_EQ(v.upgradeVersion, "2.1");
       },
       {}},
      {"nulls keep", R"({"clientVersion":null,"releaseNotes":null})",
       [](const PackageInfo& p, const VersionUpdateInfo& v) {
         EXPECT_EQ(p, PackageInfo{});
         EXPECT_EQ(v, VersionUpdateInfo{});
       },
       {}},
      {"wrong kinds", R"({"fileSize":"big","via":1.5e12,"prompt":"yes","clientVersion":"1.0","releaseNotes":[1]})",
       [](const PackageInfo& p, const VersionUpdateInfo& v) {
         EXPECT_EQ(p.fileSize, 0);
         EXPECT_EQ(p.via, 0);  // beyond 32 bits
         EXPECT_FALSE(p.prompt);
         // A good value among bad ones is still read: one misfit does not end the reading of the
         // record.
         EXPECT_EQ(p.clientVersion, "1.0");
         EXPECT_EQ(v.releaseNotes, ReleaseNotes{});
         EXPECT_FALSE(v.prompt);
       },
       // Each record reads its own keys: "prompt" warns for both.
       {"fileSize", "via", "prompt", "prompt", "releaseNotes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so warnings of an earlier one are not counted again.
    LogCapture log;
    const auto json = nlohmann::json::parse(c.text);
    PackageInfo package;
    VersionUpdateInfo version;
    marl::base::json::ReadJsonFields(json, package);
    marl::base::json::ReadJsonFields(json, version);
    c.check(package, version);
    EXPECT_EQ(log.Count({"[marl.base.json]", "GetJsonValue raise exception: what:["}),
              static_cast<int>(c.warnedKeys.size()))
        << log.All();
    // This shows only that a key was named. That "prompt" was warned about twice follows from the
    // count above, 5 in the last case.
    for (const auto& key : c.warnedKeys) EXPECT_TRUE(log.Contains("key:[" + key + "]")) << key << "\n" << log.All();
  }
}

TEST(UpgradeRecordsJson, FailureReasonsHaveTheServersNamesAndNothingBeyond) {
  // The position is the enum value: 0 is "user_cancelled", 8 is "others".
  const std::vector<std::string> names{"user_cancelled", "user_pending_action", "package_corrupted",
                                       "blocked",        "conflict",            "incompatible",
                                       "invalid",        "storage",             "others"};
  for (int value = 0; value < 9; ++value) EXPECT_EQ(FailureReasonName(FailureReason(value)), names[value]);
  // Values just past either end give an empty string and not a null pointer, which EXPECT_STREQ
  // would tell apart.
  EXPECT_STREQ(FailureReasonName(FailureReason(9)), "");
  EXPECT_STREQ(FailureReasonName(FailureReason(-1)), "");
}

}  // namespace
