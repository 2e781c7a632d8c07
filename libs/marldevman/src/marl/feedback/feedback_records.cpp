/*
 * Converts reports between their forms: Info with a plain list of attached paths, Info2 with a
 * name for each path, CustomInfo with a title, and JSON. The JSON comes in two layouts, one for a
 * message between paired applications and one for the tmp info file, each with a writer and a
 * matching reader. The readers start from default values, so an absent key keeps its default. The
 * functions share no state beyond two constant tables.
 */
#include "marl/feedback/feedback_records.h"

#include <iterator>

namespace marl::feedback {

namespace {

// The position is the type's number, so the order must follow FeedbackType: 2 gives "Audio", and
// "Audio" gives 2.
constexpr const char* kTypeTexts[] = {"Bug", "Video", "Audio", "Suggestion", "Other", "Inner_Feedback", "Quality"};
// Where a local file lies and how to treat it; WriteShortInfo2 strips these keys from the JSON.
constexpr const char* kNotStored[] = {"customFile", "doCompress", "keepFile"};

}  // namespace

const char* CategoryName(int32_t type) {
  // Outside 0 to 6 the name is empty: -1 and 7 both give "".
  return type >= 0 && type < static_cast<int32_t>(std::size(kTypeTexts)) ? kTypeTexts[type] : "";
}

// The match is exact and case-sensitive, so "audio" or an empty title becomes FeedbackTypeOther.
FeedbackType CategoryFromName(const std::string& title) {
  for (int32_t type = 0; type < static_cast<int32_t>(std::size(kTypeTexts)); ++type) {
    if (title == kTypeTexts[type]) return static_cast<FeedbackType>(type);
  }
  return FeedbackTypeOther;
}

namespace {

// Serves both directions, so a field added to both structs must be added here or it is lost on
// conversion. attachedFiles is left out because its type differs between the two.
template <typename From, typename To>
void CopyCommon(const From& from, To& to) {
  to.type = from.type;
  to.bugTypes = from.bugTypes;
  to.talkUuid = from.talkUuid;
  to.peerNumber = from.peerNumber;
  to.peerName = from.peerName;
  to.talkBeginTime = from.talkBeginTime;
  to.talkType = from.talkType;
  to.desc = from.desc;
  to.withLog = from.withLog;
  to.withDump = from.withDump;
  to.contact = from.contact;
  to.pictures = from.pictures;
  to.feedbackMode = from.feedbackMode;
  to.activeFeedback = from.activeFeedback;
  to.pairId = from.pairId;
}

}  // namespace

Info2 ToInfo2(const Info& info) {
  Info2 out;
  CopyCommon(info, out);
  out.ratingScore = info.ratingScore;
  for (const auto& path : info.attachedFiles) out.attachedFiles.emplace(path, "");
  return out;
}

Info ToInfo(const Info2& info) {
  Info out;
  CopyCommon(info, out);
  // Only the paths survive; the names given to them in Info2 are dropped.
  for (const auto& [path, name] : info.attachedFiles) out.attachedFiles.push_back(path);
  return out;
}

Info2 ToInfo2(const CustomInfo& custom) {
  Info2 out;
  out.type = CategoryFromName(custom.title);
  out.desc = custom.content;
  out.feedbackMode = custom.feedbackMode;
  out.activeFeedback = custom.activeFeedback;
  out.customFile = custom.customFile;
  out.pairId = custom.pairId;
  out.doCompress = custom.doCompress;
  out.keepFile = custom.keepFile;
  return out;
}

nlohmann::json WriteShortInfo2(const Info2& info) {
  auto object = base::json::WriteJsonFields(info);
  for (const char* key : kNotStored) object.erase(key);
  return object;
}

// Resets the three unstored fields after reading, so even a record that does contain customFile
// cannot name a file for upload or removal.
Info2 ReadShortInfo2(const nlohmann::json& object) {
  Info2 info;
  base::json::ReadJsonFields(object, info);
  const Info2 defaults;
  info.customFile = defaults.customFile;
  info.doCompress = defaults.doCompress;
  info.keepFile = defaults.keepFile;
  return info;
}

nlohmann::json WriteCommitInfo(const CommitInfo& commit) {
  return nlohmann::json{{"from", commit.from}, {"info", WriteShortInfo2(commit.info)}};
}

CommitInfo ReadCommitInfo(const nlohmann::json& object) {
  CommitInfo commit;
  if (!object.is_object()) return commit;
  if (auto from = object.find("from"); from != object.end()) base::json::ReadJsonValue(*from, "from", commit.from);
  if (auto info = object.find("info"); info != object.end()) commit.info = ReadShortInfo2(*info);
  return commit;
}

nlohmann::json WriteUnionCommit(const Info& info, const UnionInfo& unionInfo) {
  return nlohmann::json{{"info", base::json::WriteJsonFields(info)},
                        {"unionInfo", base::json::WriteJsonFields(unionInfo)}};
}

// Clears both outputs first, so a message that is no object leaves defaults and not the caller's
// old values.
void ReadUnionCommit(const nlohmann::json& message, Info& info, UnionInfo& unionInfo) {
  info = Info{};
  unionInfo = UnionInfo{};
  if (!message.is_object()) return;
  if (auto found = message.find("info"); found != message.end()) base::json::ReadJsonFields(*found, info);
  if (auto found = message.find("unionInfo"); found != message.end()) base::json::ReadJsonFields(*found, unionInfo);
}

// The report lies two levels down, as "info" holds a commit with its own "from" and "info".
// WriteUnionCommit puts the report directly under "info", so the two layouts cannot be exchanged.
std::string WriteStoredCommit(const CommitInfo& commit, const UnionInfo& unionInfo) {
  const nlohmann::json record{{"info", WriteCommitInfo(commit)}, {"unionInfo", base::json::WriteJsonFields(unionInfo)}};
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ReadStoredCommit(const std::string& text, CommitInfo& commit, UnionInfo& unionInfo) {
  // With exceptions off, broken text such as a half-written file yields a discarded value, which
  // is not an object and so returns false.
  const auto record = nlohmann::json::parse(text, nullptr, false);
  if (!record.is_object()) return false;
  CommitInfo readCommit;
  UnionInfo readUnion;
  if (auto info = record.find("info"); info != record.end()) readCommit = ReadCommitInfo(*info);
  if (auto found = record.find("unionInfo"); found != record.end()) base::json::ReadJsonFields(*found, readUnion);
  // Assigned only at the end, so the caller's objects stay untouched when false is returned. An
  // empty object `{}` counts as readable and gives defaults.
  commit = std::move(readCommit);
  unionInfo = std::move(readUnion);
  return true;
}

}  // namespace marl::feedback
