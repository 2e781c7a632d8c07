#include "marl/devman/devman_client_records.h"

#include "marl/base/http/http_mask.h"
#include "marl/base/secrets/secrets.h"

namespace marl::devman {

namespace {

using base::json::GetJsonValue;
using nlohmann::json;

constexpr const char* kMustBeArray = "type must be array";

// The array under `key`; null (logged when present but of another kind) otherwise.
const json* ArrayAt(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  if (!it->is_array()) {
    base::json::detail::LogGetValueFailure(kMustBeArray, key);
    return nullptr;
  }
  return &*it;
}

// The language member `language` of the map under `mapKey`; null when there
// is none or the map is no object.
const json& Language(const json& message, const char* mapKey, const char* language) {
  static const json kNone;
  auto map = message.find(mapKey);
  if (map == message.end() || !map->is_object()) return kNone;
  auto it = map->find(language);
  return it == map->end() ? kNone : *it;
}

// The texts of a record under their keys.
template <typename R>
void ReadTexts(const json& object, std::initializer_list<std::pair<const char*, std::string R::*>> table, R& out) {
  for (const auto& [key, member] : table) GetJsonValue(object, key, out.*member);
}

template <typename M>
void ReadHead(const json& object, M& message) {
  GetJsonValue(object, "messageId", message.messageId);
  GetJsonValue(object, "displayType", message.displayType);
  GetJsonValue(object, "duration", message.duration);
}

void ReadText(const json& value, StaticTextInfo& out) {
  GetJsonValue(value, "text", out.text);
  GetJsonValue(value, "link", out.link);
}

void ReadBanners(const json& value, const char* language, std::vector<StaticMessageInfo>& out) {
  if (value.is_null()) return;
  if (!value.is_array()) {
    base::json::detail::LogGetValueFailure(kMustBeArray, language);
    return;
  }
  for (const auto& item : value) {
    StaticMessageInfo info;
    GetJsonValue(item, "detailId", info.detailId);
    GetJsonValue(item, "qdvMessageImageUrl", info.qdvMessageImageUrl);
    GetJsonValue(item, "qdvMessageLink", info.qdvMessageLink);
    GetJsonValue(item, "qdmMessageImageUrl", info.qdmMessageImageUrl);
    GetJsonValue(item, "qdmMessageLink", info.qdmMessageLink);
    out.push_back(std::move(info));
  }
}

}  // namespace

void from_json(const nlohmann::json& json, StaticMessageList& out) {
  if (!json.is_object()) return;
  if (const auto* texts = ArrayAt(json, "textMessageList")) {
    for (const auto& item : *texts) {
      StaticTextMessage message;
      if (item.is_object()) {
        ReadHead(item, message);
        ReadText(Language(item, "textInfoMap", "en_US"), message.enUs);
        ReadText(Language(item, "textInfoMap", "zh_CN"), message.zhCn);
      }
      out.textMessageList.push_back(std::move(message));
    }
  }
  if (const auto* banners = ArrayAt(json, "bannerMessageList")) {
    for (const auto& item : *banners) {
      StaticMessage message;
      if (item.is_object()) {
        ReadHead(item, message);
        ReadBanners(Language(item, "bannerInfoMap", "en_US"), "en_US", message.enUs);
        ReadBanners(Language(item, "bannerInfoMap", "zh_CN"), "zh_CN", message.zhCn);
      }
      out.bannerMessageList.push_back(std::move(message));
    }
  }
}

void from_json(const nlohmann::json& json, PackageInfo& out) {
  ReadTexts(json,
            {{"clientId", &PackageInfo::clientId},
             {"clientName", &PackageInfo::clientName},
             {"clientModel", &PackageInfo::clientModel},
             {"clientType", &PackageInfo::clientType},
             {"clientArch", &PackageInfo::clientArch},
             {"clientPlatform", &PackageInfo::clientPlatform},
             {"updateChannel", &PackageInfo::updateChannel},
             {"customId", &PackageInfo::customId},
             {"clientVersion", &PackageInfo::clientVersion},
             {"releaseDate", &PackageInfo::releaseDate},
             {"releaseNote", &PackageInfo::releaseNote},
             {"promptFrequency", &PackageInfo::promptFrequency}},
            out);
  GetJsonValue(json, "forceUpdate", out.forceUpdate);
  if (!json.is_object() || !json.contains("file")) return;
  const auto& file = json["file"];
  GetJsonValue(file, "name", out.packageFileName);
  GetJsonValue(file, "url", out.packageFileUrl);
  GetJsonValue(file, "md5", out.packageFileMd5);
  GetJsonValue(file, "size", out.packageFileSize);
}

void from_json(const nlohmann::json& json, VersionUpdateInfo& out) {
  using V = VersionUpdateInfo;
  ReadTexts(json,
            {{"clientModel", &V::clientModel},
             {"clientPlatform", &V::clientPlatform},
             {"customId", &V::customId},
             {"thirdPartyLoginVersion", &V::thirdPartyLoginVersion},
             {"forceUpgradeVersion", &V::forceUpgradeVersion},
             {"recommendUpgradeVersion", &V::recommendUpgradeVersion},
             {"upgradeLink", &V::upgradeLink},
             {"promptFrequency", &V::promptFrequency}},
            out);
  GetJsonValue(json, "upgradeCheckFlag", out.upgradeCheckFlag);
  GetJsonValue(json, "thirdPartyLoginFlag", out.thirdPartyLoginFlag);
  if (!json.is_object() || !json.contains("releaseNoteMap")) return;
  const auto& notes = json["releaseNoteMap"];
  ReadTexts(notes,
            {{"releaseNote_zhCN", &V::releaseNoteZh},
             {"releaseNote_enUs", &V::releaseNoteEn},
             {"releaseNote_frFR", &V::releaseNoteFr},
             {"releaseNote_esES", &V::releaseNoteEs},
             {"releaseNote_ptPT", &V::releaseNotePt},
             {"releaseNote_nlNL", &V::releaseNoteNl},
             {"releaseNote_jaJP", &V::releaseNoteJa}},
            out);
}

}  // namespace marl::devman

namespace marl::common::devman {

void from_json(const nlohmann::json& json, SessionStatusResponse& out) {
  base::json::GetJsonValue(json, "clientId", out.clientId);
  base::json::GetJsonValue(json, "sessionId", out.sessionId);
  out.status =
      json.is_object() && json.contains("status") ? kSessionStatusNames.Read(json["status"]) : SessionProceeding;
}

void from_json(const nlohmann::json& json, UploadUrlResponse& out) {
  base::json::GetJsonValue(json, "sessionId", out.sessionId);
  base::json::GetJsonValue(json, "header", out.header);
  for (const auto& [name, value] : out.header) {
    if (::http::IsCredentialHeader(name)) base::secrets::AddSensitiveText(value);
  }
  if (!json.is_object()) return;
  auto params = json.find("params");
  if (params == json.end() || !params->is_array()) return;
  for (const auto& item : *params) {
    UploadUrlResult result;
    if (item.is_object()) {
      result.type = kUploadTypeNames.Read(item.value("type", nlohmann::json()));
      result.fileType = kUploadFileTypeNames.Read(item.value("fileType", nlohmann::json()));
    }
    base::json::GetJsonValue(item, "fileName", result.fileName);
    base::json::GetJsonValue(item, "url", result.url);
    out.params.push_back(std::move(result));
  }
}

void from_json(const nlohmann::json& json, NegotiateResponseInfo& out) {
  if (!json.is_object()) return;
  auto supported = json.find("supported");
  if (supported == json.end() || supported->is_null()) return;
  if (!supported->is_array()) {
    base::json::detail::LogGetValueFailure("type must be array", "supported");
    return;
  }
  for (const auto& item : *supported) out.supported.insert(kUploadCapabilityNames.Read(item));
}

void to_json(nlohmann::json& json, const UploadUrlRequest& request) {
  nlohmann::json params = nlohmann::json::array();
  for (const auto& p : request.params) {
    params.push_back({{"type", kUploadTypeNames.Write(p.type)},
                      {"fileName", p.fileName},
                      {"fileType", kUploadFileTypeNames.Write(p.fileType)}});
  }
  json = {{"clientId", request.clientId}, {"params", std::move(params)}};
}

nlohmann::json FeedbackToJson(const marl::devman::Feedback& f) {
  return {{"feedbackTitle", f.feedbackTitle},
          {"feedbackCategory", f.feedbackCategory},
          {"feedbackContent", f.feedbackContent},
          {"contactInfo", f.contactInfo},
          {"talkUuid", f.talkUuid},
          {"peerNumber", f.peerNumber},
          {"peerName", f.peerName},
          {"talkBeginTime", f.talkBeginTime},
          {"logPath", f.logPath},
          {"talkType", f.talkType},
          {"feedbackType", f.feedbackType == marl::devman::FeedbackTypeNormal ? 1 : 2},
          {"pairId", f.pairId},
          {"activeFeedback", f.activeFeedback},
          {"ratingScore", f.ratingScore}};
}

AlarmReport BuildAlarmReport(const marl::devman::AlarmInfo& alarm, const marl::devman::RegisterInfo& registerInfo) {
  struct Row {
    const char* name;
    const char* type;
    const char* level;
  };
  static constexpr Row kRows[] = {
      {"主进程崩溃", "0", "0"},    {"GPU进程崩溃", "0", "0"},  {"渲染进程崩溃", "0", "0"},
      {"连接会议失败", "0", "1"},  {"会议异常断开", "0", "1"}, {"会议控制API错误", "1", "1"},
      {"联系人API错误", "1", "1"}, {"日程API错误", "1", "1"},  {"回音告警", "1", "1"},
      {"UI卡顿", "1", "1"},
  };
  static constexpr Row kUnknown = {"未知", "1", "2"};
  const bool listed = alarm.type >= 480000 && alarm.type <= 480009;
  const Row& row = listed ? kRows[alarm.type - 480000] : kUnknown;
  return {std::to_string(alarm.type), row.name,   row.type,   row.level, alarm.desc, registerInfo.clientPlatform,
          registerInfo.clientVersion, alarm.time, alarm.appId};
}

void to_json(nlohmann::json& json, const AlarmReport& r) {
  json = {{"alarmCode", r.alarmCode},         {"alarmName", r.alarmName}, {"alarmType", r.alarmType},
          {"alarmLevel", r.alarmLevel},       {"alarmDesc", r.alarmDesc}, {"clientPlatform", r.clientPlatform},
          {"clientVersion", r.clientVersion}, {"alarmTime", r.alarmTime}, {"appId", r.appId}};
}

nlohmann::json UsbToJson(const marl::devman::UsbInfo& u) {
  return {{"usbClientId", u.usbClientId},
          {"clientModel", u.clientModel},
          {"clientVersion", u.clientVersion},
          {"mac", u.mac},
          {"sn", u.sn}};
}

}  // namespace marl::common::devman
