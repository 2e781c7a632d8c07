/*
 * Reads a message header and chooses by its type: calls go to the generated subclass through
 * dispatchCall, exception messages are finished here, and other types are refused.
 */
#include "marl/schema/dispatch_processor.h"

#include <string>

#include <thrift/Thrift.h>

namespace marl::schema {

using ::apache::thrift::protocol::TMessageType;
using ::apache::thrift::protocol::TProtocol;

bool DispatchProcessor::process(std::shared_ptr<TProtocol> in, std::shared_ptr<TProtocol> out,
                                void* connectionContext) {
  std::string name;
  TMessageType type;
  int32_t seqid = 0;
  in->readMessageBegin(name, type, seqid);

  switch (type) {
    case ::apache::thrift::protocol::T_CALL:
    case ::apache::thrift::protocol::T_ONEWAY:
      // Only the header has been consumed here, so dispatchCall has to read the body and write any
      // answer itself.
      return dispatchCall(in.get(), out.get(), name, seqid, connectionContext);
    case ::apache::thrift::protocol::T_EXCEPTION:
      in->skip(::apache::thrift::protocol::T_STRUCT);
      in->readMessageEnd();
      in->getTransport()->readEnd();
      return true;
    default:
      ::apache::thrift::GlobalOutput.printf("received invalid message type %d from client", type);
      return false;
  }
}

}  // namespace marl::schema
