#include "marl/cast_transfer/ucp/ucp_common.h"

#include <cstring>
#include <exception>

#include "marl/base/log/log_manager.h"
#include "marl/base/profile/profile.h"
#include "marl/base/threading/fiber.h"

namespace marl::cast_transfer::ucp {

namespace {

bool IsPem(const std::string& text) { return text.find("-----BEGIN") != std::string::npos; }

void AssignPemOrFile(const std::string& value, std::string& pem, std::string& file) {
  if (value.empty()) return;
  if (IsPem(value)) {
    pem = value;
  } else {
    file = value;
  }
}

}  // namespace

UcpTlsSettings UcpTlsSettings::FromProfile() {
  using marl::base::profile::ProfileGet;
  UcpTlsSettings settings;
  ProfileGet("global.room_device_management_tool_cert", settings.serverCertificate);
  ProfileGet("global.room_device_management_tool_privatekey", settings.serverPrivateKey);
  ProfileGet("global.room_device_management_tool_password", settings.serverKeyPassword);
  ProfileGet("global.ucp_client_trust_anchors", settings.clientTrustAnchors);
  ProfileGet("global.ucp_client_verify_peer", settings.clientVerifyPeer);
  return settings;
}

msglink::TlsOptions UcpTlsSettings::ServerOptions() const {
  msglink::TlsOptions tls;
  tls.enabled = true;
  AssignPemOrFile(serverCertificate, tls.certificatePem, tls.certificateFile);
  AssignPemOrFile(serverPrivateKey, tls.privateKeyPem, tls.privateKeyFile);
  tls.privateKeyPassword = serverKeyPassword;
  return tls;
}

msglink::TlsOptions UcpTlsSettings::ClientOptions() const {
  msglink::TlsOptions tls;
  tls.enabled = true;
  tls.verifyPeer = clientVerifyPeer;
  AssignPemOrFile(clientTrustAnchors, tls.trustAnchorsPem, tls.trustAnchorsFile);
  return tls;
}

UcpMessageInfo ToMessageInfo(const msglink::Message& message) {
  return UcpMessageInfo{message.body, message.path, message.requestId};
}

void ServeUsbKeyRequest(std::weak_ptr<void> owner, std::weak_ptr<UcpEventSignals> events, int channelId,
                        const msglink::Message& message, std::shared_ptr<msglink::UsbKeyAnswer> answer) {
  using marl::base::threading::Fiber;
  auto info = ToMessageInfo(message);
  auto job = [owner, events, channelId, info, answer] {
    auto logger = marl::base::log::LogManager::GetCommonLogger(kLogTag);
    std::size_t length = 0;
    auto alive = owner.lock();
    auto signals = events.lock();
    if (!alive || !signals) {
      logger->Warn("channelId:{} OnUsbKeyAuth: the UCP endpoint is gone, answering empty", channelId);
    } else {
      try {
        auto answers = signals->onUsbKeyAuth(info);
        if (answers.empty() || answers.front().empty()) {
          logger->Warn("channelId:{} OnUsbKeyAuth: no answer", channelId);
        } else if (answers.front().size() > answer->Capacity()) {
          logger->Warn("channelId:{} OnUsbKeyAuth: answer of {} bytes exceeds {} bytes", channelId,
                       answers.front().size(), answer->Capacity());
        } else {
          std::memcpy(answer->Buffer(), answers.front().data(), answers.front().size());
          length = answers.front().size();
        }
      } catch (const std::exception& e) {
        logger->Error("channelId:{} OnUsbKeyAuth raised: {}", channelId, e.what());
      } catch (...) {
        logger->Error("channelId:{} OnUsbKeyAuth raised", channelId);
      }
    }
    answer->Complete(length);
  };
  auto worker = Fiber::GetWorkerExecutorNoexcept();
  if (!worker) {
    answer->Complete(0);
    return;
  }
  worker->Post(std::move(job), "UcpClient.OnUsbKeyAuth", [answer] { answer->Complete(0); });
}

}  // namespace marl::cast_transfer::ucp
