#pragma once
// The records the dispatcher exchanges with the cloud: server entries, the
// server-info query and the envelope every cloud reply comes in. Readers never
// throw: missing or mistyped members keep their defaults (and are logged on
// "marl.base.json"); only CheckReplyEnvelope raises.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "marl/base/exception/marl_exception.h"
#include "marl/base/http/http_error.h"
#include "marl/base/json/json_helper.h"

namespace marl::dispatcher {

struct DispatcherServerInfo {
  std::string serviceName;
  std::string schema;
  std::string host;
  int32_t port = 0;
  int32_t weight = 0;
  std::string region;
  nlohmann::json meta;  // copied whole; read by key with MetaString
  std::string ipVersion;
};

void from_json(const nlohmann::json& json, DispatcherServerInfo& info);

// Service name -> its servers in order of preference.
using ServiceMap = std::map<std::string, std::vector<DispatcherServerInfo>>;

// The text under `key` of an entry's meta; empty when absent, and when not a
// string (logged as GetJsonValue logs it).
std::string MetaString(const DispatcherServerInfo& info, const std::string& key);

struct ServiceQuery {
  std::string name;
  int32_t limit = 10;
  std::string ipVersion;
  std::vector<std::string> localIp;
};

void to_json(nlohmann::json& json, const ServiceQuery& query);

inline constexpr int32_t kBizCodeOk = 900200;
inline constexpr int32_t kBizCodeUnset = 900599;

template <typename T>
struct ReplyEnvelope {
  int64_t ret = -1;
  int32_t bizCode = kBizCodeUnset;  // read only for a negative ret, else kBizCodeOk
  int32_t statusCode = 0;
  std::shared_ptr<T> data;
  nlohmann::json rawData;  // the data as received, kept only for a rejected code
  std::shared_ptr<serialize::HttpErrorInfo> error;
};

template <typename T>
ReplyEnvelope<T> ReadReplyEnvelope(const nlohmann::json& json) {
  ReplyEnvelope<T> envelope;
  base::json::GetJsonValue(json, "ret", envelope.ret);
  if (envelope.ret < 0) {
    base::json::GetJsonValue(json, "bizCode", envelope.bizCode);
  } else {
    envelope.bizCode = kBizCodeOk;
  }
  base::json::GetJsonValue(json, "statusCode", envelope.statusCode);
  base::json::GetJsonData(json, "data", envelope.data);
  if (envelope.bizCode != kBizCodeOk) base::json::GetJsonObject(json, "data", envelope.rawData);
  if (json.is_object()) {
    auto found = json.find("error");
    if (found != json.end() && !found->is_null()) {
      envelope.error = std::make_shared<serialize::HttpErrorInfo>();
      serialize::from_json(*found, *envelope.error);
    }
  }
  return envelope;
}

// The envelope of a reply body; a body that is not JSON reads as an empty envelope.
template <typename T>
ReplyEnvelope<T> ReadReplyEnvelope(const std::string& body) {
  nlohmann::json json;
  try {
    json = base::json::Parse(body);
  } catch (const std::exception&) {
    json = nullptr;
  }
  return ReadReplyEnvelope<T>(json);
}

template <typename T>
serialize::HttpException ToHttpException(const ReplyEnvelope<T>& envelope) {
  return serialize::HttpException(envelope.error ? envelope.error->message : std::string(), envelope.bizCode,
                                  envelope.rawData);
}

// Raises HttpException for a code other than kBizCodeOk and kBizCodeUnset, and
// MarlException 902005 "data is null" when data is required and absent.
template <typename T>
void CheckReplyEnvelope(const ReplyEnvelope<T>& envelope, bool dataRequired) {
  if (envelope.bizCode != kBizCodeOk && envelope.bizCode != kBizCodeUnset) throw ToHttpException(envelope);
  if (dataRequired && !envelope.data) throw base::exception::MarlException("data is null", 902005);
}

}  // namespace marl::dispatcher
