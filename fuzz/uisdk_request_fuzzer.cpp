// Bytes a local program sends to the UI-SDK socket, processed as the server
// processes them: its bounded binary protocol, the multiplexed processor and
// the service's processor, one message after the other while the processor
// keeps the connection, into a handler that answers without the UI.
#include <string>
#include <thrift/TOutput.h>
#include <thrift/processor/TMultiplexedProcessor.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "beamora_thrift/Beamora.h"
#include "uisdk/rpc_protocol.h"

namespace {

void Silent(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  apache::thrift::GlobalOutput.setOutputFunction(&Silent);
  apache::thrift::TMultiplexedProcessor processor;
  processor.registerProcessor("beamora", std::make_shared<beamora_thrift::BeamoraProcessor>(
                                             std::make_shared<beamora_thrift::BeamoraNull>()));
  auto input = std::make_shared<apache::thrift::transport::TMemoryBuffer>(const_cast<std::uint8_t*>(data),
                                                                          static_cast<uint32_t>(size));
  auto output = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  const auto factory = rpc::server::MakeRpcProtocolFactory();
  auto in = factory->getProtocol(input);
  auto out = factory->getProtocol(output);
  try {
    while (input->available_read() > 0 && processor.process(in, out, nullptr)) {
    }
  } catch (const std::exception&) {
    // The server ends the connection.
  }
  return 0;
}
