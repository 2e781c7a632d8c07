/*
 * Builds one send and one receive transport from a configuration and passes calls between them and
 * the derived channel. An incoming datagram enters at OnRecvNetData and goes to the receive
 * transport, which reports back here; acknowledgements are then handed to the send transport,
 * while media, signal units and control packets go to the channel's virtual methods. Outgoing
 * media goes through SendMediaData to the send transport, whose packets leave through
 * SendTrptPacket. A direction that has its context can be started again only after StopTransports.
 */
#include "NovDataTrptMedium.h"

#include "CmClock.h"
#include "CmTrace.h"
#include "NovReliableTimer.h"

namespace p2p {
namespace {
constexpr const char kSource[] = "sfu/p2pchannel/nov_medium";

nov::MEDTRPT_APP_TYPE AppTypeOf(uint32_t kind) {
  switch (kind) {
    case 1: return nov::MEDTRPT_APP_AUDIO;
    case 3: return nov::MEDTRPT_APP_DATA;
    case 4: return nov::MEDTRPT_APP_COOP_3;
    case 5: return nov::MEDTRPT_APP_COOP_4;
    default: return nov::MEDTRPT_APP_VIDEO;
  }
}
}  // namespace

// Only drops the references, transports before contexts; stopping the transports and handing them
// back is done in StopTransports alone.
NovDataTrptMedium::~NovDataTrptMedium() {
  _recv_trpt = nullptr;
  _send_trpt = nullptr;
  _recv_ctx = nullptr;
  _send_ctx = nullptr;
}

void NovDataTrptMedium::OnRecvMediaData(CCmMessageBlock& data, int64_t now) { DeliverMedia(data, now); }

void NovDataTrptMedium::OnRecvSignalData(CCmMessageBlock& unit) { DeliverSignalUnit(unit); }

void NovDataTrptMedium::SendCtrlData(CCmMessageBlock& pdu, int64_t now) { SendCtrlPduToNetwork(pdu, now); }

void NovDataTrptMedium::OnRecvNackAck(nov::NetTrptNackAck& ack) {
  CM_ASSERTE_RETURN_VOID_AT(kSource, _send_trpt != nullptr);
  _send_trpt->RecvNackAck(ack);
}

void NovDataTrptMedium::OnRecvLossAck(uint32_t loss, uint32_t lost, int64_t now) {
  CM_ASSERTE_RETURN_VOID_AT(kSource, _send_trpt != nullptr);
  _send_trpt->RecvLossAck(loss, lost);
  // Loss and network acknowledgements also tell the channel that the peer was heard from; nack,
  // audio and batch ones go to the send transport only.
  NotifyPeerHeard(now);
}

void NovDataTrptMedium::OnRecvNoData() { NotifyNoData(); }

void NovDataTrptMedium::OnRecvNetAck(const NetAckInfo& info, int64_t now) {
  CM_ASSERTE_RETURN_VOID_AT(kSource, _send_trpt != nullptr);
  _send_trpt->RecvNetAck(info);
  NotifyPeerHeard(now);
}

void NovDataTrptMedium::OnRecvAudQosAck(const NetAudAckInfo& info) {
  CM_ASSERTE_RETURN_VOID_AT(kSource, _send_trpt != nullptr);
  _send_trpt->RecvAudQosAck(info);
}

void NovDataTrptMedium::OnRecvBatchAck(NetTrptBatchActiveAck& ack) {
  CM_ASSERTE_RETURN_VOID_AT(kSource, _send_trpt != nullptr);
  _send_trpt->OnRecvBatchActiveAck(ack);
}

void NovDataTrptMedium::OnRecvAppProbe(const nov::NovAppNetProbe&) {}

void NovDataTrptMedium::OnRecvRateInfo(uint32_t, uint16_t) {}

void NovDataTrptMedium::OnRecvPeerActive(int64_t now) { NotifyPeerHeard(now); }

int NovDataTrptMedium::SendTrptPacket(CCmMessageBlock& pdu) {
  SendPduToNetwork(pdu);
  return 0;
}

void NovDataTrptMedium::CreateTimer(std::unique_ptr<nov::ITrptTimer>& timer) {
  timer = std::make_unique<NovReliableTimer>();
}

nov::RateConfig NovDataTrptMedium::BuildRateConfig(const MediumTrptConfig& cfg) {
  nov::RateConfig rc;
  // The lower of the two limits wins: rate 4000000 with maxprobe 2500000 gives 2500000, while a
  // maxprobe of 0 leaves the rate as it is.
  rc._maxrate = (cfg.maxprobe != 0 && cfg.maxprobe < cfg.rate) ? cfg.maxprobe : cfg.rate;
  rc._maxprobe = cfg.maxprobe;
  if (!cfg.startupsteps) return rc;
  static constexpr uint32_t kHigh[3] = {3145728, 6291456, 9437184};
  static constexpr uint32_t kNormal[3] = {819200, 2097152, 4194304};
  const uint32_t* step = cfg.startupprofile == 1 ? kHigh : kNormal;
  // The steps kept are those the maximum rate reaches. With the normal table, 2500000 gives
  // {819200, 2097152}; 1000000 reaches only the first, so the maximum itself becomes the second
  // step, {819200, 1000000}; 500000 gives none.
  if (rc._maxrate >= step[2]) {
    rc._steps = {step[0], step[1], step[2]};
  } else if (rc._maxrate >= step[1]) {
    rc._steps = {step[0], step[1]};
  } else if (rc._maxrate >= step[0]) {
    rc._steps = {step[0], rc._maxrate};
  }
  return rc;
}

void NovDataTrptMedium::StartSendTrpt(const MediumTrptConfig& cfg, nov::ISendTrptContextApi* ctx) {
  if (_send_ctx) return;
  // Stored before the transport is created, so when creation fails a repeated call returns at the
  // guard above until StopTransports clears the context. A null context does not trip the guard.
  _send_ctx = ctx;
  if (!ctx) {
    CmAssertFailed(kSource, __LINE__, "m_pRawPtr");
    return;
  }
  const nov::MEDTRPT_APP_TYPE type = AppTypeOf(cfg.kind);
  const CmResultCode ret =
      cfg.kind == 1 ? _send_ctx->CreateAudioTrpt(_send_trpt, type) : _send_ctx->CreateDataTrpt(_send_trpt, type);
  if (ret != CM_OK || !_send_trpt) {
    CM_ERROR_TRACE_THIS("[MEDT]:" << "StartSendTrpt" << " failed");
    return;
  }
  nov::SendTrptConfig sc;
  sc.enable_nack = sc.enable_fec = cfg.kind == 1;
  sc.psendenabled = cfg.psendenabled != 0;
  sc.appsender = cfg.appsender != 0;
  sc.istcp = cfg.istcp != 0;
  sc.flexvalue = static_cast<int8_t>(cfg.flexvalue);
  sc.tid = cfg.tid;
  sc.name = cfg.name;
  sc.reltcpf = cfg.reltcpf != 0;
  sc.maxpktlen = cfg.maxpktlen;
  // The transport gets this object as both sink and platform, so it has to be stopped before this
  // object goes away.
  sc.sink = this;
  sc.platform = this;
  _send_trpt->Start(BuildRateConfig(cfg), sc);
  _send_trpt->SetSpeedUpSendFlag(true);
}

void NovDataTrptMedium::StartRecvTrpt(const MediumTrptConfig& cfg, nov::IRecvTrptContextApi* ctx) {
  if (_recv_ctx) return;
  _recv_ctx = ctx;
  if (!ctx) {
    CmAssertFailed(kSource, __LINE__, "m_pRawPtr");
    return;
  }
  const nov::MEDTRPT_APP_TYPE type = AppTypeOf(cfg.kind);
  const CmResultCode ret =
      cfg.kind == 1 ? _recv_ctx->CreateAudioTrpt(_recv_trpt, type) : _recv_ctx->CreateDataTrpt(_recv_trpt, type);
  if (ret != CM_OK || !_recv_trpt) {
    CM_ERROR_TRACE_THIS("[MEDT]:" << "StartRecvTrpt" << " failed");
    return;
  }
  nov::RecvTrptConfig rc;
  rc.timeout = cfg.timeout;
  rc.audioflag = cfg.kind == 1;
  rc.flexvalue = static_cast<int8_t>(cfg.flexvalue);
  rc.tcp = cfg.istcp != 0;
  rc.tid = cfg.tid;
  rc.name = cfg.name;
  rc.platform = this;
  rc.sink = this;
  _recv_trpt->Start(rc);
}

CmResultCode NovDataTrptMedium::SendMediaData(CCmMessageBlock& data, const nov::DataAttr& attr, int64_t now) {
  CM_ASSERTE_RETURN_AT(kSource, _send_trpt != nullptr, CM_ERROR_FAILURE);
  const CmResultCode ret = _send_trpt->SendData(data, attr, now);
  CM_ASSERTE_AT(kSource, CM_SUCCEEDED(ret));
  return ret;
}

void NovDataTrptMedium::UpdateMediaRate(uint32_t rate) {
  CM_ASSERTE_RETURN_VOID_AT(kSource, _send_trpt != nullptr);
  _send_trpt->UpdateMediaRequestRate(rate);
}

void NovDataTrptMedium::ClearSendCache() {
  CM_ASSERTE_RETURN_VOID_AT(kSource, _send_trpt != nullptr);
  _send_trpt->ClearMediaCache();
}

CmResultCode NovDataTrptMedium::OnRecvNetData(CCmMessageBlock& datagram) {
  CM_ASSERTE_RETURN_AT(kSource, _recv_trpt != nullptr, CM_ERROR_FAILURE);
  // One time stamp serves all three calls. The send side and the channel are told before the
  // datagram is handed on, so they hear of it even if the receive transport then rejects it.
  const int64_t now = CmClock::NowMs();
  if (_send_trpt) _send_trpt->NotifyRecvMediaData(now);
  NotifyNetRecved(now);
  return _recv_trpt->OnReceiveData(datagram, now);
}

void NovDataTrptMedium::StopTransports() {
  if (_send_trpt) {
    _send_trpt->Stop();
    if (_send_ctx) {
      // Mirrors the creation: only kind 1 maps to the audio type and goes through CreateAudioTrpt,
      // so the reported type picks the matching destroy call.
      if (_send_trpt->GetAppType() != nov::MEDTRPT_APP_AUDIO) {
        _send_ctx->DestroyDataTrpt(_send_trpt);
      } else {
        _send_ctx->DestroyAudioTrpt(_send_trpt);
      }
    }
    _send_trpt = nullptr;
  }
  // Released after the transport has been handed back through it; clearing it also reopens the
  // guard in StartSendTrpt.
  _send_ctx = nullptr;
  if (_recv_trpt) {
    _recv_trpt->Stop();
    if (_recv_ctx) {
      if (_recv_trpt->GetAppType() != nov::MEDTRPT_APP_AUDIO) {
        _recv_ctx->DestroyDataTrpt(_recv_trpt);
      } else {
        _recv_ctx->DestroyAudioTrpt(_recv_trpt);
      }
    }
    _recv_trpt = nullptr;
  }
  _recv_ctx = nullptr;
}

}  // namespace p2p
