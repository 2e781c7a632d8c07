#pragma once

// The face-database search: its request body, the answer envelope and its
// check (members read with marl::base::json::GetJsonValue). Answers are outside input: bodies over 1 MiB are refused, at most 10
// subjects are read and every text is cut at 256 bytes.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "marl/base/exception/marl_exception.h"
#include "marl/video/video_engine_types.h"

namespace marl::video {

struct FaceImageInfo {
  std::string imageUrl;
  std::string roiData;
  std::string faceTrace;
};

struct FaceSearchRequest {
  std::string faceDbPartyId;
  std::vector<FaceImageInfo> imageInfos;
};

}  // namespace marl::video

namespace marl::serialize {

struct HttpErrorInfo {
  std::string message;
  int code = -1;
};

struct HttpResult {
  int64_t ret = -1;
  int bizCode = 900599;
  int statusCode = 0;
  std::shared_ptr<std::vector<marl::video::FaceSearchResult>> data;
  nlohmann::json dataJson;
  std::shared_ptr<HttpErrorInfo> error;
};

// An error answer: the server's message and bizCode, with its "data" member.
class HttpException : public marl::base::exception::MarlDataException {
 public:
  HttpException(const std::string& message, int code, const nlohmann::json& data);
};

}  // namespace marl::serialize

namespace marl::business::talk::media::video {

// The answer comes from the conference server: a bounded body, at most ten
// subjects and texts of at most 256 bytes keep one answer from holding
// unbounded memory in the session's face table.
inline constexpr size_t kMaxAnswerBytes = 1 << 20;
inline constexpr size_t kMaxSubjects = 10;
inline constexpr size_t kMaxTextBytes = 256;

std::string FaceSearchRequestToJson(const marl::video::FaceSearchRequest& request);
// The nameplate text of a face ("subjectName", "groupName", "subjectAccount",
// "subjectIntroduction", "subjectId"; the text lists them sorted by key).
std::string NameplateToJson(const marl::video::Nameplate& nameplate);
// The envelope of an answer body; throws MarlException for a body that is too
// large or not JSON.
marl::serialize::HttpResult ParseFaceSearchAnswer(const std::string& body);
// Throws HttpException for an error answer, MarlException 902005 "data is
// null" when data is required and missing.
void CheckFaceSearchAnswer(const marl::serialize::HttpResult& result, bool mustHaveData);

}  // namespace marl::business::talk::media::video
