/*
 * Exercises the host's one-way notifications in two halves. In the first, calls are written into a
 * memory wire, read by the processor and passed through the proxy to a recording handler, so a
 * test can see which calls arrive and that no reply is written. In the second, the module's
 * handler methods are called directly and the converted values are caught from its signals through
 * futures, filled on a separate one-thread executor. The last test asks a module that was never
 * started for its fixed answers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "beamora/testing/thrift/memory_wire.h"
#include "marl/base/threading/thread_pool_executor.h"
#include "my_projection_notify_service_processor.h"
#include "projection_notify_service_proxy.h"
#include "rpc_client_impl.h"

namespace marl::rpc_client {
namespace {

using beamora::testing::thrift::MemoryWire;

// Counts the calls that reach the handler; throws from projectionReject.
class RecordingHandler : public PJ::ProjectionNotifyServiceNull {
 public:
  void projectionStart(int32_t sessionId) override { calls.push_back("projectionStart " + std::to_string(sessionId)); }
  void projectionReject(int32_t) override { throw std::runtime_error("handler failure"); }
  // The proxy is expected to drop this call and updateEncodeResolution; they are recorded so that
  // a leak would show up as an extra entry in the list.
  void updateAPInfo(const std::string&) override { calls.push_back("updateAPInfo"); }
  void updateEncodeResolution(int32_t, int32_t, int32_t) override { calls.push_back("updateEncodeResolution"); }
  void updateBYODSwitchable(bool value) override { calls.push_back(std::string("updateBYODSwitchable ") + (value ? "1" : "0")); }
  std::vector<std::string> calls;
};

// Calls go into `in`, from the generated client or from WriteRaw, and a reply would land in `out`.
// The proxy starts without a handler, and a test attaches one with SetHandler when it wants calls
// delivered.
struct NotifyWire {
  MemoryWire in;
  MemoryWire out;
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::shared_ptr<ProjectionNotifyServiceProxy> proxy = std::make_shared<ProjectionNotifyServiceProxy>();
  // Built from the proxy above and, like the client below, dependent on earlier members: they are
  // initialised in declaration order, so reordering them would use unconstructed objects.
  MyProjectionNotifyServiceProcessor processor{proxy};
  PJ::ProjectionNotifyServiceClient client{in.protocol()};

  // Writes a one-way call named `name` with one i32 argument, by hand.
  void WriteRaw(const std::string& name) {
    // The generated client can only send names that its interface has, so unknown names need a
    // message built field by field.
    auto* p = in.protocol().get();
    p->writeMessageBegin(name, apache::thrift::protocol::T_ONEWAY, 0);
    p->writeStructBegin("args");
    p->writeFieldBegin("x", apache::thrift::protocol::T_I32, 1);
    p->writeI32(5);
    p->writeFieldEnd();
    // The stop marker ends the argument struct; without it a reader would take the following bytes
    // for another field.
    p->writeFieldStop();
    p->writeStructEnd();
    p->writeMessageEnd();
  }
  // Each process call handles one message, so the loop runs until the input is drained. A failed
  // ASSERT_TRUE leaves this helper, which keeps a refused message from looping forever, but the
  // calling test goes on.
  void ProcessAll() {
    while (!in.Bytes().empty()) ASSERT_TRUE(processor.process(in.protocol(), out.protocol(), nullptr));
  }
};

TEST(ProjectionNotifyService, UnknownNamesAreConsumedWithoutAReply) {
  NotifyWire wire;
  wire.proxy->SetHandler(wire.handler);
  // Three of these resemble real method names and differ in case or spelling, so matching has to
  // be exact.
  for (const char* name : {"ProjectionStart", "recvShareReqFailed", "projectionstart", "nonsense"}) {
    wire.WriteRaw(name);
  }
  // A valid call behind the unknown ones shows that their arguments were read to the end: leftover
  // bytes would be taken for the start of this message.
  wire.client.projectionStart(9);
  wire.ProcessAll();
  EXPECT_EQ(wire.handler->calls, (std::vector<std::string>{"projectionStart 9"}));
  EXPECT_TRUE(wire.out.Bytes().empty());
}

TEST(ProjectionNotifyService, ProxyDropsTwoMethodsAndEverythingWithoutATarget) {
  NotifyWire wire;
  wire.client.projectionStart(1);  // no target yet
  // The queue is drained before SetHandler, because the target matters when a message is
  // processed, not when it is written.
  wire.ProcessAll();
  wire.proxy->SetHandler(wire.handler);
  wire.client.updateAPInfo("{\"ssid\":\"x\"}");
  wire.client.updateEncodeResolution(1, 2, 3);
  wire.client.projectionReject(4);  // the handler throws: only this one is lost
  wire.client.updateBYODSwitchable(true);
  wire.ProcessAll();
  EXPECT_EQ(wire.handler->calls, (std::vector<std::string>{"updateBYODSwitchable 1"}));
  EXPECT_TRUE(wire.out.Bytes().empty());
  // The wire name really is spelled "updataStatus"; correcting the spelling would stop the method
  // from being recognised.
  EXPECT_TRUE(MyProjectionNotifyServiceProcessor::IsKnownMethod("updataStatus"));
  EXPECT_FALSE(MyProjectionNotifyServiceProcessor::IsKnownMethod("updateStatus"));
}

// The module's handlers emit their signals with converted records.
class ModuleHandlers : public ::testing::Test {
 protected:
  std::shared_ptr<RpcClientImpl> module = std::make_shared<RpcClientImpl>();
  std::shared_ptr<marl::base::threading::ThreadPoolExecutor> executor =
      std::make_shared<marl::base::threading::ThreadPoolExecutor>("test.signals", 1);

  // Connects to the signal and returns a future for its first emission, building T from the
  // arguments. Args follow Signal in the template list, so callers must spell out the signal's
  // type too. Connect before triggering the handler, or the emission may be missed.
  template <typename T, typename Signal, typename... Args>
  std::future<T> Next(Signal& signal) {
    auto promise = std::make_shared<std::promise<T>>();
    // Setting a promise twice throws, so later emissions are ignored. Promise and flag are shared
    // because the callback outlives this call.
    auto done = std::make_shared<std::once_flag>();
    connections.emplace_back(signal.Connect(
        [promise, done](const Args&... args) {
          std::call_once(*done, [&] { promise->set_value(T(args...)); });
        },
        executor, "test"));
    return promise->get_future();
  }
  // Declared last and so destroyed first, while the executor and the module with its signals still
  // exist.
  std::vector<marl::base::threading::ScopedSignalConnection> connections;
};

TEST_F(ModuleHandlers, SignalsCarryConvertedValues) {
  auto& s = module->GetRpcClientSignals();
  auto resolution = Next<std::pair<ResolutionType, int>, decltype(s.setResolution), ResolutionType, int>(s.setResolution);
  module->setResolution(static_cast<PJ::ResolutionType::type>(1), 30);
  ASSERT_EQ(resolution.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(resolution.get(), std::make_pair(ResolutionType::RT_1080P, 30));

  auto status = Next<CastStatus, decltype(s.updateStatus), CastStatus>(s.updateStatus);
  PJ::ProjectionStatus host;
  // Only this flag is set; the other four are checked to be false below, which would catch a
  // conversion that mixes up its fields.
  host.hasShare = true;
  host.resolution.width = 1280;
  host.resolution.height = 720;
  host.resolution.fps = 25;
  module->updataStatus(host);
  ASSERT_EQ(status.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const CastStatus got = status.get();
  EXPECT_TRUE(got.hasShare);
  EXPECT_FALSE(got.sharing || got.recording || got.recvShare || got.active);
  EXPECT_EQ(got.resolution.width, 1280);
  EXPECT_EQ(got.resolution.fps, 25);

  auto failed = Next<std::pair<int, RecvError>, decltype(s.recvShareReqFailed), int, RecvError>(s.recvShareReqFailed);
  // The handler's name lacks the final "d" that the signal's name has; the error value 1 must come
  // out as userReject.
  module->recvShareReqFaile(12, static_cast<PJ::RecvError::type>(1));
  ASSERT_EQ(failed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(failed.get(), std::make_pair(12, RecvError::userReject));
}

TEST_F(ModuleHandlers, ModuleBeforeStartAnswersFixedValues) {
  EXPECT_FALSE(module->Connect("127.0.0.1"));
  EXPECT_EQ(module->GetPodControllerTransportState(), ConnectState::Disconnected);
  EXPECT_FALSE(module->PodStartShare());
  EXPECT_FALSE(module->GetGadgetChannelType());
  // Before OnStart the setter has no visible effect: the getter still answers false afterwards.
  module->SetGadgetChannelType(true);
  EXPECT_FALSE(module->GetGadgetChannelType());
  EXPECT_TRUE(module->PodGetHostInfo().token.empty());
  EXPECT_TRUE(module->PodGetHostWanIp().empty());
  const DownloadServiceInfo download = module->RequestDownload(DownloadRequestInfo{});
  EXPECT_EQ(download.error, 6);
  EXPECT_EQ(download.port, -1);
  EXPECT_EQ(module->GetUpgradeIdInfo("hw").ret, -1);
  EXPECT_EQ(module->GetBootInfo(ClientLoadingInfo{}).id, -1);
  const TransferProgress progress = module->GetTransferProgress();
  EXPECT_EQ(progress.transferredSize, 0);
  EXPECT_EQ(progress.totalSize, 0);
}

}  // namespace
}  // namespace marl::rpc_client
