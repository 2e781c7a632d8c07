#pragma once

#include <memory>
#include <string>

#include <thrift/TProcessor.h>
#include <thrift/protocol/TProtocol.h>

namespace beamora::testing::thrift {

// Runs processor.process(protocol, protocol) until it returns false or the
// connection ends, on the calling thread. Returns "" when the peer closed the
// connection (end of file), otherwise what ended the loop: "process returned
// false" or the text of the exception.
std::string ProcessUntilClosed(::apache::thrift::TProcessor& processor,
                               const std::shared_ptr<::apache::thrift::protocol::TProtocol>& protocol);

}  // namespace beamora::testing::thrift
