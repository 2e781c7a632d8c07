#include "rs_fec_fun.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define RS_HAVE_X86 1
#endif

#include "CmMutex.h"

namespace nov {
namespace {

struct Tables {
  uint8_t exp[510];
  int32_t log[256];
  uint8_t mul[256][256];
  uint8_t div[256][256];
  // Per coefficient: products of the low and of the high nibble.
  alignas(32) uint8_t lo[256][16];
  alignas(32) uint8_t hi[256][16];
};

Tables g_tables;
std::atomic<bool> g_ready{false};
CCmMutexThreadRecursive g_tableMutex;

enum class Path { kTable, kSsse3, kAvx2 };
std::atomic<Path> g_path{Path::kTable};

Path BestPath() {
#ifdef RS_HAVE_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return Path::kAvx2;
  if (__builtin_cpu_supports("ssse3")) return Path::kSsse3;
#endif
  return Path::kTable;
}

void BuildTables() {
  Tables& t = g_tables;
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    t.exp[i] = x;
    const bool top = (x & 0x80) != 0;
    x = static_cast<uint8_t>(x << 1);
    if (top) x ^= 0x1D;
  }
  for (int i = 0; i < 255; ++i) t.log[t.exp[i]] = i;
  t.log[0] = 255;
  for (int i = 0; i < 255; ++i) t.exp[i + 255] = t.exp[i];
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      if (a == 0 || b == 0) {
        t.mul[a][b] = 0;
        t.div[a][b] = 0;
      } else {
        t.mul[a][b] = t.exp[(t.log[a] + t.log[b]) % 255];
        t.div[a][b] = t.exp[(t.log[a] - t.log[b] + 255) % 255];
      }
    }
  }
  for (int c = 0; c < 256; ++c) {
    for (int v = 0; v < 16; ++v) {
      t.lo[c][v] = t.mul[c][v];
      t.hi[c][v] = t.mul[c][v << 4];
    }
  }
}

void EnsureTables() {
  if (g_ready.load(std::memory_order_acquire)) return;
  CCmScopedLock lock(g_tableMutex);
  if (g_ready.load(std::memory_order_relaxed)) return;
  BuildTables();
  g_path.store(BestPath());
  g_ready.store(true, std::memory_order_release);
}

void AddMulTable(uint8_t* dst, const uint8_t* src, uint8_t c, int len) {
  const uint8_t* row = g_tables.mul[c];
  for (int i = 0; i < len; ++i) dst[i] ^= row[src[i]];
}

#ifdef RS_HAVE_X86
__attribute__((target("ssse3"))) void AddMulSsse3(uint8_t* dst, const uint8_t* src, uint8_t c, int len) {
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(g_tables.lo[c]));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(g_tables.hi[c]));
  const __m128i mask = _mm_set1_epi8(0x0F);
  int i = 0;
  for (; i + 16 <= len; i += 16) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i pl = _mm_shuffle_epi8(lo, _mm_and_si128(s, mask));
    const __m128i ph = _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi64(s, 4), mask));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    d = _mm_xor_si128(d, _mm_xor_si128(pl, ph));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), d);
  }
  AddMulTable(dst + i, src + i, c, len - i);
}

__attribute__((target("avx2"))) void AddMulAvx2(uint8_t* dst, const uint8_t* src, uint8_t c, int len) {
  const __m256i lo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(g_tables.lo[c])));
  const __m256i hi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(g_tables.hi[c])));
  const __m256i mask = _mm256_set1_epi8(0x0F);
  int i = 0;
  for (; i + 32 <= len; i += 32) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i pl = _mm256_shuffle_epi8(lo, _mm256_and_si256(s, mask));
    const __m256i ph = _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi64(s, 4), mask));
    __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
    d = _mm256_xor_si256(d, _mm256_xor_si256(pl, ph));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), d);
  }
  // Legacy-encoded SSE code after dirty upper halves pays a transition
  // penalty on every instruction.
  _mm256_zeroupper();
  AddMulSsse3(dst + i, src + i, c, len - i);
}
#endif

// In-place Gauss-Jordan inverse of the k x k matrix `a`; false when singular.
bool Invert(uint8_t* a, int k) {
  std::vector<uint8_t> inv(static_cast<size_t>(k) * k, 0);
  for (int i = 0; i < k; ++i) inv[static_cast<size_t>(i) * k + i] = 1;
  for (int col = 0; col < k; ++col) {
    int pivot = -1;
    for (int r = col; r < k; ++r) {
      if (a[static_cast<size_t>(r) * k + col]) {
        pivot = r;
        break;
      }
    }
    if (pivot < 0) return false;
    if (pivot != col) {
      for (int c = 0; c < k; ++c) {
        std::swap(a[static_cast<size_t>(pivot) * k + c], a[static_cast<size_t>(col) * k + c]);
        std::swap(inv[static_cast<size_t>(pivot) * k + c], inv[static_cast<size_t>(col) * k + c]);
      }
    }
    const uint8_t scale = g_tables.div[1][a[static_cast<size_t>(col) * k + col]];
    uint8_t* arow = a + static_cast<size_t>(col) * k;
    uint8_t* irow = inv.data() + static_cast<size_t>(col) * k;
    for (int c = 0; c < k; ++c) {
      arow[c] = g_tables.mul[scale][arow[c]];
      irow[c] = g_tables.mul[scale][irow[c]];
    }
    for (int r = 0; r < k; ++r) {
      const uint8_t f = a[static_cast<size_t>(r) * k + col];
      if (r == col || f == 0) continue;
      RsFecFun::AddMul(a + static_cast<size_t>(r) * k, arow, f, k);
      RsFecFun::AddMul(inv.data() + static_cast<size_t>(r) * k, irow, f, k);
    }
  }
  memcpy(a, inv.data(), inv.size());
  return true;
}

int LargestSize(const int* sizes, int k) {
  int largest = 0;
  for (int j = 0; j < k; ++j) {
    if (sizes[j] < 0) return RsFecFun::kMaxUnitLen + 1;
    if (sizes[j] > largest) largest = sizes[j];
  }
  return largest;
}

int EncodeSized(const rs_param_* m, const uint8_t** src, const int* sizes, int length, uint8_t** fec) {
  if (!m) return 1;
  const int k = m->_k;
  const int n = m->_n;
  if (n - k <= 0) return 0;
  for (int i = 0; i < n - k; ++i) {
    memset(fec[i], 0, static_cast<size_t>(length));
    const uint8_t* row = m->_matrix + static_cast<size_t>(k + i) * k;
    for (int j = 0; j < k; ++j) RsFecFun::AddMul(fec[i], src[j], row[j], sizes ? sizes[j] : length);
  }
  return 0;
}

// D: row r gives data unit r over the received units in the caller's order.
bool BuildDecodeMatrix(const rs_param_* m, const int* index, uint8_t* d) {
  const int k = m->_k;
  const int n = m->_n;
  std::vector<bool> seen(static_cast<size_t>(n), false);
  for (int j = 0; j < k; ++j) {
    // A unit number twice or past n cannot give an invertible matrix.
    if (index[j] < 0 || index[j] >= n || seen[static_cast<size_t>(index[j])]) return false;
    seen[static_cast<size_t>(index[j])] = true;
  }
  for (int j = 0; j < k; ++j) memcpy(d + static_cast<size_t>(j) * k, m->_matrix + static_cast<size_t>(index[j]) * k, k);
  return Invert(d, k);
}

int DecodeSized(const rs_param_* m, const uint8_t** src, const int* sizes, int length, int* index, uint8_t** out,
                const int* lost, int count) {
  if (!m) return 1;
  const int k = m->_k;
  if (k > 255 || count < 0 || count > k) return 1;
  std::unique_ptr<uint8_t[]> d(new uint8_t[RsFecFun::kDecodeBufLen]);
  if (!BuildDecodeMatrix(m, index, d.get())) return 1;
  for (int i = 0; i < count; ++i) {
    if (lost[i] < 0 || lost[i] >= k) return 1;
    memset(out[i], 0, static_cast<size_t>(length));
    const uint8_t* row = d.get() + static_cast<size_t>(lost[i]) * k;
    for (int j = 0; j < k; ++j) RsFecFun::AddMul(out[i], src[j], row[j], sizes ? sizes[j] : length);
  }
  return 0;
}

}  // namespace

uint8_t gf_divide(uint8_t a, uint8_t b) {
  EnsureTables();
  return g_tables.div[a][b];
}

void gf_add(uint8_t* dst, uint8_t* src, int len) {
  for (int i = 0; i < len; ++i) dst[i] ^= src[i];
}

int RsFecFun::InitRsCoding() {
  EnsureTables();
  return 0;
}

const uint8_t* RsFecFun::ExpTable() {
  EnsureTables();
  return g_tables.exp;
}

const int32_t* RsFecFun::LogTable() {
  EnsureTables();
  return g_tables.log;
}

uint8_t RsFecFun::Mul(uint8_t a, uint8_t b) {
  EnsureTables();
  return g_tables.mul[a][b];
}

bool RsFecFun::UseSimd(bool enable) {
  EnsureTables();
  g_path.store(enable ? BestPath() : Path::kTable);
  return g_path.load() != Path::kTable;
}

void RsFecFun::AddMul(uint8_t* dst, const uint8_t* src, uint8_t c, int len) {
  if (c == 0 || len <= 0) return;
  switch (g_path.load(std::memory_order_relaxed)) {
#ifdef RS_HAVE_X86
    case Path::kAvx2:
      AddMulAvx2(dst, src, c, len);
      return;
    case Path::kSsse3:
      AddMulSsse3(dst, src, c, len);
      return;
#endif
    default:
      AddMulTable(dst, src, c, len);
  }
}

rs_param_* RsFecFun::CreateRsModel(int k, int n) {
  EnsureTables();
  if (k < 1 || k > n || k > 256 || n > 256) return nullptr;
  auto* m = new rs_param_;
  m->_k = k;
  m->_n = n;
  m->_matrix = new uint8_t[static_cast<size_t>(n) * k];
  // Vandermonde V over the points 0, a^0, a^1, ...: V[r][c] = p_r^c.
  std::vector<uint8_t> v(static_cast<size_t>(n) * k);
  for (int c = 0; c < k; ++c) v[c] = c == 0 ? 1 : 0;
  for (int r = 1; r < n; ++r) {
    for (int c = 0; c < k; ++c) v[static_cast<size_t>(r) * k + c] = g_tables.exp[((r - 1) * c) % 255];
  }
  std::vector<uint8_t> top(v.begin(), v.begin() + static_cast<size_t>(k) * k);
  Invert(top.data(), k);  // distinct points: never singular
  memset(m->_matrix, 0, static_cast<size_t>(n) * k);
  for (int i = 0; i < k; ++i) m->_matrix[static_cast<size_t>(i) * k + i] = 1;
  for (int r = k; r < n; ++r) {
    uint8_t* dst = m->_matrix + static_cast<size_t>(r) * k;
    for (int t = 0; t < k; ++t) AddMul(dst, top.data() + static_cast<size_t>(t) * k, v[static_cast<size_t>(r) * k + t], k);
  }
  return m;
}

void RsFecFun::DeleteRsModel(rs_param_* m) {
  if (!m) return;
  delete[] m->_matrix;
  delete m;
}

int RsFecFun::Encode(const rs_param_* m, const uint8_t** src, int size, uint8_t** fec) {
  if (size > kMaxUnitLen || size < 0) return 1;
  return EncodeSized(m, src, nullptr, size, fec);
}

int RsFecFun::Encode(const rs_param_* m, const uint8_t** src, const int* sizes, uint8_t** fec) {
  if (!m) return 1;
  const int largest = LargestSize(sizes, m->_k);
  if (largest > kMaxUnitLen) return 1;
  return EncodeSized(m, src, sizes, largest, fec);
}

int RsFecFun::Decode(const rs_param_* m, const uint8_t** src, int size, int* index, uint8_t** out, const int* lost,
                     int count) {
  if (size > kMaxUnitLen || size < 0) return 1;
  return DecodeSized(m, src, nullptr, size, index, out, lost, count);
}

int RsFecFun::Decode(const rs_param_* m, const uint8_t** src, const int* sizes, int* index, uint8_t** out,
                     const int* lost, int count) {
  if (!m) return 1;
  const int largest = LargestSize(sizes, m->_k);
  if (largest > kMaxUnitLen) return 1;
  return DecodeSized(m, src, sizes, largest, index, out, lost, count);
}

rs_param_* RsFecContext::GetRsModeel(int k, int n) {
  const uint32_t key = (static_cast<uint32_t>(k) << 16) | (static_cast<uint32_t>(n) & 0xFFFF);
  auto it = _models.find(key);
  if (it != _models.end() && it->second) return it->second;
  rs_param_* m = RsFecFun::CreateRsModel(k, n);
  if (it == _models.end() && _models.size() >= kMaxModels) {
    auto oldest = _born.begin();
    for (auto b = _born.begin(); b != _born.end(); ++b) {
      if (b->second < oldest->second) oldest = b;
    }
    RsFecFun::DeleteRsModel(_models[oldest->first]);
    _models.erase(oldest->first);
    _born.erase(oldest);
  }
  _models[key] = m;
  _born[key] = _next_birth++;
  return m;
}

void RsFecContext::RsMapClear() {
  for (auto& [key, m] : _models) RsFecFun::DeleteRsModel(m);
  _models.clear();
  _born.clear();
}

}  // namespace nov
