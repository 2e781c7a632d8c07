// The processors: the library's message step (EXCEPTION messages dropped) in
// every processor, dispatch, unknown methods, handler failures, event-handler
// hooks, processor factories.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <thrift/TApplicationException.h>
#include <thrift/TOutput.h>
#include <thrift/TProcessor.h>

#include "beamora/testing/thrift/memory_wire.h"
#include "marl/schema/DPXController.h"
#include "marl/schema/DPXNotify.h"
#include "marl/schema/FileServer.h"
#include "marl/schema/HostInfoService.h"
#include "marl/schema/Login.h"
#include "marl/schema/ProjectionNotifyService.h"
#include "marl/schema/ProjectionService.h"
#include "marl/schema/dispatch_processor.h"

namespace {

using beamora::testing::thrift::Hex;
using beamora::testing::thrift::MemoryWire;
using ::apache::thrift::TApplicationException;
using ::apache::thrift::TProcessor;
using ::apache::thrift::protocol::TMessageType;
using ::apache::thrift::protocol::TProtocol;

// Checked at compile time: a processor generated on top of the runtime's TDispatchProcessor would
// still build and dispatch, but would lose the library's handling of EXCEPTION messages.
static_assert(std::is_base_of_v<marl::schema::DispatchProcessor, PJ::ProjectionServiceProcessor>);
static_assert(std::is_base_of_v<marl::schema::DispatchProcessor, PJ::ProjectionNotifyServiceProcessor>);
static_assert(std::is_base_of_v<marl::schema::DispatchProcessor, LOGIN::LoginProcessor>);
static_assert(std::is_base_of_v<marl::schema::DispatchProcessor, DPX::DPXControllerProcessor>);
static_assert(std::is_base_of_v<marl::schema::DispatchProcessor, DPX::DPXNotifyProcessor>);
static_assert(std::is_base_of_v<marl::schema::DispatchProcessor, HostInfoService::HostInfoServiceProcessor>);
static_assert(std::is_base_of_v<marl::schema::DispatchProcessor, Download::FileServerProcessor>);

// Feeds messages to a processor and reads what it answers.
class Exchange {
 public:
  // Messages pile up in m_in until Process takes them one at a time, so a test can queue a whole
  // conversation first. Args only needs a const write(TProtocol*).
  template <typename Args>
  Exchange& Send(const std::string& name, TMessageType type, int32_t seqid, const Args& args) {
    m_in.protocol()->writeMessageBegin(name, type, seqid);
    args.write(m_in.protocol().get());
    m_in.protocol()->writeMessageEnd();
    return *this;
  }
  Exchange& SendRaw(const std::string& bytes) {
    m_in.Feed(bytes);
    return *this;
  }
  // Handles one message per call; the connection context is null because no server stands behind
  // the exchange.
  bool Process(TProcessor& processor) { return processor.process(m_in.protocol(), m_out.protocol(), nullptr); }

  bool InputConsumed() const { return m_in.Bytes().empty(); }
  std::string Output() const { return m_out.Bytes(); }

  struct Reply {
    std::string name;
    TMessageType type;
    int32_t seqid;
    // Filled only for an EXCEPTION reply; otherwise it keeps its default state and body holds the
    // data.
    TApplicationException exception;
    std::string body;  // hex of the body for a REPLY
  };
  // Takes one reply off the output, leaving later ones for the next call. An answer of a type
  // other than EXCEPTION is skipped as a struct, and its bytes are recovered from the difference:
  // Bytes() holds the unread part, so the old content minus the length still left is what the skip
  // consumed.
  Reply ReadReply() {
    Reply reply;
    m_out.protocol()->readMessageBegin(reply.name, reply.type, reply.seqid);
    if (reply.type == ::apache::thrift::protocol::T_EXCEPTION) {
      reply.exception.read(m_out.protocol().get());
    } else {
      const std::string before = m_out.Bytes();
      m_out.protocol()->skip(::apache::thrift::protocol::T_STRUCT);
      reply.body = Hex(before.substr(0, before.size() - m_out.Bytes().size()));
    }
    m_out.protocol()->readMessageEnd();
    return reply;
  }

 private:
  MemoryWire m_in;
  MemoryWire m_out;
};

// An EXCEPTION message as a peer would send it, with a struct body.
struct ExceptionBody {
  uint32_t write(TProtocol* protocol) const {
    return TApplicationException(TApplicationException::INTERNAL_ERROR, "peer failure").write(protocol);
  }
};

struct EmptyBody {
  uint32_t write(TProtocol* protocol) const {
    return protocol->writeStructBegin("x") + protocol->writeFieldStop() + protocol->writeStructEnd();
  }
};

// make builds a new processor on each call, so no processor state passes from one test to another.
// The service name goes into SCOPED_TRACE, which tells which entry failed inside a loop.
struct ProcessorCase {
  const char* service;
  std::function<std::shared_ptr<TProcessor>()> make;
};

// Holds the same seven services as the static assertions above; a new processor belongs in both
// places, or the loops below will not cover it. The generated Null handlers are enough, because
// the messages sent in those loops never reach a handler.
const ProcessorCase kProcessors[] = {
    {"ProjectionService",
     [] { return std::make_shared<PJ::ProjectionServiceProcessor>(std::make_shared<PJ::ProjectionServiceNull>()); }},
    {"ProjectionNotifyService",
     [] {
       return std::make_shared<PJ::ProjectionNotifyServiceProcessor>(
           std::make_shared<PJ::ProjectionNotifyServiceNull>());
     }},
    {"Login", [] { return std::make_shared<LOGIN::LoginProcessor>(std::make_shared<LOGIN::LoginNull>()); }},
    {"DPXController",
     [] { return std::make_shared<DPX::DPXControllerProcessor>(std::make_shared<DPX::DPXControllerNull>()); }},
    {"DPXNotify", [] { return std::make_shared<DPX::DPXNotifyProcessor>(std::make_shared<DPX::DPXNotifyNull>()); }},
    {"HostInfoService",
     [] {
       return std::make_shared<HostInfoService::HostInfoServiceProcessor>(
           std::make_shared<HostInfoService::HostInfoServiceNull>());
     }},
    {"FileServer",
     [] { return std::make_shared<Download::FileServerProcessor>(std::make_shared<Download::FileServerNull>()); }},
};

// GlobalOutput takes a plain function pointer, which cannot carry an object, so the captured text
// has to live in a global.
std::string g_output;
void CaptureOutput(const char* message) { g_output += message; }

// GlobalOutput is shared by the whole process. The constructor clears the text and installs the
// capture; the destructor puts back the runtime's default writer, also when an assertion or
// exception ends the test early.
class GlobalOutputCapture {
 public:
  GlobalOutputCapture() {
    g_output.clear();
    ::apache::thrift::GlobalOutput.setOutputFunction(&CaptureOutput);
  }
  ~GlobalOutputCapture() {
    ::apache::thrift::GlobalOutput.setOutputFunction(&::apache::thrift::TOutput::errorTimeWrapper);
  }
};

// The exception comes first so that the unknown call behind it proves two things: the dropped
// message was consumed to its last byte, and the processor goes on working. The unknown call also
// returns true, since answering with UNKNOWN_METHOD leaves the connection usable.
TEST(SchemaProcessors, EveryProcessorDropsExceptionMessagesAndReadsOn) {
  for (const auto& c : kProcessors) {
    SCOPED_TRACE(c.service);
    auto processor = c.make();
    Exchange exchange;
    exchange.Send("anything", ::apache::thrift::protocol::T_EXCEPTION, 3, ExceptionBody())
        .Send("NoSuchMethod", ::apache::thrift::protocol::T_CALL, 5, EmptyBody());

    EXPECT_TRUE(exchange.Process(*processor));
    EXPECT_TRUE(exchange.Output().empty());
    EXPECT_TRUE(exchange.Process(*processor));
    EXPECT_TRUE(exchange.InputConsumed());

    const auto reply = exchange.ReadReply();
    EXPECT_EQ(reply.name, "NoSuchMethod");
    EXPECT_EQ(reply.type, ::apache::thrift::protocol::T_EXCEPTION);
    EXPECT_EQ(reply.seqid, 5);
    EXPECT_EQ(reply.exception.getType(), TApplicationException::UNKNOWN_METHOD);
    EXPECT_STREQ(reply.exception.what(), "Invalid method name: 'NoSuchMethod'");
  }
}

// REPLY is type 2, hence the number in the expected text. The capture is created anew in each
// round, so the text from one processor does not add to that of the next.
TEST(SchemaProcessors, EveryProcessorRefusesReplyMessages) {
  for (const auto& c : kProcessors) {
    SCOPED_TRACE(c.service);
    GlobalOutputCapture capture;
    auto processor = c.make();
    Exchange exchange;
    exchange.Send("x", ::apache::thrift::protocol::T_REPLY, 1, EmptyBody());
    EXPECT_FALSE(exchange.Process(*processor));
    EXPECT_EQ(g_output, "received invalid message type 2 from client");
    EXPECT_FALSE(exchange.InputConsumed());
    EXPECT_TRUE(exchange.Output().empty());
  }
}

// Records every hook with its name.
class RecordingEventHandler : public ::apache::thrift::TProcessorEventHandler {
 public:
  void* getContext(const char* name, void*) override {
    Add("getContext", name);
    return this;
  }
  void freeContext(void*, const char* name) override { Add("freeContext", name); }
  void preRead(void*, const char* name) override { Add("preRead", name); }
  void postRead(void*, const char* name, uint32_t) override { Add("postRead", name); }
  void preWrite(void*, const char* name) override { Add("preWrite", name); }
  void postWrite(void*, const char* name, uint32_t) override { Add("postWrite", name); }
  void asyncComplete(void*, const char* name) override { Add("asyncComplete", name); }
  void handlerError(void*, const char* name) override { Add("handlerError", name); }

  // Kept in call order, as "hook Service.method"; tests clear it between messages to see one call
  // at a time.
  std::vector<std::string> hooks;

 private:
  void Add(const char* hook, const char* name) { hooks.push_back(std::string(hook) + " " + name); }
};

std::vector<std::string> Hooks(const std::string& name, std::initializer_list<const char*> hooks) {
  std::vector<std::string> result;
  for (const char* hook : hooks) {
    result.push_back(std::string(hook) + " " + name);
  }
  return result;
}

struct LoginHandler : LOGIN::LoginNull {
  int32_t ping(const std::string& id) override { return static_cast<int32_t>(id.size()); }
  void reportNetState(const LOGIN::ClientNetState&) override { throw std::runtime_error("report failed"); }
  void checkversion(std::string&, const LOGIN::LoginInfo&, const bool) override {
    throw std::invalid_argument("bad version");
  }
};

TEST(SchemaProcessors, LoginCallsRepliesAndHooks) {
  auto events = std::make_shared<RecordingEventHandler>();
  LOGIN::LoginProcessor processor(std::make_shared<LoginHandler>());
  processor.setEventHandler(events);

  LOGIN::Login_ping_args ping;
  ping.id = "four";
  Exchange exchange;
  exchange.Send("ping", ::apache::thrift::protocol::T_CALL, 41, ping);
  ASSERT_TRUE(exchange.Process(processor));
  auto reply = exchange.ReadReply();
  EXPECT_EQ(reply.name, "ping");
  EXPECT_EQ(reply.type, ::apache::thrift::protocol::T_REPLY);
  EXPECT_EQ(reply.seqid, 41);
  // The result is 4, the length of "four", in field 0 as a 32-bit integer, followed by the stop
  // byte.
  EXPECT_EQ(reply.body, "08 00 00 00 00 00 04 00");
  EXPECT_EQ(events->hooks,
            Hooks("Login.ping", {"getContext", "preRead", "postRead", "preWrite", "postWrite", "freeContext"}));

  events->hooks.clear();
  // A oneway caller expects no answer, so the handler's exception ends at the handlerError hook;
  // process() still returns true and nothing is written.
  exchange.Send("reportNetState", ::apache::thrift::protocol::T_ONEWAY, 0, LOGIN::Login_reportNetState_args());
  ASSERT_TRUE(exchange.Process(processor));
  EXPECT_TRUE(exchange.Output().empty());
  EXPECT_EQ(events->hooks,
            Hooks("Login.reportNetState", {"getContext", "preRead", "postRead", "handlerError", "freeContext"}));

  events->hooks.clear();
  // The what() text of a standard exception becomes an EXCEPTION reply of type UNKNOWN with the
  // call's own sequence id. preWrite and postWrite are absent although a reply goes out, as they
  // surround successful results only.
  exchange.Send("checkversion", ::apache::thrift::protocol::T_CALL, 42, LOGIN::Login_checkversion_args());
  ASSERT_TRUE(exchange.Process(processor));
  reply = exchange.ReadReply();
  EXPECT_EQ(reply.type, ::apache::thrift::protocol::T_EXCEPTION);
  EXPECT_EQ(reply.name, "checkversion");
  EXPECT_EQ(reply.seqid, 42);
  EXPECT_EQ(reply.exception.getType(), TApplicationException::UNKNOWN);
  EXPECT_STREQ(reply.exception.what(), "bad version");
  EXPECT_EQ(events->hooks,
            Hooks("Login.checkversion", {"getContext", "preRead", "postRead", "handlerError", "freeContext"}));

  events->hooks.clear();
  // Method names are case-sensitive, so Ping is unknown. It is turned away before getContext,
  // which is why the hooks list holds NotifyConnected alone.
  exchange.Send("Ping", ::apache::thrift::protocol::T_CALL, 43, ping)
      .Send("NotifyConnected", ::apache::thrift::protocol::T_CALL, 44, LOGIN::Login_NotifyConnected_args());
  ASSERT_TRUE(exchange.Process(processor));
  ASSERT_TRUE(exchange.Process(processor));
  EXPECT_TRUE(events->hooks == Hooks("Login.NotifyConnected", {"getContext", "preRead", "postRead", "preWrite",
                                                               "postWrite", "freeContext"}));
  reply = exchange.ReadReply();
  EXPECT_EQ(reply.exception.getType(), TApplicationException::UNKNOWN_METHOD);
  EXPECT_STREQ(reply.exception.what(), "Invalid method name: 'Ping'");
  EXPECT_EQ(reply.seqid, 43);
  reply = exchange.ReadReply();
  EXPECT_EQ(reply.name, "NotifyConnected");
  EXPECT_EQ(reply.body, "00");
}

// Writes the decoded arguments as text, so one comparison covers which methods ran, in what order
// and with what values. ShareStop throws and records nothing.
struct NotifyCalls : DPX::DPXNotifyNull {
  void KeypadClick(const bool down) override { calls.push_back("KeypadClick " + std::to_string(down)); }
  void ServiceChanged(const DPX::ServiceType::type type, const bool connected) override {
    calls.push_back("ServiceChanged " + DPX::to_string(type) + " " + std::to_string(connected));
  }
  void ShareStart(const int32_t session, const DPX::ShareInfo& info) override {
    calls.push_back("ShareStart " + std::to_string(session) + " " + info.codec + std::to_string(info.width));
  }
  void ShareStop(const int32_t) override { throw std::runtime_error("stop failed"); }
  std::vector<std::string> calls;
};

// A body builder for arguments that arrive with other wire types.
struct RawBody {
  // Writes field headers and values only; write() adds the struct frame and the stop marker.
  // writeFieldEnd is left out because it writes nothing in the binary protocol, and the field
  // names do not reach the wire either: the id and type decide how a field is read.
  std::function<void(TProtocol*)> fields;
  uint32_t write(TProtocol* protocol) const {
    protocol->writeStructBegin("raw");
    fields(protocol);
    protocol->writeFieldStop();
    return protocol->writeStructEnd();
  }
};

TEST(SchemaProcessors, PodNotificationsAndCheckAlive) {
  auto handler = std::make_shared<NotifyCalls>();
  auto events = std::make_shared<RecordingEventHandler>();
  DPX::DPXNotifyProcessor processor(handler);
  processor.setEventHandler(events);

  // With no field present, down keeps its default and the handler still runs, giving "KeypadClick
  // 0".
  const RawBody noFields{[](TProtocol*) {}};
  const RawBody serviceSeven{[](TProtocol* p) {
    p->writeFieldBegin("eServiceType", ::apache::thrift::protocol::T_I32, 1);
    p->writeI32(7);
    p->writeFieldBegin("bConnected", ::apache::thrift::protocol::T_BOOL, 2);
    p->writeBool(true);
  }};
  // Field 2 should be a struct. The integer 99 is skipped because of its type, so the handler gets
  // session 12 with a default ShareInfo, whose width prints as 0.
  const RawBody shareInfoAsI32{[](TProtocol* p) {
    p->writeFieldBegin("iSessionId", ::apache::thrift::protocol::T_I32, 1);
    p->writeI32(12);
    p->writeFieldBegin("stInfo", ::apache::thrift::protocol::T_I32, 2);
    p->writeI32(99);
  }};
  DPX::DPXNotify_ShareStop_args stop;
  stop.iSessionId = 1;

  Exchange exchange;
  exchange.Send("KeypadClick", ::apache::thrift::protocol::T_ONEWAY, 0, noFields)
      .Send("ServiceChanged", ::apache::thrift::protocol::T_ONEWAY, 0, serviceSeven)
      .Send("ShareStart", ::apache::thrift::protocol::T_ONEWAY, 0, shareInfoAsI32)
      .Send("ShareStop", ::apache::thrift::protocol::T_ONEWAY, 0, stop)
      .Send("checkAlive", ::apache::thrift::protocol::T_CALL, 7, DPX::DPXNotify_checkAlive_args());
  // The fourth message is ShareStop: its handler throws, yet Process returns true and the output
  // stays empty, so one failing notification does not end the stream.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(exchange.Process(processor));
  }
  EXPECT_TRUE(exchange.Output().empty());
  EXPECT_EQ(handler->calls, (std::vector<std::string>{"KeypadClick 0", "ServiceChanged 7 1", "ShareStart 12 0"}));

  events->hooks.clear();
  ASSERT_TRUE(exchange.Process(processor));
  const auto reply = exchange.ReadReply();
  EXPECT_EQ(reply.name, "checkAlive");
  EXPECT_EQ(reply.type, ::apache::thrift::protocol::T_REPLY);
  EXPECT_EQ(reply.seqid, 7);
  EXPECT_EQ(reply.body, "00");
  EXPECT_EQ(events->hooks, Hooks("DPXNotify.checkAlive",
                                 {"getContext", "preRead", "postRead", "preWrite", "postWrite", "freeContext"}));

  // An unknown name sent as ONEWAY is still answered.
  exchange.Send("KeypadClicks", ::apache::thrift::protocol::T_ONEWAY, 0, noFields);
  ASSERT_TRUE(exchange.Process(processor));
  EXPECT_STREQ(exchange.ReadReply().exception.what(), "Invalid method name: 'KeypadClicks'");
}

struct ProjectionNotifyCalls : PJ::ProjectionNotifyServiceNull {
  void setIsTalking(const bool talking) override { calls.push_back("setIsTalking " + std::to_string(talking)); }
  void updateHostBYODStatus(const PJ::ByodStatus::type status) override {
    calls.push_back("updateHostBYODStatus " + PJ::to_string(status));
  }
  void setResolution(const PJ::ResolutionType::type type, const int32_t fps) override {
    calls.push_back("setResolution " + PJ::to_string(type) + " " + std::to_string(fps));
  }
  std::vector<std::string> calls;
};

// The shape the RPC client core gives its notify processor: known names go
// to the generated step, unknown ones are dropped without an answer.
class DroppingNotifyProcessor : public PJ::ProjectionNotifyServiceProcessor {
 public:
  using PJ::ProjectionNotifyServiceProcessor::ProjectionNotifyServiceProcessor;

 protected:
  // Called after the header has been read, so a dropped message still has to be consumed here in
  // the same steps as an EXCEPTION message: body, message end, transport end. Otherwise the next
  // header would be read from the start of this body.
  bool dispatchCall(TProtocol* in, TProtocol* out, const std::string& name, int32_t seqid, void* context) override {
    // The test must come before the base call, which answers unknown names with an exception. A
    // new notification has to be listed here, or it is dropped silently even though the generated
    // processor knows it.
    if (name != "setIsTalking" && name != "updateHostBYODStatus" && name != "setResolution") {
      in->skip(::apache::thrift::protocol::T_STRUCT);
      in->readMessageEnd();
      in->getTransport()->readEnd();
      return true;
    }
    return PJ::ProjectionNotifyServiceProcessor::dispatchCall(in, out, name, seqid, context);
  }
};

TEST(SchemaProcessors, ProjectionNotificationsDecodeLeniently) {
  auto handler = std::make_shared<ProjectionNotifyCalls>();
  DroppingNotifyProcessor processor(handler);
  // A 32-bit integer where a bool is due is skipped, not converted, so the 1 is lost and the
  // handler sees false.
  const RawBody talkingAsI32{[](TProtocol* p) {
    p->writeFieldBegin("isTalking", ::apache::thrift::protocol::T_I32, 1);
    p->writeI32(1);
  }};
  const RawBody byodSeven{[](TProtocol* p) {
    p->writeFieldBegin("status", ::apache::thrift::protocol::T_I32, 1);
    p->writeI32(7);
  }};
  // Field 3 belongs to no argument of setResolution and is skipped, so a message from a peer with
  // additional fields can still be read.
  const RawBody resolutionWithExtra{[](TProtocol* p) {
    p->writeFieldBegin("type", ::apache::thrift::protocol::T_I32, 1);
    p->writeI32(2);
    p->writeFieldBegin("fps", ::apache::thrift::protocol::T_I32, 2);
    p->writeI32(30);
    p->writeFieldBegin("extra", ::apache::thrift::protocol::T_STRING, 3);
    p->writeString("x");
  }};
  Exchange exchange;
  // Five messages make three handler calls: updateStatus is dropped by dispatchCall, and x already
  // in process() because of its type.
  exchange.Send("setIsTalking", ::apache::thrift::protocol::T_ONEWAY, 0, talkingAsI32)
      .Send("updateStatus", ::apache::thrift::protocol::T_ONEWAY, 0, EmptyBody())
      .Send("updateHostBYODStatus", ::apache::thrift::protocol::T_ONEWAY, 0, byodSeven)
      .Send("x", ::apache::thrift::protocol::T_EXCEPTION, 0, ExceptionBody())
      .Send("setResolution", ::apache::thrift::protocol::T_ONEWAY, 0, resolutionWithExtra);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(exchange.Process(processor));
  }
  EXPECT_TRUE(exchange.InputConsumed());
  EXPECT_TRUE(exchange.Output().empty());
  EXPECT_EQ(handler->calls,
            (std::vector<std::string>{"setIsTalking 0", "updateHostBYODStatus 7", "setResolution 2 30"}));
}

struct FailingFiles : Download::FileServerNull {
  void upload(const std::string&) override { throw std::runtime_error("disk full"); }
  void getdata(Download::dataslice& slice, const int32_t offset, const int32_t size) override {
    slice.offset = offset;
    slice.size = size;
    // Needs the explicit length, as the data begins with a zero byte.
    slice.data = std::string("\x00\x01", 2);
  }
};

TEST(SchemaProcessors, FileServerWritesNothingForUploadAndRepliesToGetdata) {
  auto events = std::make_shared<RecordingEventHandler>();
  Download::FileServerProcessor processor(std::make_shared<FailingFiles>());
  processor.setEventHandler(events);
  Download::FileServer_upload_args upload;
  upload.data = "abc";
  Download::FileServer_getdata_args getdata;
  getdata.offset = 8;
  getdata.size = 2;
  Exchange exchange;
  exchange.Send("upload", ::apache::thrift::protocol::T_ONEWAY, 0, upload)
      .Send("getdata", ::apache::thrift::protocol::T_CALL, 3, getdata);
  // The failed upload leaves no bytes behind, so the first reply found below belongs to getdata.
  ASSERT_TRUE(exchange.Process(processor));
  EXPECT_TRUE(exchange.Output().empty());
  ASSERT_TRUE(exchange.Process(processor));
  const auto reply = exchange.ReadReply();
  EXPECT_EQ(reply.name, "getdata");
  // Field 0 holds the nested slice: offset 8, size 2, an untouched third field of 0, and two data
  // bytes. The two closing zero bytes end the slice and then the result.
  EXPECT_EQ(reply.body,
            "0C 00 00 08 00 01 00 00 00 08 08 00 02 00 00 00 02 08 00 03 00 00 00 00 0B 00 04 00 00 00 02 00 01 00 00");
  const auto uploadHooks =
      Hooks("FileServer.upload", {"getContext", "preRead", "postRead", "handlerError", "freeContext"});
  const auto getdataHooks =
      Hooks("FileServer.getdata", {"getContext", "preRead", "postRead", "preWrite", "postWrite", "freeContext"});
  // One list serves both messages, as the hooks were not cleared in between; it also pins down
  // that upload's context is freed before getdata starts.
  std::vector<std::string> expected = uploadHooks;
  expected.insert(expected.end(), getdataHooks.begin(), getdataHooks.end());
  EXPECT_EQ(events->hooks, expected);
}

// Each handler is allocated in getHandler and belongs to the caller until it comes back through
// releaseHandler, which deletes it. The counters show whether both sides match.
struct CountingFactory : HostInfoService::HostInfoServiceIfFactory {
  HostInfoService::HostInfoServiceIf* getHandler(const ::apache::thrift::TConnectionInfo&) override {
    ++handed;
    return new HostInfoService::HostInfoServiceNull();
  }
  void releaseHandler(HostInfoService::HostInfoServiceIf* handler) override {
    ++released;
    delete handler;
  }
  int handed = 0;
  int released = 0;
};

TEST(SchemaProcessors, FactoryHandsTheHandlerBackOnce) {
  auto factory = std::make_shared<CountingFactory>();
  HostInfoService::HostInfoServiceProcessorFactory processors(factory);
  // getProcessor asks the factory for one handler and ties its release to the processor's
  // lifetime, so handling a message does not release it.
  auto processor = processors.getProcessor(::apache::thrift::TConnectionInfo());
  Exchange exchange;
  exchange.Send("getWANIp", ::apache::thrift::protocol::T_CALL, 1, HostInfoService::HostInfoService_getWANIp_args());
  EXPECT_TRUE(exchange.Process(*processor));
  EXPECT_EQ(exchange.ReadReply().body, "0B 00 00 00 00 00 00 00");
  EXPECT_EQ(factory->handed, 1);
  EXPECT_EQ(factory->released, 0);
  // Drops the last reference to the processor; the handler goes back to the factory at that
  // moment, once.
  processor.reset();
  EXPECT_EQ(factory->released, 1);
}

}  // namespace
