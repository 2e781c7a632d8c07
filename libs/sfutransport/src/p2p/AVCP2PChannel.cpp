/*
 * Runs one peer-to-peer channel for media and reliable signal data over an external socket. Public
 * calls copy their input and queue an event, and the event does the work on the network thread, so
 * Start has to come first to supply that thread. Outgoing packets of both sorts meet in
 * SendToNetwork, which adds a header with the channel type and a session id. Incoming ones are
 * checked against that header and go on to the media or signal transport, whose results reach the
 * channel's sink. A peer that shows up with a new session id makes both transports start afresh.
 */
#include "AVCP2PChannel.h"

#include <sys/time.h>

#include <string>

#include "AutoDuppedBlock.h"
#include "CmClock.h"
#include "CmEventQueue.h"
#include "CmInetAddr.h"
#include "CmThread.h"
#include "CmTrace.h"
#include "P2PChanPdu.h"

namespace p2p {
namespace {
constexpr const char kSource[] = "sfu/p2pchannel/avc_p2p_channel";
constexpr uint32_t kMaxUnitExtra = 24;
// Number of packets with a foreign session id it takes before the peer counts as restarted, so
// that a stray late packet or two does not reset the channel.
constexpr uint32_t kSsidChangeAfter = 3;

// Every channel event carries its channel; all but the work event hold a
// reference, and so does the work event here, so that a channel destroyed
// without Stop is not started from a freed pointer.
template <typename T>
class ChannelEvent : public ICmEvent {
 public:
  ChannelEvent(uint32_t aType, T* aOwner) : ICmEvent(aType), _owner(aOwner) {}
  CmResultCode OnEventFire() override {
    if (!_owner) {
      CmAssertFailed(kSource, __LINE__, "_owner != nullptr");
      return -1;
    }
    Fire(*_owner.Get());
    return CM_OK;
  }

 protected:
  virtual void Fire(T& owner) = 0;

 private:
  CCmComAutoPtr<T> _owner;
};

template <typename T>
class AvcTrptWorkEvent : public ChannelEvent<T> {
 public:
  AvcTrptWorkEvent(T* aOwner, bool aStart) : ChannelEvent<T>(T::kEventWork, aOwner), _start(aStart) {}

 private:
  void Fire(T& owner) override { owner.OnWorkW(_start); }
  const bool _start;
};

template <typename T>
class P2PMediaDataSendEvent : public ChannelEvent<T> {
 public:
  P2PMediaDataSendEvent(T* aOwner, CCmMessageBlock* aData, const nov::DataAttr& aAttr)
      : ChannelEvent<T>(T::kEventSendMedia, aOwner), _data(aData), _attr(aAttr) {}

 private:
  void Fire(T& owner) override {
    // The block is null if no copy could be made; then nothing is sent.
    if (CCmMessageBlock* data = _data.Get()) owner.SendMediaDataN(*data, _attr);
  }
  AutoDuppedBlock _data;
  const nov::DataAttr _attr;
};

template <typename T>
class P2PSignalDataSendEvent : public ChannelEvent<T> {
 public:
  P2PSignalDataSendEvent(T* aOwner, CCmMessageBlock* aData)
      : ChannelEvent<T>(T::kEventSendSignal, aOwner), _data(aData) {}

 private:
  void Fire(T& owner) override {
    if (CCmMessageBlock* data = _data.Get()) owner.SendSignalDataN(*data);
  }
  AutoDuppedBlock _data;
};

template <typename T>
class P2PTargetRateUpdateEvent : public ChannelEvent<T> {
 public:
  P2PTargetRateUpdateEvent(T* aOwner, uint32_t aRate) : ChannelEvent<T>(T::kEventTargetRate, aOwner), _rate(aRate) {}

 private:
  void Fire(T& owner) override { owner.UpdateTargetSendRateN(_rate); }
  const uint32_t _rate;
};

template <typename T>
class P2PClearCacheEvent : public ChannelEvent<T> {
 public:
  explicit P2PClearCacheEvent(T* aOwner) : ChannelEvent<T>(T::kEventClearCache, aOwner) {}

 private:
  void Fire(T& owner) override { owner.ClearCacheW(); }
};

// One copy of the caller's bytes, which it may reuse once the call returns.
CCmMessageBlock* CopyOf(const unsigned char* data, unsigned int len) {
  CCmMessageBlock block(len, reinterpret_cast<const char*>(data), 0, len);
  return block.DuplicateChained();
}

nov::DataAttr ToDataAttr(const MediaAttribute& attr) {
  nov::DataAttr out;
  out._priority = static_cast<int32_t>(attr.priority);
  out._timestamp = attr.timestamp;
  out._frameend = attr.frameend != 0;
  out._medctrl = attr.medctrl != 0;
  // This and the next two values are the same for every packet; only the fields above come from
  // the caller.
  out._movie = 1;
  out._word = 100;
  out._byte = 0;
  return out;
}

int ToBoundary(int ret) {
  // Internal result codes do not leave the public interface: callers see 0 or P2P_ERROR_FAILURE,
  // and the assert log marks the failure.
  if (ret == CM_OK) return 0;
  CmAssertFailed(kSource, __LINE__, "CM_SUCCEEDED(ret)");
  return P2P_ERROR_FAILURE;
}

uint32_t TransportKind(CHANNEL_TYPE type) {
  // Only types 1, 3 and 4 have a mapping of their own, and 4 becomes 5. Type 2 and any unlisted
  // value end up as kind 2.
  switch (type) {
    case 1: return 1;
    case 3: return 3;
    case 4: return 5;
    default: return 2;
  }
}
}  // namespace

std::string AVCP2PChannel::sfu_version;

AVCP2PChannel::AVCP2PChannel(CHANNEL_TYPE type, IP2PChannelSink* sink, IP2PChanOwner* owner)
    : _chantype(type), _owner(owner), _csink(sink) {
  CM_INFO_TRACE_THIS("[CSCHAN]:" << "AVCP2PChannel" << " chantype=" << static_cast<unsigned long>(_chantype)
                                 << " avc p2p build version=" << sfu_version);
}

// Runs StopN for a channel that is going away, without a reference on it.
class AvcTrptFinalStopEvent : public ICmEvent {
 public:
  explicit AvcTrptFinalStopEvent(AVCP2PChannel* aOwner) : ICmEvent(AVCP2PChannel::kEventWork), _owner(aOwner) {}
  CmResultCode OnEventFire() override {
    _owner->OnWorkW(false);
    return CM_OK;
  }

 private:
  // A plain pointer, because a counted one taken inside the destructor would drop back to zero and
  // destroy the channel a second time. It holds only as long as the destructor waits, so the event
  // has to be sent, not posted.
  AVCP2PChannel* const _owner;
};

AVCP2PChannel::~AVCP2PChannel() {
  CM_INFO_TRACE_THIS("[CSCHAN]:" << "~AVCP2PChannel" << " chantype=" << static_cast<unsigned long>(_chantype));
  // Released without Stop while running: the receive thread, the transports
  // and the timer belong to the network thread and must end there before
  // the members go.
  if (_ext_trpt || _metric_timer.IsScheduled()) {
    ACmThread* thread = _work_thread.load(std::memory_order_acquire);
    ICmEventQueue* queue = thread ? thread->GetEventQueue() : nullptr;
    if (!queue || CM_FAILED(queue->SendEvent(new AvcTrptFinalStopEvent(this)))) {
      // The network thread cannot be reached, so the transport is shut down from here to end its
      // calls into this object and its socket.
      if (_ext_trpt) _ext_trpt->DeInit();
    }
  }
  // After a final stop on the network thread the steps from here on find little left to do; they
  // matter when that stop could not run.
  _metric_timer.Cancel();
  if (_sigtrpt) _sigtrpt->Stop();
  _sigtrpt.reset();
  // StartN gave the external transport a plain pointer to this socket, so it may go only after
  // DeInit.
  _own_socket.reset();
  _ext_trpt = nullptr;
}

uint16_t AVCP2PChannel::SsidAt(int64_t wallMs) {
  // Keeps the low 16 bits of the time in ms: 65541 gives 5, and 65536 gives 0, which becomes 1.
  // Zero is reserved, as _peer_ssid uses it for a peer not heard yet.
  const auto ssid = static_cast<uint16_t>(wallMs);
  return ssid == 0 ? 1 : ssid;
}

void AVCP2PChannel::ConvertNetStatis(const nov::NetTrptStatis& in, NetStatistics& out) {
  out.plr = in.plr;
  out.loss_pkts = in.loss_pkts;
  out.jit = in.jitter;
  out.rtt = in.rtt;
  out.bitrate = in.bitrate;
  out.bwe = in.bwe;
}

int AVCP2PChannel::PostWorkThreadEvent(ICmEvent* ev) {
  ACmThread* thread = _work_thread.load(std::memory_order_acquire);
  ICmEventQueue* queue = thread ? thread->GetEventQueue() : nullptr;
  if (!queue) {
    // The event is taken over in any case, so callers must not free it after a failure. Having no
    // queue usually means that Start has not run.
    delete ev;
    CM_ERROR_TRACE_THIS("[CSCHAN]:" << "PostWorkThreadEvent" << " workthd=null");
    return CM_ERROR_FAILURE;
  }
  const CmResultCode ret = queue->PostEvent(ev, ICmEventQueue::EPRIORITY_NORMAL);
  CM_ASSERTE_AT(kSource, CM_SUCCEEDED(ret));
  return static_cast<int>(ret);
}

int AVCP2PChannel::SendWorkThreadEvent(ICmEvent* ev) {
  ACmThread* thread = _work_thread.load(std::memory_order_acquire);
  ICmEventQueue* queue = thread ? thread->GetEventQueue() : nullptr;
  if (!queue) {
    delete ev;
    CM_ERROR_TRACE_THIS("[CSCHAN]:" << "SendWorkThreadEvent" << " workthd=null");
    return CM_ERROR_FAILURE;
  }
  // Unlike PostWorkThreadEvent this waits for the event to run, which Stop relies on when it frees
  // the socket right afterwards.
  const CmResultCode ret = queue->SendEvent(ev);
  CM_ASSERTE_AT(kSource, CM_SUCCEEDED(ret));
  return static_cast<int>(ret);
}

int AVCP2PChannel::Start(const P2PChannConfigure& cfg) {
  // A stored thread marks the channel as started; a further call returns 0 and ignores its
  // configuration.
  if (_work_thread.load(std::memory_order_acquire)) return 0;
  CM_INFO_TRACE_THIS("[CSCHAN]:" << "Start");
  _cfg = cfg;
  // The address strings belong to the caller and may be gone once this returns. They are used
  // below through cfg only, so the kept copy must not point at them.
  _cfg.localaddr = nullptr;
  _cfg.remoteaddr = nullptr;
  // Without a socket from the caller the channel opens its own, and then both addresses must be
  // given and not empty.
  if (!cfg.extsock) {
    const char* tmp = cfg.localaddr;
    CM_ASSERTE_RETURN_AT(kSource, tmp != nullptr && *tmp != 0, P2P_ERROR_FAILURE);
    tmp = cfg.remoteaddr;
    CM_ASSERTE_RETURN_AT(kSource, tmp != nullptr && *tmp != 0, P2P_ERROR_FAILURE);
    CM_INFO_TRACE_THIS("[CSCHAN]:" << "Start" << " localaddr=" << cfg.localaddr << " localport="
                                   << static_cast<unsigned long>(cfg.localport) << " remoteaddr=" << cfg.remoteaddr
                                   << " remoteport=" << static_cast<unsigned long>(cfg.remoteport));
    const CCmInetAddr local(cfg.localaddr, cfg.localport);
    const CCmInetAddr remote(cfg.remoteaddr, cfg.remoteport);
    _own_socket = std::make_unique<ExternalSocket>();
    _own_socket->Open(local, remote);
  }
  ACmThread* thread = CCmThreadManager::Instance()->GetThread(CCmThreadManager::TT_NETWORK);
  if (!thread) {
    CmAssertFailed(kSource, __LINE__, "_work_thread != nullptr");
    return P2P_ERROR_FAILURE;
  }
  // Stored before the post, which reads it to find the queue. The release order also makes _cfg
  // and _own_socket visible to a thread that loads the pointer with acquire.
  _work_thread.store(thread, std::memory_order_release);
  const int ret = PostWorkThreadEvent(new AvcTrptWorkEvent<AVCP2PChannel>(this, true));
  CM_ASSERTE_RETURN_AT(kSource, CM_SUCCEEDED(ret), P2P_ERROR_FAILURE);
  // 0 says only that the start was queued. If StartN fails later, that shows up in the log and not
  // here.
  return 0;
}

int AVCP2PChannel::Stop() {
  CM_INFO_TRACE_THIS("[CSCHAN]:" << "Stop");
  const int ret = SendWorkThreadEvent(new AvcTrptWorkEvent<AVCP2PChannel>(this, false));
  if (ret != CM_OK) {
    // The network thread is gone (process exit): the receive thread must
    // still stop calling the user's socket before the user frees it.
    if (_work_thread.load(std::memory_order_acquire) && _ext_trpt) _ext_trpt->DeInit();
    return ToBoundary(ret);
  }
  // StopN has finished by now and has shut down the transport that used this socket, so it can be
  // closed from the calling thread.
  if (_own_socket) {
    _own_socket->Close();
    _own_socket.reset();
  }
  CM_INFO_TRACE_THIS("[CSCHAN]:" << "Stop" << " stopped");
  return 0;
}

int AVCP2PChannel::UpdateTargetSendRate(unsigned int bps) {
  return ToBoundary(PostWorkThreadEvent(new P2PTargetRateUpdateEvent<AVCP2PChannel>(this, bps)));
}

int AVCP2PChannel::SendMedia(const unsigned char* data, unsigned int len, const MediaAttribute& attr) {
  // 0 means queued, not sent. Data and attributes are both copied into the event, so the caller's
  // buffers are free again at once.
  return ToBoundary(
      PostWorkThreadEvent(new P2PMediaDataSendEvent<AVCP2PChannel>(this, CopyOf(data, len), ToDataAttr(attr))));
}

int AVCP2PChannel::SendSignal(const unsigned char* data, unsigned int len) {
  return ToBoundary(PostWorkThreadEvent(new P2PSignalDataSendEvent<AVCP2PChannel>(this, CopyOf(data, len))));
}

int AVCP2PChannel::ClearCache() {
  CM_INFO_TRACE_THIS("[CSCHAN]:" << "ClearCache");
  return ToBoundary(PostWorkThreadEvent(new P2PClearCacheEvent<AVCP2PChannel>(this)));
}

void AVCP2PChannel::OnWorkW(bool start) {
  if (start) {
    StartN();
  } else {
    StopN();
  }
}

void AVCP2PChannel::StartN() {
  // A socket supplied by the caller takes precedence; _own_socket exists only when there was none.
  IExternalSocket* sock = _cfg.extsock ? _cfg.extsock : _own_socket.get();
  IP2PExtTransport::CreateInstance(_ext_trpt);
  P2PExtTrptInitParam param;
  param.extptr = sock;
  param.sink = this;
  if (CM_FAILED(_ext_trpt->Init(param))) {
    CM_ERROR_TRACE_THIS("[CSCHAN]:" << "StartN" << " init failed");
    // Leaves the channel started but without a transport. Packets sent in that state end in an
    // assert and are dropped.
    _ext_trpt = nullptr;
    return;
  }
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  // 65 s and 541000 us make 65541 ms and so ssid 5. The widening to 64 bits comes before the
  // multiplication, which would overflow a 32-bit time. The id must be set before the transports
  // start, as each packet carries it.
  _ssid = SsidAt(int64_t{tv.tv_sec} * 1000 + tv.tv_usec / 1000);
  CM_INFO_TRACE_THIS("[CSCHAN]:" << "StartN" << " chantype=" << static_cast<unsigned long>(_chantype)
                                 << " ssid=" << static_cast<unsigned long>(_ssid));
  StartTrptPriv();
}

void AVCP2PChannel::StartTrptPriv() {
  // An existing send transport means the transports are already running.
  if (_send_trpt) return;
  // Both contexts stay null without an owner and are passed on like that.
  nov::ISendTrptContextApi* send = nullptr;
  nov::IRecvTrptContextApi* recv = nullptr;
  if (_owner) _owner->GetTrptCtx(send, recv, _cfg.feature);
  MediumTrptConfig mc;
  mc.kind = TransportKind(_chantype);
  mc.rate = _cfg.target;
  mc.maxprobe = 0;
  mc.appsender = _cfg.trptflags & 1u;
  mc.psendenabled = _cfg.pacing;
  mc.startupsteps = _cfg.startupsteps;
  mc.startupprofile = _cfg.startupprofile;
  mc.timeout = _cfg.timeoutsec;
  // Room for what is added to the payload: a maxdatalen of 1200 gives packets of up to 1224.
  mc.maxpktlen = _cfg.maxdatalen + kMaxUnitExtra;
  StartSendTrpt(mc, send);
  StartRecvTrpt(mc, recv);
  if (_sigtrpt) _sigtrpt->Stop();
  _sigtrpt = std::make_unique<NovMsgReliableTrpt>(this);
  MsgRelTrptConfig rc;
  rc.baseudp = 1;
  rc.fbinc = 0;
  rc.discsec = _cfg.timeoutsec;
  _sigtrpt->Start(rc, this);
  // Started last, because the one-second report asserts that both the send and the receive
  // transport exist.
  _metric_timer.Schedule(this, CCmTimeValue(1, 0), 0);
}

void AVCP2PChannel::StopN() {
  CM_INFO_TRACE_THIS("[CSCHAN]:" << "StopN" << " chantype=" << static_cast<unsigned long>(_chantype));
  // Reception ends first, so no packet comes in while the transports are taken apart. The pointer
  // itself is dropped last, as SendToNetwork asserts when it is null.
  if (_ext_trpt) _ext_trpt->DeInit();
  _ssid = 0;
  // With the peer's id back at 0, the next packet after a new start sets it again without counting
  // as a change.
  _peer_ssid = 0;
  _mismatch = 0;
  StopTrptPriv();
  _ext_trpt = nullptr;
}

void AVCP2PChannel::StopTrptPriv() {
  // Leaves _ext_trpt and _ssid alone, since this also serves the restart after a peer change,
  // where the socket and the channel's own id carry on.
  StopTransports();
  if (_sigtrpt) {
    _sigtrpt->Stop();
    _sigtrpt.reset();
  }
  _metric_timer.Cancel();
}

void AVCP2PChannel::SendMediaDataN(CCmMessageBlock& data, const nov::DataAttr& attr) {
  // The time is taken when the network thread picks the packet up, so time spent waiting in the
  // queue is not part of it.
  SendMediaData(data, attr, CmClock::NowMs());
}

void AVCP2PChannel::SendSignalDataN(CCmMessageBlock& data) {
  nov::IReliabeTrptApi* sig = _sigtrpt ? _sigtrpt->Transport() : nullptr;
  // There is no signal transport before StartN or after StopN, so a message arriving then is
  // dropped. SendSignal has already returned 0 by that time.
  if (!sig) {
    CmAssertFailed(kSource, __LINE__, "_sigtrpt != nullptr");
    return;
  }
  const CmResultCode ret = sig->SendData(data);
  CM_ASSERTE_AT(kSource, CM_SUCCEEDED(ret));
}

void AVCP2PChannel::UpdateTargetSendRateN(uint32_t rate) { UpdateMediaRate(rate); }

void AVCP2PChannel::ClearCacheW() { ClearSendCache(); }

int AVCP2PChannel::SendToNetwork(CCmMessageBlock& datagram) {
  // The header gets only the low four bits of the type while the receiver compares with its full
  // type, so types have to stay within 0 to 15.
  const P2PPduData pdu(static_cast<uint8_t>(_chantype & 0x0Fu), _ssid);
  CCmMessageBlock* duped = pdu.EncodeWithBlock(datagram);
  CM_ASSERTE_RETURN_AT(kSource, duped != nullptr, CM_ERROR_FAILURE);
  if (_ext_trpt) {
    _ext_trpt->SendData(*duped);
  } else {
    CmAssertFailed(kSource, __LINE__, "m_pRawPtr");
  }
  // The encoded chain is owned here and is freed whether or not it could be sent; the caller's
  // datagram is a separate matter.
  duped->DestroyChained();
  return 0;
}

void AVCP2PChannel::OnExtNetRecvData(CCmMessageBlock& data) {
  P2PCHN_PDU_TYPE type{};
  const CmResultCode peeked = P2PChanPduBase::PeekPduType(data, type);
  if (CM_FAILED(peeked)) {
    CmAssertFailed(kSource, __LINE__, "CM_SUCCEEDED(ret)");
    return;
  }
  if (type != P2PCHN_PDU_DATA) {
    CM_ERROR_TRACE_THIS("[CSCHAN]:" << "OnExtNetRecvData" << " invalid pt=" << static_cast<unsigned long>(type));
    return;
  }
  P2PPduData data_pdu;
  const CmResultCode ret = data_pdu.DecodeHeader(data);
  CM_ASSERTE_RETURN_VOID_AT(kSource, CM_SUCCEEDED(ret));
  // Checked before the session id is looked at, so a packet for another channel type can neither
  // set nor change the peer.
  CM_ASSERTE_RETURN_VOID_AT(kSource, data_pdu._chan_type == _chantype);
  // The first packet decides the peer's id; 0 cannot be a real one, because SsidAt never returns
  // it.
  if (_peer_ssid == 0) {
    CM_INFO_TRACE_THIS("[CSCHAN]:" << "OnExtNetRecvData" << " first peerssid="
                                   << static_cast<unsigned long>(data_pdu.ssid));
    _peer_ssid = data_pdu.ssid;
  } else if (data_pdu.ssid != _peer_ssid && ++_mismatch >= kSsidChangeAfter) {
    CM_ERROR_TRACE_THIS("[CSCHAN]:" << "OnExtNetRecvData" << " changed oldssid="
                                    << static_cast<unsigned long>(_peer_ssid)
                                    << " newssid=" << static_cast<unsigned long>(data_pdu.ssid));
    _peer_ssid = data_pdu.ssid;
    _mismatch = 0;
    // A peer draws its id once per start, so a new one points to a restarted peer that knows
    // nothing of the old transports' state. The packet that caused the switch then goes to the new
    // ones.
    StopTrptPriv();
    StartTrptPriv();
  }
  OnRecvNetData(data);
}

int AVCP2PChannel::SendRelUnit(CCmMessageBlock& unit) { return SendToNetwork(unit); }

void AVCP2PChannel::OnRecvRelData(CCmMessageBlock& data) {
  if (!_csink) return;
  // A single block is handed over without a copy, so the pointer is good only during the callback.
  if (data.GetNext() == nullptr) {
    _csink->OnRecvSignal(reinterpret_cast<const unsigned char*>(data.GetBlockReadPtr()), data.GetBlockLength());
    return;
  }
  // A fragmented message arrives as the chain of its units' payloads; it is
  // joined here, as dropping chains would lose every message longer than
  // one unit.
  const std::string whole = data.FlattenChained();
  // The joined copy ends with this method, so the sink has to take what it wants to keep before it
  // returns.
  _csink->OnRecvSignal(reinterpret_cast<const unsigned char*>(whole.data()), static_cast<unsigned int>(whole.size()));
}

void AVCP2PChannel::OnSendUnblocked() { CmAssertFailed(kSource, __LINE__, "false"); }

int AVCP2PChannel::SendPduToNetwork(CCmMessageBlock& pdu) { return SendToNetwork(pdu); }

int AVCP2PChannel::SendCtrlPduToNetwork(CCmMessageBlock& pdu, int64_t now) {
  const int ret = SendToNetwork(pdu);
  // The signal transport is told the send time of control packets too, whatever SendToNetwork
  // returned.
  if (nov::IReliabeTrptApi* sig = _sigtrpt ? _sigtrpt->Transport() : nullptr) sig->UpdateSendTime(now);
  return ret;
}

void AVCP2PChannel::DeliverMedia(CCmMessageBlock& data, int64_t) {
  if (nov::IReliabeTrptApi* sig = _sigtrpt ? _sigtrpt->Transport() : nullptr) sig->RequestPeerResponse();
  // The sink takes one pointer and one length, so media must arrive as one block. A chain is
  // dropped here, whereas OnRecvRelData joins it.
  CM_ASSERTE_RETURN_VOID_AT(kSource, data.GetNext() == nullptr);
  if (_csink) {
    _csink->OnRecvMedia(reinterpret_cast<const unsigned char*>(data.GetBlockReadPtr()), data.GetBlockLength());
  }
}

void AVCP2PChannel::DeliverSignalUnit(CCmMessageBlock& unit) {
  // Units go through the reliable transport first; complete messages come back from it through
  // OnRecvRelData.
  if (nov::IReliabeTrptApi* sig = _sigtrpt ? _sigtrpt->Transport() : nullptr) sig->OnReceiveData(unit);
}

void AVCP2PChannel::NotifyNoData() {
  if (_csink) _csink->OnChannelNotify();
}

void AVCP2PChannel::NotifyNetRecved(int64_t) {
  if (nov::IReliabeTrptApi* sig = _sigtrpt ? _sigtrpt->Transport() : nullptr) sig->RequestPeerResponse();
}

void AVCP2PChannel::NotifyPeerHeard(int64_t now) {
  if (nov::IReliabeTrptApi* sig = _sigtrpt ? _sigtrpt->Transport() : nullptr) sig->UpdateRecvTime(now);
}

void AVCP2PChannel::OnSuspend() {
  CM_ASSERTE_RETURN_VOID_AT(kSource, _csink != nullptr);
  // A suspended sender is reported as a rate of 0. The 4 goes in the field where OnUpdateRate puts
  // the indication it was given.
  _csink->OnEstimatedBitRate(P2PChannelEstimate{4, 0});
}

void AVCP2PChannel::OnResume(uint32_t rate, nov::NOV_PBW_INDIACTION ind) { OnUpdateRate(rate, ind); }

void AVCP2PChannel::OnUpdateRate(uint32_t rate, nov::NOV_PBW_INDIACTION ind) {
  CM_ASSERTE_RETURN_VOID_AT(kSource, _csink != nullptr);
  _csink->OnEstimatedBitRate(P2PChannelEstimate{static_cast<uint32_t>(ind), rate});
}

void AVCP2PChannel::OnTimer(CCmTimerWrapperID* id) {
  if (id != &_metric_timer) return;
  ReportStatistics();
}

void AVCP2PChannel::ReportStatistics() {
  // StopTrptPriv cancels the timer along with the transports, so a report is expected to find both
  // of them and a sink.
  CM_ASSERTE_RETURN_VOID_AT(kSource, _send_trpt != nullptr);
  CM_ASSERTE_RETURN_VOID_AT(kSource, _recv_trpt != nullptr);
  CM_ASSERTE_RETURN_VOID_AT(kSource, _csink != nullptr);
  nov::NetTrptStatis send{};
  NetStatistics st;
  // Each direction is reported only if its own query succeeds, so one report can be left out while
  // the other still arrives.
  if (_send_trpt->GetSendTrptStatis(send) == CM_OK) {
    ConvertNetStatis(send, st);
    _csink->OnSendNetStatis(st);
  }
  nov::NetTrptStatis recv{};
  if (_recv_trpt->GetReceiveTrptStatis(recv) == CM_OK) {
    ConvertNetStatis(recv, st);
    _csink->OnRecvNetStatis(st);
  }
}

}  // namespace p2p
