#include "P2PChannelContext.h"

#include "AVCP2PChannel.h"
#include "CmMutex.h"
#include "CmTrace.h"

namespace p2p {
namespace {

using LogCallback = void (*)(P2PLOG_LEVEL, const char*, int);

CCmMutexThreadRecursive& LogMutex() {
  static CCmMutexThreadRecursive* mutex = new CCmMutexThreadRecursive();
  return *mutex;
}

LogCallback g_log_callback = nullptr;

void LogBridge(CMTRACE_LEVEL_TYPE level, const char* text, int length) {
  CCmScopedLock guard(LogMutex());
  if (g_log_callback) g_log_callback(static_cast<P2PLOG_LEVEL>(level), text, length);
}

void DefaultFactory(const nov::VideoTrptCtxInfo& info, const nov::NovTrptNegedFeature& feature,
                    CCmComAutoPtr<nov::ISendTrptContextApi>& send, CCmComAutoPtr<nov::IRecvTrptContextApi>& recv) {
  if (!send) nov::ISendTrptContextApi::CreateInstance(send, info, feature);
  if (!recv) nov::IRecvTrptContextApi::CreateInstance(recv, info, feature);
}

}  // namespace

int IP2PChannelContext::CreateInstance(IP2PChannelContext*& out) {
  out = new P2PChannelContext();
  return 0;
}

int IP2PChannelContext::DestroyInstance(IP2PChannelContext*& ctx) {
  delete ctx;
  ctx = nullptr;
  return 0;
}

int P2PGlobalFun::SetLogCallback(LogCallback cb) {
  {
    CCmScopedLock guard(LogMutex());
    if (cb == g_log_callback) return 0;
    g_log_callback = cb;
  }
  // Outside the bridge's lock: a trace write holds the trace's lock while it
  // calls the bridge, which then takes the bridge's.
  CmTraceApi::SetExternalLogCallback(&LogBridge);
  return 0;
}

P2PChannelContext::P2PChannelContext(TrptCtxFactory factory)
    : _factory(factory ? std::move(factory) : TrptCtxFactory(&DefaultFactory)) {
  CM_INFO_TRACE_THIS("[CSCHAN]:" << "P2PChannelContext");
}

P2PChannelContext::~P2PChannelContext() {
  CM_INFO_TRACE_THIS("[CSCHAN]:" << "~P2PChannelContext");
  _recv_ctx = nullptr;
  _send_ctx = nullptr;
}

int P2PChannelContext::CreateChannel(CHANNEL_TYPE type, IP2PChannel*& out, IP2PChannelSink* sink) {
  auto* channel = new AVCP2PChannel(type, sink, this);
  channel->AddReference();
  out = channel;
  return 0;
}

int P2PChannelContext::DestroyChannel(IP2PChannel*& channel) {
  if (auto* avc = dynamic_cast<AVCP2PChannel*>(channel)) avc->ReleaseReference();
  channel = nullptr;
  return 0;
}

int P2PChannelContext::GetTrptCtx(nov::ISendTrptContextApi*& send, nov::IRecvTrptContextApi*& recv,
                                  unsigned int feature) {
  if (!_send_ctx || !_recv_ctx) {
    nov::VideoTrptCtxInfo info;
    info._id = 0;
    info._ownbneck = true;
    nov::NovTrptNegedFeature neged;
    neged.feam = feature;
    neged.para = 2;
    _factory(info, neged, _send_ctx, _recv_ctx);
  }
  send = _send_ctx.Get();
  recv = _recv_ctx.Get();
  return 0;
}

}  // namespace p2p
