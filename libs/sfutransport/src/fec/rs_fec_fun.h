// Systematic Reed-Solomon erasure code over GF(2^8) (polynomial 0x11D) from
// a Vandermonde matrix: any k of the n units restore the k data units.
#pragma once

#include <cstdint>
#include <cstddef>
#include <map>

namespace nov {

struct rs_param_ {
  int32_t _k = 0;
  int32_t _n = 0;
  uint8_t* _matrix = nullptr;  // n x k, row-major
};

uint8_t gf_divide(uint8_t a, uint8_t b);
void gf_add(uint8_t* dst, uint8_t* src, int len);

class RsFecFun {
 public:
  static constexpr int kMaxUnitLen = 1600;
  // The decode matrix buffer holds k x k for k <= 255.
  static constexpr int kDecodeBufLen = 65040;

  static int InitRsCoding();
  static rs_param_* CreateRsModel(int k, int n);
  static void DeleteRsModel(rs_param_* m);

  static int Encode(const rs_param_* m, const uint8_t** src, int size, uint8_t** fec);
  static int Encode(const rs_param_* m, const uint8_t** src, const int* sizes, uint8_t** fec);
  static int Decode(const rs_param_* m, const uint8_t** src, int size, int* index, uint8_t** out, const int* lost,
                    int count);
  static int Decode(const rs_param_* m, const uint8_t** src, const int* sizes, int* index, uint8_t** out,
                    const int* lost, int count);

  // The tables, for tests.
  static const uint8_t* ExpTable();
  static const int32_t* LogTable();
  static uint8_t Mul(uint8_t a, uint8_t b);

  // The multiply-accumulate loop: true uses the SIMD path when the processor
  // has one (the default). Answers whether a SIMD path is in use.
  static bool UseSimd(bool enable);
  static void AddMul(uint8_t* dst, const uint8_t* src, uint8_t c, int len);
};

// Models per (k, n), created on first use; at most kMaxModels, the oldest
// freed first: (k, n) come from received units, and every pair up to 256
// kept for ever would grow the cache to 65536 matrices.
class RsFecContext {
 public:
  static constexpr size_t kMaxModels = 128;
  RsFecContext() = default;
  ~RsFecContext() { RsMapClear(); }
  RsFecContext(const RsFecContext&) = delete;
  RsFecContext& operator=(const RsFecContext&) = delete;

  rs_param_* GetRsModeel(int k, int n);
  void RsMapClear();
  size_t ModelCount() const { return _models.size(); }

 private:
  std::map<uint32_t, rs_param_*> _models;
  std::map<uint32_t, uint64_t> _born;  // key -> creation order
  uint64_t _next_birth = 0;
};

}  // namespace nov
