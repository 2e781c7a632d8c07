#pragma once

#include <map>
#include <memory>
#include <string>

#include "marl/thrift/transport/tls_socket_factory.h"

namespace marl::rpc_client {

// Profile keys: trusted equipment certificates (this key and every key that
// begins with it, PEM), and the switch that lets TLS connections over TCP
// accept a certificate that does not name the host's address (bool, default
// false; for rooms whose certificates lack their address).
inline constexpr const char* kEquipmentCertificateKey = "global.corvane_equipment_cert";
inline constexpr const char* kRelaxHostIdentityKey = "rpc_client.tls_relax_host_identity";

// The factory and OEM layers of the profile store only (OEM over factory),
// sorted by key: values a user or a program's override cannot change.
std::map<std::string, std::string> ListDeviceProfile();

// The values of every device-profile key beginning with
// kEquipmentCertificateKey, each followed by "\n", in key order.
std::string GetEquipmentCertificates();

// kRelaxHostIdentityKey from the device profile, read on each call.
bool IsHostIdentityRelaxed();

// The process-wide TLS socket factory, made on first use (serialised) and
// never replaced: TLS 1.3 only, peer certificate required and verified
// against GetEquipmentCertificates() as read then, Thrift size limits of
// RpcTransportConfiguration(). When no certificate can be read the first call
// throws TlsException; the factory stays, and every handshake then fails
// verification (reason 134).
std::shared_ptr<marl::thrift::transport::TlsSocketFactory> GetRpcSslSocketFactory();

}  // namespace marl::rpc_client
