#include "marl/video/stream/face_search.h"

#include "marl/base/json/json_helper.h"
#include "marl/base/log/log_manager.h"

namespace marl::serialize {

HttpException::HttpException(const std::string& message, int code, const nlohmann::json& data)
    : MarlDataException(message, code, data.is_null() ? std::string() : data.dump()) {}

}  // namespace marl::serialize

namespace marl::business::talk::media::video {

namespace {

using marl::base::json::GetJsonValue;

constexpr int kSuccess = 900200;
constexpr int kUnfinished = 900599;
constexpr int kDataIsNull = 902005;

void ReadText(const nlohmann::json& value, const char* key, std::string& out) {
  if (GetJsonValue(value, key, out) && out.size() > kMaxTextBytes) out.resize(kMaxTextBytes);
}

marl::video::FaceSearchResult ReadSubject(const nlohmann::json& value) {
  marl::video::FaceSearchResult subject;
  ReadText(value, "subjectId", subject.subjectId);
  ReadText(value, "faceTrace", subject.faceTrace);
  ReadText(value, "subjectName", subject.subjectName);
  GetJsonValue(value, "subjectType", subject.subjectType);
  ReadText(value, "subjectIntroduction", subject.subjectIntroduction);
  ReadText(value, "subjectAccount", subject.subjectAccount);
  ReadText(value, "groupName", subject.groupName);
  return subject;
}

void LogParseFailure(const char* what) {
  marl::base::log::LogManager::GetCommonLogger("marl.base.json")->Warn("parse json exception: what:[{}]", what);
}

}  // namespace

std::string FaceSearchRequestToJson(const marl::video::FaceSearchRequest& request) {
  nlohmann::json images = nlohmann::json::array();
  for (const auto& image : request.imageInfos) {
    images.push_back({{"imageUrl", image.imageUrl}, {"roiData", image.roiData}, {"faceTrace", image.faceTrace}});
  }
  const nlohmann::json body = {{"faceDbPartyId", request.faceDbPartyId}, {"imageInfos", std::move(images)}};
  return marl::serialize::ToJsonString(body);
}

std::string NameplateToJson(const marl::video::Nameplate& nameplate) {
  nlohmann::json text = nlohmann::json::object();
  text["subjectName"] = nameplate.name;
  text["groupName"] = nameplate.groupName;
  text["subjectAccount"] = nameplate.account;
  text["subjectIntroduction"] = nameplate.introduction;
  text["subjectId"] = nameplate.subjectId;
  return marl::serialize::ToJsonString(text);
}

marl::serialize::HttpResult ParseFaceSearchAnswer(const std::string& body) {
  if (body.size() > kMaxAnswerBytes) {
    throw marl::base::exception::MarlException("face search answer too large", 900400);
  }
  const nlohmann::json envelope = marl::base::json::Parse(body);
  marl::serialize::HttpResult result;
  GetJsonValue(envelope, "ret", result.ret);
  if (result.ret < 0) {
    GetJsonValue(envelope, "bizCode", result.bizCode);
  } else {
    result.bizCode = kSuccess;
  }
  GetJsonValue(envelope, "statusCode", result.statusCode);
  if (envelope.is_object()) {
    const auto data = envelope.find("data");
    if (data != envelope.end() && !data->is_null()) {
      if (data->is_array()) {
        auto subjects = std::make_shared<std::vector<marl::video::FaceSearchResult>>();
        for (const auto& element : *data) {
          if (subjects->size() == kMaxSubjects) break;
          subjects->push_back(ReadSubject(element));
        }
        result.data = std::move(subjects);
      } else {
        LogParseFailure((std::string("type must be array, but is ") + data->type_name()).c_str());
      }
    }
    if (result.bizCode != kSuccess) marl::base::json::GetJsonObject(envelope, "data", result.dataJson);
    const auto error = envelope.find("error");
    if (error != envelope.end() && error->is_object()) {
      auto info = std::make_shared<marl::serialize::HttpErrorInfo>();
      ReadText(*error, "message", info->message);
      GetJsonValue(*error, "code", info->code);
      result.error = std::move(info);
    } else if (error != envelope.end() && !error->is_null()) {
      LogParseFailure("error is not an object");
    }
  }
  return result;
}

void CheckFaceSearchAnswer(const marl::serialize::HttpResult& result, bool mustHaveData) {
  if (result.bizCode != kSuccess && result.bizCode != kUnfinished) {
    throw marl::serialize::HttpException(result.error ? result.error->message : std::string(), result.bizCode,
                                         result.dataJson);
  }
  if (mustHaveData && !result.data) throw marl::base::exception::MarlException("data is null", kDataIsNull);
}

}  // namespace marl::business::talk::media::video
