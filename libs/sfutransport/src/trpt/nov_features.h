// Transport feature records: a feature mask and a parameter word.
#pragma once

#include <cstdint>

namespace nov {

// Both words are negotiated by AND, so a bit set by just one side drops out.
struct NovTrptNegedFeature {
  uint32_t feam = 0;  // feature bits
  uint32_t para = 0;  // bits 0-7 capability byte, bits 8-15 time-out parameter
};

constexpr uint32_t TRPT_FEATURE_SEND_OPTION = 0x001;
constexpr uint32_t TRPT_FEATURE_RELIABLE_TCP = 0x004;
constexpr uint32_t TRPT_FEATURE_TCC = 0x010;
constexpr uint32_t TRPT_FEATURE_EXPERIMENTAL = 0x100;

class ITrptFeatureGenedFun {
 public:
  // The mask 0x110 is TRPT_FEATURE_TCC | TRPT_FEATURE_EXPERIMENTAL.
  static NovTrptNegedFeature GetTrptFeature() { return {0x110, 6}; }
  // Keeps the bits both sides set: 0x110 with 0x014 leaves 0x010. The result's time-out bits are
  // zero, so DetPara can OR the local ones in afterwards.
  static NovTrptNegedFeature NegotiateFeature(const NovTrptNegedFeature& a, const NovTrptNegedFeature& b) {
    return {a.feam & b.feam, (a.para & b.para) & 0xFFu};
  }
  static uint32_t EnableReliableTcp(uint32_t aMask) { return (aMask >> 2) & 1u; }
  // ORs into bits 8-15 without clearing them first, so the field must be zero beforehand for
  // aValue to read back unchanged.
  static void SetTimerOutPara(uint32_t& aWord, uint32_t aValue) { aWord |= (aValue & 0xFFu) << 8; }
  static uint32_t GetTimerOutPara(uint32_t aWord) { return (aWord >> 8) & 0xFFu; }
  static void DetPara(const NovTrptNegedFeature& aLocal, NovTrptNegedFeature& aNeged) {
    aNeged.para |= aLocal.para & 0xFF00u;
  }
};

class FeatureTestFun {
 public:
  static bool IsFeatureEnabled(const NovTrptNegedFeature& aFeature, uint32_t aMask) {
    return (aFeature.feam & aMask) != 0;
  }
};

}  // namespace nov
