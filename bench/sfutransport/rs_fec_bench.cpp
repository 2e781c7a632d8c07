// The Reed-Solomon coder against ISA-L fed the same encoding matrix: parity
// generation and recovery of f lost data units, 1200-byte units.
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <cstring>
#include <vector>

#include "beamora/testing/bench_ratio.h"
#include "rs_fec_fun.h"

namespace {

using beamora::testing::PrintRatio;
using beamora::testing::RatioReporter;
using nov::RsFecFun;

// Both coders work on identically filled groups and take their coefficients from the same model
// matrix, so a row differs in the coder and not in its input. Encoding rows prepare matrix and
// tables before the timed loop. Decoding rows first produce real parity untimed, then rebuild the
// lost units into separate buffers, leaving the received ones intact for the next iteration. The
// main function pairs the finished rows by name, which ties its strings to the registrations.
constexpr int kUnit = 1200;

// A group of k data units followed by f parity units, so ptr + k is where parity begins. The fill
// depends on byte and unit, modulo 256: byte 2 of unit 1 is 14 + 31 = 45. Encoding overwrites the
// fill of the parity units. The group owns its model and frees it once, so it is kept as a local
// and not copied.
struct Group {
  Group(int k, int f) : k(k), f(f), model(RsFecFun::CreateRsModel(k, k + f)) {
    for (int j = 0; j < k + f; ++j) {
      units.emplace_back(kUnit);
      for (int i = 0; i < kUnit; ++i) units.back()[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + j * 31);
    }
    for (auto& u : units) ptr.push_back(u.data());
  }
  ~Group() { RsFecFun::DeleteRsModel(model); }
  int k, f;
  nov::rs_param_* model;
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint8_t*> ptr;
};

void BM_RsEncode(benchmark::State& state, bool simd) {
  RsFecFun::UseSimd(simd);
  Group g(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<const uint8_t*> src(g.ptr.begin(), g.ptr.begin() + g.k);
  for (auto _ : state) {
    RsFecFun::Encode(g.model, src.data(), kUnit, g.ptr.data() + g.k);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * g.k * kUnit);
  // The switch is static and outlives this row, so SIMD is turned back on for the rows that run
  // later, decoding among them.
  RsFecFun::UseSimd(true);
}

void BM_IsalEncode(benchmark::State& state) {
  Group g(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // ISA-L expands each coefficient into 32 bytes of lookup table, so (16, 4) needs 32 x 16 x 4 =
  // 2048 bytes.
  std::vector<uint8_t> tables(static_cast<size_t>(32 * g.k * g.f));
  // Rows of the matrix are k bytes long; skipping the first k rows, 256 bytes for k = 16, leaves
  // the f parity rows.
  ec_init_tables(g.k, g.f, g.model->_matrix + g.k * g.k, tables.data());
  for (auto _ : state) {
    ec_encode_data(kUnit, g.k, g.f, tables.data(), g.ptr.data(), g.ptr.data() + g.k);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * g.k * kUnit);
}

// The first f data units are lost; the decoder has the rest and every parity.
void BM_RsDecode(benchmark::State& state) {
  Group g(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<const uint8_t*> src(g.ptr.begin(), g.ptr.begin() + g.k);
  RsFecFun::Encode(g.model, src.data(), kUnit, g.ptr.data() + g.k);
  std::vector<const uint8_t*> recv;
  std::vector<int> index;
  // Exactly k units are handed over: for (10, 3) they are 3 to 12, seven data units and three
  // parity units.
  for (int j = g.f; j < g.k + g.f; ++j) {
    recv.push_back(g.ptr[static_cast<size_t>(j)]);
    index.push_back(j);
  }
  std::vector<int> lost;
  std::vector<std::vector<uint8_t>> out(static_cast<size_t>(g.f), std::vector<uint8_t>(kUnit));
  std::vector<uint8_t*> outPtr;
  for (int i = 0; i < g.f; ++i) {
    lost.push_back(i);
    outPtr.push_back(out[static_cast<size_t>(i)].data());
  }
  for (auto _ : state) {
    // A fresh copy gives every call the same index list, whatever the call before did to its
    // array. The copy is part of the measured time.
    std::vector<int> idx = index;
    RsFecFun::Decode(g.model, recv.data(), kUnit, idx.data(), outPtr.data(), lost.data(), g.f);
    benchmark::ClobberMemory();
  }
  // Counts the k data units of the group, not just the f recovered, so the rate compares directly
  // with encoding: 19200 bytes per iteration for (16, 4).
  state.SetBytesProcessed(state.iterations() * g.k * kUnit);
}

void BM_IsalDecode(benchmark::State& state) {
  Group g(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int k = g.k;
  std::vector<uint8_t> tables(static_cast<size_t>(32 * k * g.f));
  ec_init_tables(k, g.f, g.model->_matrix + k * k, tables.data());
  ec_encode_data(kUnit, k, g.f, tables.data(), g.ptr.data(), g.ptr.data() + k);
  std::vector<uint8_t*> recv;
  for (int j = g.f; j < k + g.f; ++j) recv.push_back(g.ptr[static_cast<size_t>(j)]);
  std::vector<std::vector<uint8_t>> out(static_cast<size_t>(g.f), std::vector<uint8_t>(kUnit));
  std::vector<uint8_t*> outPtr;
  for (auto& o : out) outPtr.push_back(o.data());
  std::vector<uint8_t> b(static_cast<size_t>(k * k)), inv(static_cast<size_t>(k * k)), rows(static_cast<size_t>(g.f * k));
  std::vector<uint8_t> dtables(static_cast<size_t>(32 * k * g.f));
  for (auto _ : state) {
    // Row r of b is matrix row r + f, the same order as recv, since column r of the inverse must
    // multiply received unit r. The inversion works in place on b, so it is refilled each time.
    for (int r = 0; r < k; ++r) memcpy(&b[static_cast<size_t>(r * k)], g.model->_matrix + (r + g.f) * k, static_cast<size_t>(k));
    gf_invert_matrix(b.data(), inv.data(), k);
    memcpy(rows.data(), inv.data(), static_cast<size_t>(g.f * k));  // rows of the lost units 0 .. f-1
    ec_init_tables(k, g.f, rows.data(), dtables.data());
    ec_encode_data(kUnit, k, g.f, dtables.data(), recv.data(), outPtr.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * k * kUnit);
}

// The pair order becomes range(0) = k and range(1) = f, and also the "/16/4" ending of each row's
// name.
void Shapes(benchmark::internal::Benchmark* b) {
  for (auto [k, f] : {std::pair{10, 3}, {16, 4}, {48, 12}, {95, 28}}) b->Args({k, f});
}

BENCHMARK_CAPTURE(BM_RsEncode, simd, true)->Apply(Shapes);
BENCHMARK_CAPTURE(BM_RsEncode, scalar, false)->Apply(Shapes);
BENCHMARK(BM_IsalEncode)->Apply(Shapes);
BENCHMARK(BM_RsDecode)->Apply(Shapes);
BENCHMARK(BM_IsalDecode)->Apply(Shapes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Time per group: a ratio of 2.0 is half of ISA-L's throughput.
  PrintRatio("encode (16,4), SIMD path", "BM_RsEncode/simd/16/4", "BM_IsalEncode/16/4", 2.0);
  PrintRatio("encode (16,4), scalar path (reported)", "BM_RsEncode/scalar/16/4", "BM_IsalEncode/16/4", "none");
  // Each shape must be spelled as registered in Shapes, since "48/12" is appended to form names
  // such as "BM_RsDecode/48/12".
  for (const char* shape : {"10/3", "16/4", "48/12", "95/28"}) {
    const std::string s = shape;
    PrintRatio(("encode " + s + ", SIMD path (reported)").c_str(), "BM_RsEncode/simd/" + s, "BM_IsalEncode/" + s,
               "none");
    PrintRatio(("decode " + s + " (inversion and recovery)").c_str(), "BM_RsDecode/" + s, "BM_IsalDecode/" + s, 1.2);
  }
  return 0;
}
