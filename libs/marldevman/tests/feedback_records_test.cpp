// The feedback records' JSON forms: what a client writes, what the module
// reads back, and the stored commit a restart recovers.
#include <gtest/gtest.h>

#include "beamora/testing/log_capture.h"
#include "marl/feedback/feedback_records.h"

namespace marl::feedback::test {
namespace {

using nlohmann::json;

// nlohmann::json keeps object members sorted by key, so the list comes out in byte order whatever
// order the fields were written in. Comparing it checks which keys exist, not when each was added.
std::vector<std::string> Keys(const json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// The whole dumped text is compared for Info, so a renamed key, a changed default or an extra
// field fails here.
TEST(FeedbackRecords, DefaultsAreWrittenWithEveryKeyInByteOrder) {
  const json info = base::json::WriteJsonFields(Info{});
  EXPECT_EQ(info.dump(),
            R"({"activeFeedback":true,"attachedFiles":[],"bugTypes":[],"contact":"","desc":"","feedbackMode":1,)"
            R"("pairId":"","peerName":"","peerNumber":"","pictures":[],"ratingScore":1,"talkBeginTime":0,)"
            R"("talkType":0,"talkUuid":"","type":4,"withDump":false,"withLog":false})");
  // Info2 has the 17 keys of Info plus customFile, doCompress and keepFile, which makes 20. Its
  // attachedFiles is an object of path to name, where Info has an array.
  const json info2 = base::json::WriteJsonFields(Info2{});
  EXPECT_EQ(info2.size(), 20u);
  EXPECT_EQ(info2["attachedFiles"], json::object());
  EXPECT_EQ(info2["doCompress"], true);
  EXPECT_EQ(info2["keepFile"], true);
  EXPECT_EQ(info2["customFile"], "");
  EXPECT_EQ(Keys(base::json::WriteJsonFields(MeetingQualityEvaluationInfo{})),
            (std::vector<std::string>{"contact", "desc", "meetingId", "meetingNum", "problems", "satisfied",
                                      "username", "withLog"}));
  EXPECT_EQ(base::json::WriteJsonFields(CustomInfo{}).size(), 8u);

  Info wide;
  // The value is far above 2147483647, so a field or a conversion of 32 bits would change it.
  wide.talkBeginTime = 1700000000000LL;
  wide.bugTypes = {3, 1};
  EXPECT_EQ(base::json::WriteJsonFields(wide)["talkBeginTime"].get<int64_t>(), 1700000000000LL);
  EXPECT_EQ(base::json::WriteJsonFields(wide)["bugTypes"], json({3, 1}));
}

TEST(FeedbackRecords, ReadingKeepsDefaultsForMissingAndIllTypedKeys) {
  beamora::testing::LogCapture log;
  Info info;
  ASSERT_TRUE(base::json::ReadJsonFields(json::object(), info));
  EXPECT_EQ(info.type, FeedbackTypeOther);
  EXPECT_EQ(info.feedbackMode, 1);
  EXPECT_TRUE(info.activeFeedback);
  EXPECT_EQ(info.ratingScore, 1);

  // Wrong and right types are mixed in one object: a bad value costs only its own key, and the
  // keys beside it are still read. The call returns true all the same.
  ASSERT_TRUE(base::json::ReadJsonFields(json{{"type", "video"}, {"pictures", "p.png"}, {"talkBeginTime", 5},
                                              {"bugTypes", {2}}, {"desc", "d"}},
                                         info));
  EXPECT_EQ(info.type, FeedbackTypeOther);
  EXPECT_TRUE(info.pictures.empty());
  EXPECT_EQ(info.talkBeginTime, 5);
  EXPECT_EQ(info.bugTypes, std::vector<int32_t>{2});
  EXPECT_EQ(info.desc, "d");
  EXPECT_TRUE(log.WaitFor("GetJsonValue raise exception: what:["));
  EXPECT_GE(log.Count({"GetJsonValue raise exception", "key:[type]"}), 1);

  UnionInfo unionInfo;
  ASSERT_TRUE(base::json::ReadJsonFields(json{{"pairId", 5}, {"clientId", "c"}}, unionInfo));
  EXPECT_EQ(unionInfo.pairId, "");
  EXPECT_EQ(unionInfo.clientId, "c");
  EXPECT_GE(log.Count({"GetJsonValue raise exception", "key:[pairId]"}), 1);
}

TEST(FeedbackRecords, CategoriesByValueAndByTitle) {
  // The lookup is exact in case and blanks, and what does not match falls back to Other. The way
  // back has no such fallback: 7 and -1 give an empty name.
  const std::pair<std::string, FeedbackType> titles[] = {
      {"Bug", FeedbackTypeBug},       {"Quality", FeedbackTypeQuality}, {"quality", FeedbackTypeOther},
      {"Inner_Feedback", FeedbackTypeInnerFeedback}, {"", FeedbackTypeOther}, {"Other ", FeedbackTypeOther}};
  for (const auto& [title, type] : titles) EXPECT_EQ(CategoryFromName(title), type) << title;
  EXPECT_STREQ(CategoryName(FeedbackTypeSuggestion), "Suggestion");
  EXPECT_STREQ(CategoryName(7), "");
  EXPECT_STREQ(CategoryName(-1), "");
}

TEST(FeedbackRecords, AStoredCommitComesBackWithoutItsCallerFileOptions) {
  CommitInfo commit;
  commit.from = 1;
  commit.info.type = FeedbackTypeAudio;
  commit.info.desc = "\xe6\x9c\xaa sound";
  // The three caller options customFile, doCompress and keepFile get values that differ from their
  // defaults, so that the checks after reading can tell a dropped option from a stored one.
  commit.info.attachedFiles = {{"/tmp/a.log", "a.log"}};
  commit.info.customFile = "/tmp/ready.7z";
  commit.info.doCompress = false;
  commit.info.keepFile = false;
  commit.info.withDump = true;
  const UnionInfo unionInfo{"client-1", "pair-1", 1, true};

  const std::string text = WriteStoredCommit(commit, unionInfo);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find("\"desc\":\"\xe6\x9c\xaa sound\""), std::string::npos) << text;
  const json stored = json::parse(text);
  EXPECT_EQ(Keys(stored), (std::vector<std::string>{"info", "unionInfo"}));
  EXPECT_EQ(stored["info"]["from"], 1);
  // 20 keys of Info2 less the three caller options leave 17.
  EXPECT_EQ(stored["info"]["info"].size(), 17u);
  EXPECT_FALSE(stored["info"]["info"].contains("customFile"));
  EXPECT_EQ(stored["info"]["info"]["attachedFiles"], (json{{"/tmp/a.log", "a.log"}}));

  CommitInfo back;
  UnionInfo backUnion;
  ASSERT_TRUE(ReadStoredCommit(text, back, backUnion));
  EXPECT_EQ(back.from, 1);
  EXPECT_EQ(back.info.type, FeedbackTypeAudio);
  EXPECT_EQ(back.info.desc, commit.info.desc);
  EXPECT_EQ(back.info.attachedFiles, commit.info.attachedFiles);
  EXPECT_TRUE(back.info.withDump);
  EXPECT_EQ(back.info.customFile, "");
  EXPECT_TRUE(back.info.doCompress);
  EXPECT_TRUE(back.info.keepFile);
  EXPECT_EQ(backUnion.pairId, "pair-1");
  EXPECT_EQ(backUnion.feedbackStrategy, 1);
  EXPECT_TRUE(backUnion.activeFeedback);

  // Not JSON, or no object: refused and nothing changed; bytes that are not UTF-8 never throw.
  for (const char* bad : {"", "{", "[1]", "\"text\""}) {
    // `back` still holds the commit read above, so its from of 1 would show a refused text that
    // had reset it.
    EXPECT_FALSE(ReadStoredCommit(bad, back, backUnion)) << bad;
    EXPECT_EQ(back.from, 1);
  }
  commit.info.desc = "bad\xff";
  // The byte ff cannot occur in UTF-8. It is written as the replacement character, ef bf bd, where
  // a strict dump by nlohmann::json would throw.
  EXPECT_NE(WriteStoredCommit(commit, unionInfo).find("bad\xef\xbf\xbd"), std::string::npos);
  // An empty object is a valid record, unlike the refused texts. Fields filled by the earlier read
  // go back to their defaults: from drops from 1 to 0.
  ASSERT_TRUE(ReadStoredCommit("{}", back, backUnion));
  EXPECT_EQ(back.from, 0);
  EXPECT_EQ(back.info.type, FeedbackTypeOther);
  EXPECT_EQ(backUnion.clientId, "");
}

}  // namespace
}  // namespace marl::feedback::test
