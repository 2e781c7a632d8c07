#pragma once
// A network acknowledgement as the receive side reports it to a rate
// evaluator.

#include <cstdint>

#include "nov_trpt_api.h"

namespace sfutest {

inline nov::ITrptRecvSink::NetAckInfo NetAck(uint32_t rate, int16_t jitt, uint8_t retf, uint32_t rtt) {
  nov::ITrptRecvSink::NetAckInfo info;
  info._rtt = rtt;
  info._jitt = jitt;
  info._rate = rate;
  info._retf = retf;
  return info;
}

}  // namespace sfutest
