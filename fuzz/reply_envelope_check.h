#pragma once
// The invariants of a cloud reply envelope and of its check, shared by the
// reply fuzz targets.

#include "fuzz_input.h"
#include "marl/dispatcher/dispatcher_records.h"

namespace beamora::fuzz {

template <typename T>
void CheckEnvelope(const marl::dispatcher::ReplyEnvelope<T>& envelope) {
  BEAMORA_FUZZ_CHECK(envelope.ret >= 0 ? envelope.bizCode == marl::dispatcher::kBizCodeOk : true);
  try {
    marl::dispatcher::CheckReplyEnvelope(envelope, true);
    BEAMORA_FUZZ_CHECK(envelope.data != nullptr);
  } catch (const marl::serialize::HttpException& e) {
    BEAMORA_FUZZ_CHECK(e.Code() == envelope.bizCode);
    e.Data();
  } catch (const marl::base::exception::MarlException& e) {
    BEAMORA_FUZZ_CHECK(e.Code() == 902005 && envelope.data == nullptr);
  }
}

}  // namespace beamora::fuzz
