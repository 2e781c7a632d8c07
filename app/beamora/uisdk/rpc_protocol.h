#pragma once
// The protocol the UI-SDK server speaks: Thrift's binary protocol in network
// byte order, strict write, with limits far above any valid call (the texts
// and lists of the service are tiny); Thrift's own message cap stays behind.
// Not unlimited: a peer's announced length was allocated before a byte came.

#include <memory>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TTransport.h>

namespace rpc::server {

inline constexpr int32_t kRpcStringLimit = 65536;
inline constexpr int32_t kRpcContainerLimit = 4096;

inline std::shared_ptr<apache::thrift::protocol::TProtocolFactory> MakeRpcProtocolFactory() {
  return std::make_shared<apache::thrift::protocol::TBinaryProtocolFactoryT<apache::thrift::transport::TTransport>>(
      kRpcStringLimit, kRpcContainerLimit, false, true);
}

}  // namespace rpc::server
