// A recording pair of transport contexts for channel tests and benchmarks
// of libsfutransport, and the configuration of a media channel (header only;
// the user links the library's core): the
// send transport records what it is given; the receive transport hands
// reliable units (first byte 0x0C) to its sink as signal units and records
// the rest. Records are read under `mutex` from the test's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "P2PChannelContext.h"
#include "nov_trpt_api.h"

namespace beamora::testing {

using Bytes = std::vector<uint8_t>;

// A media channel on the library's own contexts over `socket` as the cast
// starts one: the experimental pair with the delay-gradient evaluator
// (0x111), pacing, the high start-up steps, 20 Mbit/s at most.
inline p2p::P2PChannConfigure MediaChannelConfig(p2p::IExternalSocket* socket) {
  p2p::P2PChannConfigure cfg;
  cfg.extsock = socket;
  cfg.feature = 0x111;
  cfg.pacing = 1;
  cfg.startupsteps = 1;
  cfg.startupprofile = 1;
  cfg.target = 20480000;
  return cfg;
}

// Copies the bytes of the whole chain into one vector, so a record stays valid whatever the caller
// does with its blocks afterwards.
inline Bytes Flatten(const CCmMessageBlock& chain) {
  const std::string s = chain.FlattenChained();
  return Bytes(s.begin(), s.end());
}

// The contexts and the transports they make hold this through shared pointers, so a test can still
// read it after they are gone. Both directions write into the same record; channels that must be
// told apart need a record each.
struct TrptRecord {
  std::mutex mutex;
  int sendStarts = 0;
  int recvStarts = 0;
  // Counts the send transport's stops; the receive transport's Stop leaves it alone.
  int stops = 0;
  // Counts both directions, data and audio alike: destroying one send and one receive transport
  // gives 2.
  int destroyed = 0;
  int clears = 0;
  std::vector<uint32_t> requestRates;
  nov::RateConfig rate;
  nov::SendTrptConfig sendCfg;
  nov::RecvTrptConfig recvCfg;
  // Runs parallel to `attrs`: both grow under one lock, so media[i] was sent with attrs[i].
  std::vector<Bytes> media;
  std::vector<nov::DataAttr> attrs;
  std::vector<Bytes> received;
  // An input rather than a record: the test fills in the two statistics and the transports'
  // getters return them.
  nov::NetTrptStatis sendStats;
  nov::NetTrptStatis recvStats;
  // The sinks from the last Start, for a test to call back into the channel. They are bare
  // pointers that Stop does not reset, so use them only while their owner lives.
  nov::ITrptSendSink* sendSink = nullptr;
  nov::ITrptRecvSink* recvSink = nullptr;
};

class RecordingSendTrpt : public nov::ITrptSendApi {
 public:
  RecordingSendTrpt(std::shared_ptr<TrptRecord> rec, nov::MEDTRPT_APP_TYPE type) : m_rec(std::move(rec)), m_type(type) {}
  CmResultCode Start(const nov::RateConfig& rate, const nov::SendTrptConfig& cfg) override {
    std::lock_guard<std::mutex> lock(m_rec->mutex);
    ++m_rec->sendStarts;
    m_rec->rate = rate;
    m_rec->sendCfg = cfg;
    m_rec->sendSink = cfg.sink;
    return CM_OK;
  }
  CmResultCode Stop() override {
    std::lock_guard<std::mutex> lock(m_rec->mutex);
    ++m_rec->stops;
    return CM_OK;
  }
  // Returns CM_OK for every unit, so the sender sees each as accepted. The time argument is not
  // recorded.
  CmResultCode SendData(CCmMessageBlock& data, const nov::DataAttr& attr, int64_t) override {
    std::lock_guard<std::mutex> lock(m_rec->mutex);
    m_rec->media.push_back(Flatten(data));
    m_rec->attrs.push_back(attr);
    return CM_OK;
  }
  CmResultCode GetSendTrptStatis(nov::NetTrptStatis& st) const override {
    std::lock_guard<std::mutex> lock(m_rec->mutex);
    st = m_rec->sendStats;
    return CM_OK;
  }
  // Fails because the output is left unfilled; the caller must not read it as metrics.
  CmResultCode GetSendReportMetrics(nov::SendNetTrptStatis&) const override { return CM_ERROR_FAILURE; }
  nov::MEDTRPT_APP_TYPE GetAppType() const override { return m_type; }
  CmResultCode GetSendAudioChannelInfoMetrics(nov::NetTrptAudioChannelInfo&) const override { return CM_ERROR_FAILURE; }
  CmResultCode GetSendSvcAudioInfo(nov::DevmanAudioInfo&) const override { return CM_ERROR_FAILURE; }
  CmResultCode UpdateConfigure(bool) override { return CM_ERROR_FAILURE; }
  // Keeps every call in order, repeats included, so a test can check how often a rate was
  // requested as well as its value.
  CmResultCode UpdateMediaRequestRate(uint32_t rate) override {
    std::lock_guard<std::mutex> lock(m_rec->mutex);
    m_rec->requestRates.push_back(rate);
    return CM_OK;
  }
  void RecvNackAck(nov::NetTrptNackAck&) override {}
  void RecvLossAck(uint32_t, uint32_t) override {}
  void RecvNetAck(const nov::ITrptRecvSink::NetAckInfo&) override {}
  void RecvAudQosAck(const nov::ITrptRecvSink::NetAudAckInfo&) override {}
  void OnRecvBatchActiveAck(nov::ITrptRecvSink::NetTrptBatchActiveAck&) override {}
  void NotifyRecvMediaData(int64_t) override {}
  void NotifyNetworkRateIndication(int, uint32_t) override {}
  void SetMaxProbeNetRate(uint32_t) override {}
  void SetSpeedUpSendFlag(bool) override {}
  int SendAppProbeData(const nov::NovAppNetProbe&) override { return -1; }
  void UpdateBaseConnType(bool) override {}
  // Only counts the call: the units already in `media` stay there for the test.
  void ClearMediaCache() override {
    std::lock_guard<std::mutex> lock(m_rec->mutex);
    ++m_rec->clears;
  }

 private:
  std::shared_ptr<TrptRecord> m_rec;
  const nov::MEDTRPT_APP_TYPE m_type;
};

class RecordingRecvTrpt : public nov::ITrptRecvApi {
 public:
  RecordingRecvTrpt(std::shared_ptr<TrptRecord> rec, nov::MEDTRPT_APP_TYPE type) : m_rec(std::move(rec)), m_type(type) {}
  CmResultCode Start(const nov::RecvTrptConfig& cfg) override {
    std::lock_guard<std::mutex> lock(m_rec->mutex);
    ++m_rec->recvStarts;
    m_rec->recvCfg = cfg;
    m_rec->recvSink = cfg.sink;
    // A copy of its own lets OnReceiveData reach the sink without taking the record's mutex.
    m_sink = cfg.sink;
    return CM_OK;
  }
  CmResultCode Stop() override { return CM_OK; }
  CmResultCode OnReceiveData(CCmMessageBlock& data, int64_t) override {
    uint8_t first = 0;
    // An empty unit fails the peek and is recorded like media, and so is a 0x0C unit that arrives
    // before Start has set a sink.
    if (data.Peek(&first, 1, 0) == CM_OK && first == 0x0C && m_sink) {
      // Called without the mutex held: a sink that answers by sending enters the send transport,
      // which locks the same non-recursive mutex and would deadlock.
      m_sink->OnRecvSignalData(data);
      return CM_OK;
    }
    std::lock_guard<std::mutex> lock(m_rec->mutex);
    m_rec->received.push_back(Flatten(data));
    return CM_OK;
  }
  CmResultCode GetReceiveTrptStatis(nov::NetTrptStatis& st) const override {
    std::lock_guard<std::mutex> lock(m_rec->mutex);
    st = m_rec->recvStats;
    return CM_OK;
  }
  CmResultCode GetRecvTrptAudioInfo(nov::RecvTrptAudioChannelInfo&) const override { return CM_ERROR_FAILURE; }
  CmResultCode GetRecvSvcAudioInfo(nov::DevmanAudioInfo&) const override { return CM_ERROR_FAILURE; }
  void UpdateAudJitterBuffState(uint32_t, uint32_t) override {}
  nov::MEDTRPT_APP_TYPE GetAppType() const override { return m_type; }
  void UpdateBaseConnType(bool) override {}

 private:
  std::shared_ptr<TrptRecord> m_rec;
  const nov::MEDTRPT_APP_TYPE m_type;
  nov::ITrptRecvSink* m_sink = nullptr;
};

// One body for both directions: `Api` is the context interface to implement, `Trpt` the transport
// interface it hands out, and `Made` the recording class behind it, built from the record and the
// application type.
template <class Api, class Trpt, class Made>
class RecordingCtx : public Api {
 public:
  explicit RecordingCtx(std::shared_ptr<TrptRecord> rec) : m_rec(std::move(rec)) {}
  // Each call makes a new transport on the same record, so two started send transports show as
  // sendStarts == 2, with `rate` and `sendCfg` from the later one.
  CmResultCode CreateDataTrpt(CCmComAutoPtr<Trpt>& trpt, nov::MEDTRPT_APP_TYPE type) override {
    trpt = new Made(m_rec, type);
    return CM_OK;
  }
  CmResultCode DestroyDataTrpt(CCmComAutoPtr<Trpt>& trpt) override {
    std::lock_guard<std::mutex> lock(m_rec->mutex);
    ++m_rec->destroyed;
    // If this releases the last reference, the transport drops its share of the record; the
    // context's own share keeps the locked mutex alive until the guard lets go.
    trpt = nullptr;
    return CM_OK;
  }
  uint64_t GetId() override { return 0; }
  // Audio takes the data path, so its units land in the same lists and only the type passed on
  // differs.
  CmResultCode CreateAudioTrpt(CCmComAutoPtr<Trpt>& trpt, nov::MEDTRPT_APP_TYPE type) override {
    return CreateDataTrpt(trpt, type);
  }
  CmResultCode DestroyAudioTrpt(CCmComAutoPtr<Trpt>& trpt) override { return DestroyDataTrpt(trpt); }

 protected:
  std::shared_ptr<TrptRecord> m_rec;
};

// Adds the calls that only the send interface has; the receive side needs none, so an alias is
// enough there.
class RecordingSendCtx
    : public RecordingCtx<nov::ISendTrptContextApi, nov::ITrptSendApi, RecordingSendTrpt> {
 public:
  using RecordingCtx::RecordingCtx;
  void SetExternalStreamBitrate(uint32_t) override {}
  void SetMaxProbeNetRate(uint32_t) override {}
  void SetSpeedUpSendFlag(bool) override {}
};

using RecordingRecvCtx = RecordingCtx<nov::IRecvTrptContextApi, nov::ITrptRecvApi, RecordingRecvTrpt>;

// A factory for P2PChannelContext that makes the recording pair; `made`
// counts its calls, `feature` keeps the last feature record.
inline p2p::P2PChannelContext::TrptCtxFactory RecordingFactory(std::shared_ptr<TrptRecord> rec,
                                                               std::shared_ptr<int> made = nullptr,
                                                               std::shared_ptr<nov::NovTrptNegedFeature> feature = nullptr,
                                                               std::shared_ptr<nov::VideoTrptCtxInfo> info = nullptr) {
  // Captures the shared pointers by value, so the factory can be kept and called after this
  // function returns. The last three may be null and are then skipped.
  return [rec, made, feature, info](const nov::VideoTrptCtxInfo& i, const nov::NovTrptNegedFeature& f,
                                    CCmComAutoPtr<nov::ISendTrptContextApi>& send,
                                    CCmComAutoPtr<nov::IRecvTrptContextApi>& recv) {
    if (made) ++*made;
    if (feature) *feature = f;
    if (info) *info = i;
    // Both contexts get the same record, which lets a test see a channel's two directions
    // together.
    send = new RecordingSendCtx(rec);
    recv = new RecordingRecvCtx(rec);
  };
}

}  // namespace beamora::testing
