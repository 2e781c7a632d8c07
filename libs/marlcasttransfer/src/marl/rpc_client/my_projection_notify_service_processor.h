#pragma once

#include <memory>
#include <string>

#include "marl/schema/ProjectionNotifyService.h"

namespace marl::rpc_client {

// The projection-notify processor with its own dispatch step: a call of an
// unknown method (exact, case-sensitive name) is read to its end and dropped,
// and nothing is ever written back, since every method is one-way. One
// thread: the notify thread of one connection.
class MyProjectionNotifyServiceProcessor : public PJ::ProjectionNotifyServiceProcessor {
 public:
  explicit MyProjectionNotifyServiceProcessor(std::shared_ptr<PJ::ProjectionNotifyServiceIf> handler)
      : PJ::ProjectionNotifyServiceProcessor(std::move(handler)) {}

  // True for the 38 wire names of the service.
  static bool IsKnownMethod(const std::string& name);

 protected:
  bool dispatchCall(apache::thrift::protocol::TProtocol* iprot, apache::thrift::protocol::TProtocol* oprot,
                    const std::string& fname, int32_t seqid, void* callContext) override;
};

}  // namespace marl::rpc_client
