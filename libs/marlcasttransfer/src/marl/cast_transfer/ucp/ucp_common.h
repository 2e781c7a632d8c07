#pragma once

#include <memory>
#include <string>

#include "marl/cast_transfer/cast_transfer_signals.h"
#include "msglink/types.h"

namespace marl::cast_transfer::ucp {

inline constexpr char kLogTag[] = "marl.cast_transfer";

// TLS material of the module's UCP endpoints. Each text is PEM or a file
// path. Secrets are never logged.
struct UcpTlsSettings {
  std::string serverCertificate;
  std::string serverPrivateKey;
  std::string serverKeyPassword;
  std::string clientTrustAnchors;  // empty: the system's store
  bool clientVerifyPeer = true;

  // Server identity from "global.room_device_management_tool_cert",
  // "global.room_device_management_tool_privatekey" and
  // "global.room_device_management_tool_password"; client trust from
  // "global.ucp_client_trust_anchors" and "global.ucp_client_verify_peer".
  static UcpTlsSettings FromProfile();
  msglink::TlsOptions ServerOptions() const;
  msglink::TlsOptions ClientOptions() const;
};

UcpMessageInfo ToMessageInfo(const msglink::Message& message);

// Serves one USB-key request of the UCP library: a job "UcpClient.OnUsbKeyAuth"
// on the worker executor raises `events->onUsbKeyAuth` and copies the first
// answer into `answer` when it is not empty and fits. `answer` is completed
// in every case (empty on no answer, exception, a dropped job or when
// `owner` is gone by then), so the waiting library thread is always released.
void ServeUsbKeyRequest(std::weak_ptr<void> owner, std::weak_ptr<UcpEventSignals> events, int channelId,
                        const msglink::Message& message, std::shared_ptr<msglink::UsbKeyAnswer> answer);

}  // namespace marl::cast_transfer::ucp
