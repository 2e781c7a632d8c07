// Thrift messages a room host sends, decoded as the client decodes them: the
// client's bounded protocol (message, string, container and type limits), into
// the answers of the client's calls and the notifications its processors
// take. The first byte chooses the reader.
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marl/rpc_client/transport/transport_factory.h"
#include "marl/schema/DPXController.h"
#include "marl/schema/DPXNotify.h"
#include "marl/schema/FileServer.h"
#include "marl/schema/HostInfoService.h"
#include "marl/schema/Login.h"
#include "marl/schema/ProjectionNotifyService.h"
#include "quiet_logs.h"

namespace {

using Protocol = std::shared_ptr<apache::thrift::protocol::TProtocol>;

// Takes the server's side of a call: the processor reads one message from in and hands it to a
// handler that does nothing. Notifications need this because they arrive as calls, whereas the
// recv_ functions read answers.
template <typename Processor, typename Null>
void Process(const Protocol& in) {
  Processor processor(std::make_shared<Null>());
  // Any reply goes to a memory buffer that is dropped on return. It holds only what the processor
  // writes, so a plain protocol without the client's limits will do.
  auto out = std::make_shared<apache::thrift::protocol::TBinaryProtocol>(
      std::make_shared<apache::thrift::transport::TMemoryBuffer>());
  processor.process(in, out, nullptr);
}

// Each entry reads one kind of message. A recv_ function can be called without its send_ half, as
// it only reads the answer from the protocol. The first input byte picks an entry by position, so
// inserting, removing or reordering entries sends existing inputs to other readers; even appending
// one changes the modulo.
const std::vector<std::function<void(const Protocol&)>>& Readers() {
  static const std::vector<std::function<void(const Protocol&)>> readers = {
      [](const Protocol& p) { LOGIN::HostInfo r; LOGIN::LoginClient(p).recv_login(r); },
      [](const Protocol& p) { LOGIN::HostInfo r; LOGIN::LoginClient(p).recv_clientInfo(r); },
      [](const Protocol& p) { LOGIN::ShareRouteInfo r; LOGIN::LoginClient(p).recv_getShareRoute(r); },
      [](const Protocol& p) { LOGIN::ClientBootInfo r; LOGIN::LoginClient(p).recv_getbootinfo(r); },
      [](const Protocol& p) { LOGIN::DownloadServiceInfo r; LOGIN::LoginClient(p).recv_requesetDownload(r); },
      [](const Protocol& p) { LOGIN::UpgradeIdInfo r; LOGIN::LoginClient(p).recv_getUpgradeId(r); },
      [](const Protocol& p) { std::string r; LOGIN::LoginClient(p).recv_checkversion(r); },
      [](const Protocol& p) { Download::fileinfo r; Download::FileServerClient(p).recv_getfileinfo(r); },
      [](const Protocol& p) { Download::dataslice r; Download::FileServerClient(p).recv_getdata(r); },
      [](const Protocol& p) { std::string r; HostInfoService::HostInfoServiceClient(p).recv_getWANIp(r); },
      [](const Protocol& p) { LOGIN::HostInfo r; DPX::DPXControllerClient(p).recv_GetHostInfo(r); },
      [](const Protocol& p) { std::string r; DPX::DPXControllerClient(p).recv_GetConnectID(r); },
      [](const Protocol& p) { DPX::DPXNotifyClient(p).recv_checkAlive(); },
      [](const Protocol& p) { Process<PJ::ProjectionNotifyServiceProcessor, PJ::ProjectionNotifyServiceNull>(p); },
      [](const Protocol& p) { Process<DPX::DPXNotifyProcessor, DPX::DPXNotifyNull>(p); },
  };
  return readers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  beamora::fuzz::QuietLogs();
  // Thrift's output function is global to the process, so it is replaced once, at the first input,
  // rather than on each run.
  static const bool quietThrift = [] {
    apache::thrift::GlobalOutput.setOutputFunction([](const char*) {});
    return true;
  }();
  (void)quietThrift;
  // An empty input has no byte to choose a reader, and TMemoryBuffer takes a 32-bit length, so a
  // larger size would be cut short by the cast below.
  if (size < 1 || size - 1 > 0xFFFFFFFFu) return 0;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  bytes.reserve(bytes.size() + 1);  // TMemoryBuffer must not observe a null buffer, even an empty one
  // OBSERVE makes the buffer read bytes in place, without copying or owning them. The vector must
  // therefore outlive the buffer and must not be resized from here on.
  auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>(
      bytes.data(), static_cast<std::uint32_t>(bytes.size()), apache::thrift::transport::TMemoryBuffer::OBSERVE,
      marl::rpc_client::RpcTransportConfiguration());
  const Protocol protocol = marl::rpc_client::CreateBoundedProtocol(buffer);
  const auto& readers = Readers();
  try {
    // With the 15 readers above, a first byte of 17 picks index 2, the getShareRoute answer. Only
    // Thrift's own exceptions count as a refusal; another type, such as std::bad_alloc, leaves the
    // function and fails the run.
    readers[data[0] % readers.size()](protocol);
  } catch (const apache::thrift::TException&) {
    // refused: the client drops that connection
  }
  return 0;
}
