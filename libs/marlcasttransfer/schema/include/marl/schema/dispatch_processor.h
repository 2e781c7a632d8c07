#pragma once

#include <memory>

#include <thrift/TDispatchProcessor.h>
#include <thrift/protocol/TProtocol.h>

namespace marl::schema {

// Message entry shared by every processor generated from this library's IDL
// (the generated processors derive from it instead of the runtime's
// TDispatchProcessor, which other code in the process keeps using as is).
//
// process() reads one message header and then:
//  - CALL (1) or ONEWAY (4): returns dispatchCall() for the name and seqid;
//  - EXCEPTION (3): skips its one-struct body, finishes the message and the
//    input transport's read, and returns true; nothing is dispatched or
//    written, and the next message can be read;
//  - any other type: reports "received invalid message type %d from client"
//    through apache::thrift::GlobalOutput and returns false with the body
//    unread, so that a server closes the connection.
// Protocol and transport errors leave process() unchanged. Not thread-safe:
// one thread runs a processor's messages, one at a time.
class DispatchProcessor : public ::apache::thrift::TDispatchProcessor {
 public:
  using ::apache::thrift::TProcessor::process;

  bool process(std::shared_ptr<::apache::thrift::protocol::TProtocol> in,
               std::shared_ptr<::apache::thrift::protocol::TProtocol> out,
               void* connectionContext) override;
};

}  // namespace marl::schema
