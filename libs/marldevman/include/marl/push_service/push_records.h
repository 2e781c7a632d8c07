#pragma once
// The push channel's JSON records. Writers give compact text with sorted
// keys (marl::serialize::ToJsonString); readers are tolerant (GetJsonValue).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace marl::push_service {

struct BasicInfo {
  std::string action;
  int32_t tenantId = 0;
  std::string platform;
  std::string clientId;
};

struct PollingRequest {
  BasicInfo basic;
};

struct SyncItemRequest {
  int32_t sid = 0;
  int32_t limit = 10;
};

struct SyncRequest {
  BasicInfo basic;
  std::vector<SyncItemRequest> sids;
};

struct AckItemRequest {
  int32_t sid = 0;
  int32_t seqId = 0;
};

struct AckRequest {
  BasicInfo basic;
  std::vector<AckItemRequest> sids;
};

struct SyncItemResponse {
  std::string sender;
  int32_t seqId = 0;
  std::string content;
  int64_t stime = 0;
};

struct SyncResponse {
  int32_t msgType = 0;
  std::vector<SyncItemResponse> items;
};

void to_json(nlohmann::json& json, const BasicInfo& value);
void to_json(nlohmann::json& json, const PollingRequest& value);
void to_json(nlohmann::json& json, const SyncItemRequest& value);
void to_json(nlohmann::json& json, const SyncRequest& value);
void to_json(nlohmann::json& json, const AckItemRequest& value);
void to_json(nlohmann::json& json, const AckRequest& value);
void from_json(const nlohmann::json& json, SyncItemResponse& value);
void from_json(const nlohmann::json& json, SyncResponse& value);

// A sid key as standard stream extraction reads a 32-bit integer: leading
// digits count, no leading number gives 0, beyond the range the nearest limit.
int32_t SidFromKey(const std::string& key);

// The data of the replies: checksync and ack map sids to integers, sync to
// the sid's messages.
using CountData = std::map<std::string, int32_t>;
using SyncData = std::map<std::string, SyncResponse>;

}  // namespace marl::push_service
