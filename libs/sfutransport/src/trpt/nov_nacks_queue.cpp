/*
 * Keeps the missing sequence numbers in order and picks, round by round, which to ask for again.
 * Reported numbers enter through AddLostPriv, Choose hands them out and counts the requests,
 * NackSuccess marks those that arrived, and the clearing methods drop items from the front, by age
 * or by number. A unit that arrives before its loss is reported waits in _success_sequs, where
 * AddLostPriv looks it up, so that the late report makes an item already marked successful and
 * Choose passes it over.
 */
#include "nov_nacks_queue.h"

#include <algorithm>
#include <memory>

#include "CmTrace.h"
#include "nov_sequ.h"

namespace nov {

void NovNacksQueue::AddNack(int64_t now, const std::list<uint16_t>& sequs) {
  ClearOldNodes(now);
  AddNackNotClearOld(now, sequs);
}

void NovNacksQueue::AddNack(int64_t now, uint16_t extra, const std::list<uint16_t>& sequs) {
  ClearOldNodes(now);
  AddNackNotClearOld(now, extra, sequs);
}

void NovNacksQueue::AddNackNotClearOld(int64_t now, const std::list<uint16_t>& sequs) {
  AddNackNotClearOld(now, 0, sequs);
}

void NovNacksQueue::AddNackNotClearOld(int64_t now, uint16_t extra, const std::list<uint16_t>& sequs) {
  // Starting at the end lets numbers newer than all held ones be appended without a walk.
  auto from = _items.end();
  for (uint16_t s : sequs) from = AddLostPriv(now, s, extra, from);
}

NovListOpt<RetransItem>::iterator NovNacksQueue::AddLostPriv(int64_t now, uint16_t sequ, uint16_t extra,
                                                              NovListOpt<RetransItem>::iterator from) {
  auto pos = from;
  if (pos != _items.begin() && !SequBefore((*std::prev(pos))->_sequ, sequ)) {
    if ((*std::prev(pos))->_sequ == sequ) return pos;
    // Out of order: the place is found from the newest item.
    pos = _items.end();
    while (pos != _items.begin()) {
      auto prev = std::prev(pos);
      // The place after the held duplicate is returned, so the next number of the call goes on
      // from there.
      if ((*prev)->_sequ == sequ) return pos;
      if (SequBefore((*prev)->_sequ, sequ)) break;
      pos = prev;
    }
  } else {
    // Numbers come in increasing order: the walk goes on from the previous one's place.
    while (pos != _items.end() && SequBefore((*pos)->_sequ, sequ)) ++pos;
    if (pos != _items.end() && (*pos)->_sequ == sequ) return std::next(pos);
  }
  if (_items.Count() >= kMaxItems) return pos;
  auto item = std::make_unique<RetransItem>();
  item->_sequ = sequ;
  item->_extra_sequ = extra;
  item->_first_nack_ts = now;
  item->_last_nack_ts = now;
  item->_success = std::any_of(_success_sequs.begin(), _success_sequs.end(),
                               [sequ](const auto& s) { return s.first == sequ; });
  return std::next(_items.Insert(pos, std::move(item)));
}

void NovNacksQueue::ClearOldNodes(int64_t now) {
  while (RetransItem* oldest = _items.Front()) {
    if (now - oldest->_first_nack_ts <= _keep_ms) break;
    _max_nack_cnt = std::max(_max_nack_cnt, oldest->_nack_cnt);
    // Running mean with three parts old to one part new, rounded down: a mean of 2 and a count of
    // 6 give 12 >> 2 = 3.
    _avg_nack_cnt = (_avg_nack_cnt * 3 + oldest->_nack_cnt) >> 2;
    _items.PopFront();
  }
}

bool NovNacksQueue::IsSuccessed(uint16_t sequ) const {
  // Walks back from the newest item and gives up at the first smaller number, since in an ordered
  // list nothing further back can match.
  for (auto it = _items.rbegin(); it != _items.rend(); ++it) {
    if ((*it)->_sequ == sequ) return true;
    if (SequBefore((*it)->_sequ, sequ)) return false;
  }
  return false;
}

void NovNacksQueue::NackSuccess(uint16_t sequ, int64_t now) {
  for (auto& item : _items) {
    if (item->_sequ == sequ) {
      item->_success = true;
      ++_success_cnt;
      return;
    }
  }
  auto pos = _success_sequs.end();
  while (pos != _success_sequs.begin()) {
    auto prev = std::prev(pos);
    if (prev->first == sequ) return;
    if (SequBefore(prev->first, sequ)) break;
    pos = prev;
  }
  _success_sequs.insert(pos, {sequ, now});
  // At most one entry leaves per insertion, and it is the lowest in sequence order, which need not
  // be the one that arrived first.
  if (_success_sequs.size() > kSuccessListMax || now - _success_sequs.front().second > kSuccessKeepMs) {
    _success_sequs.pop_front();
  }
}

void NovNacksQueue::Choose(int64_t now, std::vector<uint16_t>& out, int32_t max_age, int32_t interval,
                           int32_t min_age) {
  size_t chosen = 0;
  for (auto& item : _items) {
    // Tested before the count goes up, so a limit of 24 lets 25 numbers out.
    if (chosen > _max_per_round) break;
    if (item->_success) continue;
    if (now - item->_first_nack_ts < min_age) continue;
    if (item->_nack_cnt == 0) {
      // The first request restarts the item's clock, so max_age, min_age and the keep time of
      // ClearOldNodes then run from that request, not from the report. With min_age 20 and
      // interval 10, an item reported at 1000 and first asked for at 1020 is not asked for again
      // before 1040.
      item->_first_nack_ts = now;
    } else if (now - item->_first_nack_ts > max_age || now - item->_last_nack_ts <= interval) {
      continue;
    }
    item->_last_nack_ts = now;
    ++item->_nack_cnt;
    out.push_back(item->_sequ);
    ++chosen;
  }
}

void NovNacksQueue::GetLostsByNack(int64_t now, std::vector<uint16_t>& out, int32_t max_age, int32_t interval) {
  // INT32_MIN as the minimum age lets even an item reported at this very moment be asked for.
  Choose(now, out, max_age, interval, INT32_MIN);
}

void NovNacksQueue::GetLostsByNack(int64_t now, std::vector<uint16_t>& out, int32_t max_age, int32_t interval,
                                   uint16_t, int32_t min_age) {
  Choose(now, out, max_age, interval, min_age);
}

void NovNacksQueue::GetLostSequs(const std::list<DataUnit*>& raws, const GroupContext& gctx,
                                 std::vector<uint16_t>& out) const {
  if (raws.empty()) {
    CM_INFO_TRACE_THIS("[NNCTX]:" << "GetLostSequs" << " raw empty, startgp=" << static_cast<long>(gctx.rawbeg)
                                  << " stopgp=" << static_cast<long>(gctx.rawend));
  }
  // With rawbeg 10, rawend 14 and only 12 received, 11 and 13 are appended. Empty `raws` are
  // logged but still walked, so every number between the two ends is then reported lost.
  for (uint16_t s = static_cast<uint16_t>(gctx.rawbeg + 1); SequBefore(s, gctx.rawend); ++s) {
    const bool received =
        std::any_of(raws.begin(), raws.end(), [s](const DataUnit* u) { return u && u->_cached_sequ == s; });
    if (!received) out.push_back(s);
  }
}

void NovNacksQueue::ClearOldBySequId(uint16_t sequ) {
  while (RetransItem* oldest = _items.Front()) {
    // The item numbered `sequ` itself stays. Items dropped here do not enter the request count
    // statistics, unlike those that ClearOldNodes drops.
    if (!SequBefore(oldest->_sequ, sequ)) break;
    _items.PopFront();
  }
}

}  // namespace nov
