// One poll cycle's chain: checksync -> sync -> ack, and the reading of replies.
#include "marl/base/exception/marl_exception.h"
#include "marl/base/json/json_helper.h"
#include "marl/dispatcher/dispatcher_records.h"
#include "marl/dispatcher/reply_sink.h"
#include "marl/push_service/push_service.h"

namespace marl::push_service {

namespace {

using base::exception::MarlException;

constexpr int64_t kErrorUnauthorized = 720401;
constexpr int64_t kErrorRetry = 720602;
constexpr const char* kJsonType = "application/json;charset=UTF-8";

}  // namespace

BasicInfo PushService::Basic(const std::string& action) const {
  return BasicInfo{action, m_tenantId, m_platform, m_clientId};
}

std::string PushService::BuildSyncBody(const std::vector<int32_t>& sids) const {
  SyncRequest request{Basic("sync"), {}};
  for (int32_t sid : sids) request.sids.push_back(SyncItemRequest{sid, 10});
  return serialize::ToJsonString(nlohmann::json(request));
}

std::string PushService::BuildAckBody(const std::vector<std::pair<int32_t, int32_t>>& pairs) const {
  AckRequest request{Basic("ack"), {}};
  for (const auto& [sid, seqId] : pairs) request.sids.push_back(AckItemRequest{sid, seqId});
  return serialize::ToJsonString(nlohmann::json(request));
}

std::shared_ptr<connection::Connection> PushService::GetPollingConnection(const std::string& url,
                                                                          const std::string& path,
                                                                          const std::shared_ptr<std::string>& body,
                                                                          bool mutualAuth) {
  auto manager = m_connectionManager.lock();
  if (!manager) throw MarlException("module not init", 902001);
  auto connection = manager->CreateConnection(m_connectionName, true);
  connection->SetUrl(url);
  std::weak_ptr<PushService> weak = weak_from_this();
  connection->SetAbortCallback([weak] {
    auto self = weak.lock();
    return !self || self->m_pollStopped.load();
  });
  connection->SetReceiveCallback(dispatcher::BoundedSink(body));
  if (mutualAuth) connection->EnableMutualAuth();
  connection->AddHeader("Expect", "");
  m_dispatcher->AddAccessHeaders(connection, path, "POST");
  connection->SetTimeout3(std::chrono::seconds(40));
  // A held long poll sends nothing for a while: its total bound is its only
  // one, not the engine's silence guard.
  connection->SetTimeout4(std::chrono::seconds(40));
  connection->SetIntOption2(0);
  return connection;
}

std::string PushService::Exchange(const std::string& path, const std::string& text) {
  auto sink = std::make_shared<std::string>();
  auto request = [this, &path, &text](const std::string& url, std::shared_ptr<std::string> body, bool verify) {
    auto connection = GetPollingConnection(url, path, body, verify);
    connection->SetBody(text, kJsonType);
    return connection->Post(path);
  };
  m_dispatcher->SendRequestToAccessInternal(request, [this] { return m_pollStopped.load(); }, sink);
  return *sink;
}

template <typename T>
bool PushService::ChainGoesOn(const T& envelope, bool& result) {
  if (envelope.ret < 0) {
    const int64_t code = envelope.error ? envelope.error->code : -1;
    if (code == kErrorUnauthorized) m_pushErrorSignal();
    result = code == kErrorRetry;
    return false;
  }
  if (!envelope.data) {
    result = false;
    return false;
  }
  return true;
}

bool PushService::MessagePolling(Cycle& cycle) {
  const std::string text = serialize::ToJsonString(nlohmann::json(PollingRequest{cycle.basic}));
  return ParsePollingResponse(cycle, Exchange(m_pollingPath, text));
}

bool PushService::MessageSync(Cycle& cycle, const std::string& body) {
  return ParseSyncResponse(cycle, Exchange(m_gatewayPath, body));
}

bool PushService::MessageAck(Cycle& cycle, const std::string& body) {
  return ParseAckResponse(cycle, Exchange(m_gatewayPath, body));
}

bool PushService::ParsePollingResponse(Cycle& cycle, const std::string& body) {
  m_logger->Debug("ParsePollingResponse {}", body);
  const auto envelope = dispatcher::ReadReplyEnvelope<CountData>(body);
  bool result = false;
  if (!ChainGoesOn(envelope, result)) return result;
  std::vector<int32_t> sids;
  for (const auto& [key, value] : *envelope.data) sids.push_back(SidFromKey(key));
  return MessageSync(cycle, BuildSyncBody(sids));
}

bool PushService::ParseSyncResponse(Cycle& cycle, const std::string& body) {
  m_logger->Debug("ParseSyncResponse {}", body);
  const auto envelope = dispatcher::ReadReplyEnvelope<SyncData>(body);
  bool result = false;
  if (!ChainGoesOn(envelope, result)) return result;
  if (envelope.data->empty()) return true;
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (const auto& [key, response] : *envelope.data) {
    const int32_t sid = SidFromKey(key);
    cycle.responses[sid] = response;
    cycle.dropped.erase(sid);
    // Nothing to acknowledge for a sid without items.
    if (!response.items.empty()) pairs.emplace_back(sid, response.items.back().seqId);
  }
  return MessageAck(cycle, BuildAckBody(pairs));
}

bool PushService::ParseAckResponse(Cycle& cycle, const std::string& body) {
  m_logger->Debug("ParseAckResponse {}", body);
  const auto envelope = dispatcher::ReadReplyEnvelope<CountData>(body);
  bool result = false;
  if (!ChainGoesOn(envelope, result)) return result;
  for (const auto& [key, value] : *envelope.data) {
    if (value != 0) continue;
    const int32_t sid = SidFromKey(key);
    m_logger->Debug("m_syncResponseMap erase {}", sid);
    cycle.responses.erase(sid);
    cycle.dropped.insert(sid);
  }
  return true;
}

}  // namespace marl::push_service
