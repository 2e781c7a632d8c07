#include "marl/rpc_client/transport/rpc_ssl_socket_factory.h"

#include <mutex>

#include "marl/base/profile/profile.h"
#include "marl/rpc_client/transport/transport_factory.h"

namespace marl::rpc_client {

std::map<std::string, std::string> ListDeviceProfile() { return base::profile::ProfileListGetDefaults(); }

std::string GetEquipmentCertificates() {
  const std::string prefix = kEquipmentCertificateKey;
  std::string text;
  for (const auto& [key, value] : ListDeviceProfile()) {
    if (key.compare(0, prefix.size(), prefix) == 0) {
      text += value;
      text += "\n";
    }
  }
  return text;
}

bool IsHostIdentityRelaxed() {
  const auto values = ListDeviceProfile();
  auto it = values.find(kRelaxHostIdentityKey);
  if (it == values.end()) return false;
  std::string v = it->second;
  for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return v == "true" || v == "1";
}

std::shared_ptr<marl::thrift::transport::TlsSocketFactory> GetRpcSslSocketFactory() {
  static std::mutex mutex;
  static std::shared_ptr<marl::thrift::transport::TlsSocketFactory> factory;
  std::lock_guard<std::mutex> lock(mutex);
  if (factory) return factory;
  factory = std::make_shared<marl::thrift::transport::TlsSocketFactory>();
  factory->setConfiguration(RpcTransportConfiguration());
  factory->loadTrustedCertificatesContent(GetEquipmentCertificates());
  return factory;
}

}  // namespace marl::rpc_client
