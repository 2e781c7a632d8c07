#pragma once
// Which of a context's media transports hosts the shared work: the only one,
// else the first present of video, data and the two cooperative kinds, else
// the first in the table.

#include "nov_trpt_api.h"

namespace nov {

// Marks the host in `trpts` (type → transport with a `_host` flag). Answers
// false when the table holds several transports and none of the preferred
// kinds, so the caller can say so.
template <typename Table>
bool MarkHostTrpt(Table& trpts) {
  if (trpts.empty()) return true;
  for (auto& [type, t] : trpts) t->_host = false;
  if (trpts.size() == 1) {
    trpts.begin()->second->_host = true;
    return true;
  }
  for (int type : {MEDTRPT_APP_VIDEO, MEDTRPT_APP_DATA, MEDTRPT_APP_COOP_3, MEDTRPT_APP_COOP_4}) {
    auto it = trpts.find(type);
    if (it != trpts.end()) {
      it->second->_host = true;
      return true;
    }
  }
  trpts.begin()->second->_host = true;
  return false;
}

}  // namespace nov
