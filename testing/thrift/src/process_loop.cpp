#include "beamora/testing/thrift/process_loop.h"

#include <exception>

#include <thrift/transport/TTransportException.h>

namespace beamora::testing::thrift {

using ::apache::thrift::transport::TTransportException;

std::string ProcessUntilClosed(::apache::thrift::TProcessor& processor,
                               const std::shared_ptr<::apache::thrift::protocol::TProtocol>& protocol) {
  try {
    while (processor.process(protocol, protocol, nullptr)) {
    }
    return "process returned false";
  } catch (const TTransportException& e) {
    return e.getType() == TTransportException::END_OF_FILE ? std::string() : std::string(e.what());
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace beamora::testing::thrift
