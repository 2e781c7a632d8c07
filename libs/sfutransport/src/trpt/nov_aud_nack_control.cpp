#include "nov_aud_nack_control.h"

#include "CmTrace.h"
#include "nov_sequ.h"

namespace nov {
namespace {
constexpr const char kSource[] = "sfu/sfu_transport_sdk/app/trpt/src/novaud_qos";
}  // namespace

void Histogram::Init(uint16_t buckets, uint16_t values) {
  _buckets_vec.assign(buckets, 0);
  _values_vec.clear();
  _values_vec.reserve(values);
  _capacity = values;
  _index = 0;
}

void Histogram::Add(uint16_t value) {
  CM_ASSERTE_RETURN_VOID_AT(kSource, _buckets_vec.size() > 0);
  if (value >= _buckets_vec.size()) value = static_cast<uint16_t>(_buckets_vec.size() - 1);
  if (_index < _values_vec.size()) {
    CM_ASSERTE_RETURN_VOID_AT(kSource, _values_vec[_index] < _buckets_vec.size());
    --_buckets_vec[_values_vec[_index]];
    _values_vec[_index] = value;
  } else {
    _values_vec.push_back(value);
  }
  ++_buckets_vec[value];
  _index = _capacity ? static_cast<uint16_t>((_index + 1) % _capacity) : 0;
}

uint16_t Histogram::InverseCdf(float p) const {
  if (p > 1.0f || p <= 0.0f || _values_vec.empty()) return 0;
  const float n = static_cast<float>(_values_vec.size());
  float share = 0.0f;
  for (size_t i = 0; i < _buckets_vec.size(); ++i) {
    share += static_cast<float>(_buckets_vec[i]) / n;
    if (share >= p) return static_cast<uint16_t>(i + 1);
  }
  return static_cast<uint16_t>(_buckets_vec.size());
}

void AudNackControl::Start(bool enable) {
  _enabled = enable;
  if (enable) _queue.SetKeepMills(2000);
}

void AudNackControl::UpdateAudJitterBuffState(uint32_t a, uint32_t b) {
  if (a == 0 || b == 0 || a > 9999 || b > 9999 || a < b) return;
  _expire_base = a < 600 ? a : 600;
  _rtt_ceiling = b >= 320 ? b / 2 : 160;
}

void AudNackControl::GetLostToSend(int64_t now, std::list<uint16_t>& out) {
  std::vector<uint16_t> lost;
  _queue.GetLostsByNack(now, lost, static_cast<int32_t>(GetExpireMills()), static_cast<int32_t>(1.5 * _rtt), _highest,
                        static_cast<int32_t>(_min_wait));
  out.insert(out.end(), lost.begin(), lost.end());
}

void AudNackControl::OnReceivedPacket(int64_t now, uint16_t seq) {
  if (!_enabled) return;
  _last_now = now;
  // The first packet is the base. Taken from 0 instead, a stream starting
  // in the lower half of the number space would have every number below its
  // first one asked for (never sent), and one starting in the upper half
  // would read as late packets until its numbers wrapped, asking for none.
  if (!_seen) {
    _seen = true;
    _highest = seq;
    return;
  }
  if (SequBefore(seq, _highest)) {
    _queue.NackSuccess(seq, now);
    _histogram.Add(static_cast<uint16_t>(_highest - seq));
    return;
  }
  if (seq == _highest) return;
  AddLostNack(now, static_cast<uint16_t>(_highest + 1), seq);
  _highest = seq;
}

uint16_t AudNackControl::ReorderEstimate() const {
  const size_t n = _histogram.GetNumValues();
  if (n == 0) return 0;
  float share = 0.0f;
  uint16_t taken = 0;
  while (share < 0.5f && taken < _histogram.Buckets()) {
    share += static_cast<float>(_histogram.Count(taken)) / static_cast<float>(n);
    ++taken;
  }
  return taken;
}

void AudNackControl::AddLostNack(int64_t now, uint16_t from, uint16_t to) {
  if (SequBefore(to, from)) return;
  // Every number held lies before `from`, so the queue takes the first of
  // these up to its bound and no more: a forged jump of up to 32767 numbers
  // gathers no more than that.
  std::list<uint16_t> lost;
  for (uint16_t s = from; s != to && lost.size() < NovNacksQueue::kMaxItems; ++s) lost.push_back(s);
  _queue.AddNack(now, ReorderEstimate(), lost);
}

void AudNackControl::SetNackSuccess(uint16_t seq) {
  if (_enabled) _queue.NackSuccess(seq, _last_now);
}

}  // namespace nov
