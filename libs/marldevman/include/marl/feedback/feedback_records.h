#pragma once
// The feedback records that cross the client API, the feedback module's IPC
// and its stored commits, with their JSON forms (one field table each: every
// key written, a written object's keys in byte order; reading keeps a field
// whose key is missing and, with a warning, one whose value has the wrong
// type).

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "marl/base/json/json_fields.h"

namespace marl::feedback {

// Report categories (the `type` of a report); other values are carried as they are.
enum FeedbackType : int32_t {
  FeedbackTypeBug = 0,
  FeedbackTypeVideo = 1,
  FeedbackTypeAudio = 2,
  FeedbackTypeSuggestion = 3,
  FeedbackTypeOther = 4,
  FeedbackTypeInnerFeedback = 5,
  FeedbackTypeQuality = 6,
};

// "Bug" … "Quality"; "" for a value outside the table.
const char* CategoryName(int32_t type);
// The category whose text is `title` exactly; any other text is Other.
FeedbackType CategoryFromName(const std::string& title);

// One feedback report.
struct Info {
  FeedbackType type = FeedbackTypeOther;
  std::vector<int32_t> bugTypes;
  std::string talkUuid;
  std::string peerNumber;
  std::string peerName;
  int64_t talkBeginTime = 0;
  int32_t talkType = 0;
  std::string desc;
  bool withLog = false;
  bool withDump = false;
  std::string contact;
  std::vector<std::string> pictures;       // paths
  std::vector<std::string> attachedFiles;  // paths
  int32_t feedbackMode = 1;
  bool activeFeedback = true;
  std::string pairId;
  int32_t ratingScore = 1;
};

// The second form of a report: attached files with the name each gets in
// the archive, and a ready file of the caller's.
struct Info2 {
  FeedbackType type = FeedbackTypeOther;
  std::vector<int32_t> bugTypes;
  std::string talkUuid;
  std::string peerNumber;
  std::string peerName;
  int64_t talkBeginTime = 0;
  int32_t talkType = 0;
  std::string desc;
  bool withLog = false;
  bool withDump = false;  // the report asks for dump files
  std::string contact;
  std::vector<std::string> pictures;
  std::map<std::string, std::string> attachedFiles;  // path → name inside the archive
  int32_t feedbackMode = 1;
  bool activeFeedback = true;
  std::string pairId;
  std::string customFile;
  bool doCompress = true;
  bool keepFile = true;
  int32_t ratingScore = 1;
};

// A meeting-quality rating (these are its IPC keys).
struct MeetingQualityEvaluationInfo {
  bool satisfied = false;
  std::vector<std::string> problems;
  std::string desc;
  bool withLog = false;
  std::string contact;
  std::string meetingId;
  std::string username;
  std::string meetingNum;
};

// A report built by the caller around one file; the flags default as in Info2.
struct CustomInfo {
  std::string title;  // a category text of CategoryFromName
  std::string content;
  std::string customFile;
  int32_t feedbackMode = 1;
  bool activeFeedback = true;
  std::string pairId;
  bool doCompress = true;
  bool keepFile = true;
};

// The paired-application context of a commit.
struct UnionInfo {
  std::string clientId;
  std::string pairId;
  int32_t feedbackStrategy = 0;  // 1 part of a union feedback, 0 alone
  bool activeFeedback = false;   // true for the commit the user started
};

// The feedback module's commit parameters.
struct CommitInfo {
  Info2 info;
  int32_t from = 0;  // 0 ordinary feedback, 1 meeting-quality evaluation
};

namespace json_fields = base::json;

// The fields Info and Info2 share, in their order; Info2 adds its own three.
template <typename R>
constexpr auto ReportJsonFields() {
  return std::tuple{json_fields::Field("type", &R::type),
                    json_fields::Field("bugTypes", &R::bugTypes),
                    json_fields::Field("talkUuid", &R::talkUuid),
                    json_fields::Field("peerNumber", &R::peerNumber),
                    json_fields::Field("peerName", &R::peerName),
                    json_fields::Field("talkBeginTime", &R::talkBeginTime),
                    json_fields::Field("talkType", &R::talkType),
                    json_fields::Field("desc", &R::desc),
                    json_fields::Field("withLog", &R::withLog),
                    json_fields::Field("withDump", &R::withDump),
                    json_fields::Field("contact", &R::contact),
                    json_fields::Field("pictures", &R::pictures),
                    json_fields::Field("attachedFiles", &R::attachedFiles),
                    json_fields::Field("feedbackMode", &R::feedbackMode),
                    json_fields::Field("activeFeedback", &R::activeFeedback),
                    json_fields::Field("pairId", &R::pairId),
                    json_fields::Field("ratingScore", &R::ratingScore)};
}

constexpr auto JsonFields(const Info*) { return ReportJsonFields<Info>(); }

constexpr auto JsonFields(const Info2*) {
  return std::tuple_cat(ReportJsonFields<Info2>(),
                        std::tuple{json_fields::Field("customFile", &Info2::customFile),
                                   json_fields::Field("doCompress", &Info2::doCompress),
                                   json_fields::Field("keepFile", &Info2::keepFile)});
}

constexpr auto JsonFields(const MeetingQualityEvaluationInfo*) {
  using M = MeetingQualityEvaluationInfo;
  return std::tuple{json_fields::Field("satisfied", &M::satisfied), json_fields::Field("problems", &M::problems),
                    json_fields::Field("desc", &M::desc),           json_fields::Field("withLog", &M::withLog),
                    json_fields::Field("contact", &M::contact),     json_fields::Field("meetingId", &M::meetingId),
                    json_fields::Field("username", &M::username),   json_fields::Field("meetingNum", &M::meetingNum)};
}

constexpr auto JsonFields(const CustomInfo*) {
  return std::tuple{json_fields::Field("title", &CustomInfo::title),
                    json_fields::Field("content", &CustomInfo::content),
                    json_fields::Field("customFile", &CustomInfo::customFile),
                    json_fields::Field("feedbackMode", &CustomInfo::feedbackMode),
                    json_fields::Field("activeFeedback", &CustomInfo::activeFeedback),
                    json_fields::Field("pairId", &CustomInfo::pairId),
                    json_fields::Field("doCompress", &CustomInfo::doCompress),
                    json_fields::Field("keepFile", &CustomInfo::keepFile)};
}

constexpr auto JsonFields(const UnionInfo*) {
  return std::tuple{json_fields::Field("clientId", &UnionInfo::clientId),
                    json_fields::Field("pairId", &UnionInfo::pairId),
                    json_fields::Field("feedbackStrategy", &UnionInfo::feedbackStrategy),
                    json_fields::Field("activeFeedback", &UnionInfo::activeFeedback)};
}

// Info → Info2: every attached path an entry with an empty name (the
// archiver names it), no custom file, compress and keep the file.
Info2 ToInfo2(const Info& info);
// Info2 → Info: the attached paths in map order; ratingScore stays 1.
Info ToInfo(const Info2& info);
// CustomInfo → Info2: the category of the title, the content as desc, no logs
// and no dumps; everything else at Info2's defaults.
Info2 ToInfo2(const CustomInfo& custom);

// The short form of Info2: its 17 keys of the Info form, without
// "customFile", "doCompress" and "keepFile" (read back at their defaults).
nlohmann::json WriteShortInfo2(const Info2& info);
Info2 ReadShortInfo2(const nlohmann::json& object);

// {"from", "info": the short form of Info2}; missing keys keep the defaults.
nlohmann::json WriteCommitInfo(const CommitInfo& commit);
CommitInfo ReadCommitInfo(const nlohmann::json& object);

// The union commit message {"info": Info form, "unionInfo": UnionInfo form}
// that paired applications exchange. Reading starts both records at their
// defaults; a missing member or one of the wrong kind keeps them.
nlohmann::json WriteUnionCommit(const Info& info, const UnionInfo& unionInfo);
void ReadUnionCommit(const nlohmann::json& message, Info& info, UnionInfo& unionInfo);

// A stored commit: compact JSON text {"info": CommitInfo form, "unionInfo":
// UnionInfo form}, non-ASCII written as it is (bytes that are not UTF-8
// become U+FFFD).
std::string WriteStoredCommit(const CommitInfo& commit, const UnionInfo& unionInfo);
// False, with nothing changed, for a text that is no JSON object.
bool ReadStoredCommit(const std::string& text, CommitInfo& commit, UnionInfo& unionInfo);

}  // namespace marl::feedback
