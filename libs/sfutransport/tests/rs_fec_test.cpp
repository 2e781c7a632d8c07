// The Reed-Solomon coder: its field tables, models and limits, and parity
// and recovery bit-identical to the reference coder's vectors, on the table
// and on the SIMD multiply-accumulate path.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "beamora/testing/fixture.h"
#include "beamora/testing/process.h"
#include "rs_fec_fun.h"
#include "wire_codec.h"

namespace {

using nov::RsFecFun;
using nov::rs_param_;
using Unit = std::vector<uint8_t>;

// Models come from CreateRsModel and must go back through DeleteRsModel. A refused model is null,
// and unique_ptr does not call the deleter for that.
struct ModelDeleter {
  void operator()(rs_param_* m) const { RsFecFun::DeleteRsModel(m); }
};
using ModelPtr = std::unique_ptr<rs_param_, ModelDeleter>;

// A file that cannot be opened reads as an empty string, so the error shows only in what the
// caller does with the text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first size bytes follow the pattern and the rest up to length stays zero; size must not
// exceed length. With k = 4, j = 1 and i = 2 the byte is 31 + 14 + 12 + 1 = 58. The stored parity
// holds for exactly this data, so the formula and the vectors must change together.
Unit DataUnit(int k, int j, int size, int length) {
  Unit u(static_cast<size_t>(length), 0);
  for (int i = 0; i < size; ++i) u[static_cast<size_t>(i)] = static_cast<uint8_t>((j * 31 + i * 7 + k * 3 + 1) & 0xFF);
  return u;
}

// The pointers refer into the units' own buffers, so the units must stay alive and keep their
// length while the pointers are used.
std::vector<const uint8_t*> Pointers(const std::vector<Unit>& units) {
  std::vector<const uint8_t*> p;
  for (const auto& u : units) p.push_back(u.data());
  return p;
}

// Restores the data units missing from `received` (k unit numbers) and
// checks them against the originals; true when all match.
bool RestoreFrom(const rs_param_* m, const std::vector<Unit>& all, const std::vector<int>& sizes, int length,
                 std::vector<int> received) {
  const int k = m->_k;
  std::vector<const uint8_t*> src;
  std::vector<int> srcSizes;
  // A data unit is passed with its real size, to be taken as zero beyond it, while a parity unit
  // always has the full length.
  for (int idx : received) {
    src.push_back(all[static_cast<size_t>(idx)].data());
    srcSizes.push_back(idx < k ? sizes[static_cast<size_t>(idx)] : length);
  }
  std::vector<int> lost;
  // The caller names only what arrived; the data numbers absent from that list are the ones Decode
  // has to rebuild. Lost parity is not rebuilt.
  for (int d = 0; d < k; ++d) {
    if (std::find(received.begin(), received.end(), d) == received.end()) lost.push_back(d);
  }
  // The filler is not zero, so output that Decode leaves untouched cannot pass for zero padding.
  std::vector<Unit> out(lost.size(), Unit(static_cast<size_t>(length), 0xAA));
  std::vector<uint8_t*> outPtr;
  for (auto& u : out) outPtr.push_back(u.data());
  if (RsFecFun::Decode(m, src.data(), srcSizes.data(), received.data(), outPtr.data(), lost.data(),
                       static_cast<int>(lost.size())) != 0)
    return false;
  for (size_t i = 0; i < lost.size(); ++i) {
    // The whole length is compared, so the padding behind a short unit must come back as zeros
    // too.
    if (out[i] != all[static_cast<size_t>(lost[i])]) return false;
  }
  return true;
}

// Every choice of `take` numbers out of [0, n), or a spread of them when too many.
void Choose(int n, int take, std::vector<int>& cur, int from, std::vector<std::vector<int>>& all) {
  // Each level adds only numbers above the previous one, so a combination appears once and in
  // ascending order: n = 3 and take = 2 give {0,1}, {0,2}, {1,2}. The list cur is back in its old
  // state on return.
  if (static_cast<int>(cur.size()) == take) {
    all.push_back(cur);
    return;
  }
  for (int i = from; i < n; ++i) {
    cur.push_back(i);
    Choose(n, take, cur, i + 1, all);
    cur.pop_back();
  }
}

// Runs the same vectors once per path; the parameter is true for SIMD and false for the tables.
class RsVectors : public ::testing::TestWithParam<bool> {
 protected:
  // UseSimd returns whether the SIMD path is now in use, which can be false although it was asked
  // for.
  void SetUp() override { m_simd = RsFecFun::UseSimd(GetParam()); }
  // The switch is shared by the whole process, so it is put back for the tests that follow.
  void TearDown() override { RsFecFun::UseSimd(true); }
  bool m_simd = false;
};

TEST_P(RsVectors, ParityAndRecoveryMatchTheReference) {
  if (GetParam() && !m_simd) GTEST_SKIP() << "no SIMD path on this processor";
  const auto doc = nlohmann::json::parse(ReadFile(SFU_TEST_DATA_DIR "/rs_vectors.json"));
  ASSERT_GE(doc["cases"].size(), 14u);
  for (const auto& c : doc["cases"]) {
    const int k = c["k"];
    const int f = c["f"];
    const auto sizes = c["sizes"].get<std::vector<int>>();
    // All units of a group are coded at the length of the longest one.
    const int length = *std::max_element(sizes.begin(), sizes.end());
    SCOPED_TRACE(testing::Message() << "k=" << k << " f=" << f << " length=" << length);
    ModelPtr m(RsFecFun::CreateRsModel(k, k + f));
    ASSERT_TRUE(m);
    std::vector<Unit> all;
    for (int j = 0; j < k; ++j) all.push_back(DataUnit(k, j, sizes[static_cast<size_t>(j)], length));
    // The buffers start dirty on purpose: parity that was added onto old contents, instead of
    // starting from zero, would not match.
    std::vector<Unit> parity(static_cast<size_t>(f), Unit(static_cast<size_t>(length), 0x55));
    std::vector<uint8_t*> parityPtr;
    for (auto& p : parity) parityPtr.push_back(p.data());
    auto src = Pointers(all);
    // Units beyond their size count as zero: pass the unpadded sizes.
    ASSERT_EQ(0, RsFecFun::Encode(m.get(), src.data(), sizes.data(), parityPtr.data()));
    for (int i = 0; i < f; ++i) {
      EXPECT_EQ(c["parity"][static_cast<size_t>(i)].get<std::string>(), sfutest::ToHex(parity[static_cast<size_t>(i)]))
          << "parity " << i;
    }
    // From here the index in all is the unit number, with data at 0 to k - 1 and parity from k on,
    // as RestoreFrom expects.
    all.insert(all.end(), parity.begin(), parity.end());

    std::vector<std::vector<int>> patterns;
    // Small groups try every set of k survivors, for example 15 sets for k = 4 and f = 2. For
    // larger k the number of sets grows too fast, so three typical losses stand in.
    if (k <= 10) {
      std::vector<int> cur;
      Choose(k + f, k, cur, 0, patterns);
    } else {
      // Lose the first f, the last f, every other up to f, or parity only.
      for (int shift : {0, k - f, -1}) {
        std::vector<int> recv;
        std::vector<int> lostSet;
        // With k = 12 and f = 4, shift 0 loses 0 to 3, shift 8 loses 8 to 11, and -1 loses 0, 2, 4
        // and 6. The cap at k - 1 keeps the numbers within the data units.
        for (int i = 0; i < f; ++i) lostSet.push_back(shift >= 0 ? shift + i : std::min(k - 1, 2 * i));
        for (int d = 0; d < k; ++d)
          if (std::find(lostSet.begin(), lostSet.end(), d) == lostSet.end()) recv.push_back(d);
        // Adds just enough parity units to reach k survivors, as many as data units were lost.
        for (int p = k; static_cast<int>(recv.size()) < k; ++p) recv.push_back(p);
        std::reverse(recv.begin(), recv.end());  // caller order need not be sorted
        patterns.push_back(recv);
      }
    }
    for (const auto& received : patterns) {
      EXPECT_TRUE(RestoreFrom(m.get(), all, sizes, length, received)) << ::testing::PrintToString(received);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, RsVectors, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Simd") : std::string("Table"); });

TEST(RsFec, SimdAndTableAgreeOnEveryCoefficient) {
  const bool haveSimd = RsFecFun::UseSimd(true);
  if (!haveSimd) GTEST_SKIP() << "no SIMD path on this processor";
  Unit src(1600);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 131 + 7);
  for (int c = 0; c < 256; ++c) {
    // The lengths lie around multiples of 16, so both whole vector blocks and the leftover bytes
    // at the end are covered.
    for (int len : {1, 15, 16, 31, 33, 1600}) {
      // AddMul adds onto what the target holds, so both targets start equal and nonzero. A path
      // that overwrote instead of adding would differ.
      Unit a(static_cast<size_t>(len), 0x3C), b(static_cast<size_t>(len), 0x3C);
      RsFecFun::UseSimd(true);
      RsFecFun::AddMul(a.data(), src.data(), static_cast<uint8_t>(c), len);
      RsFecFun::UseSimd(false);
      RsFecFun::AddMul(b.data(), src.data(), static_cast<uint8_t>(c), len);
      ASSERT_EQ(a, b) << "c=" << c << " len=" << len;
    }
  }
  // Leaves the shared switch on, as the loop ended with the table path selected.
  RsFecFun::UseSimd(true);
}

TEST(RsFec, FieldTables) {
  const uint8_t* exp = RsFecFun::ExpTable();
  const int32_t* log = RsFecFun::LogTable();
  // The eighth power of the generator is 256, which the field polynomial 0x11D reduces to 0x1D =
  // 29. A different polynomial would give parity that does not fit the vectors.
  EXPECT_EQ(29, exp[8]);
  EXPECT_EQ(1, exp[0]);
  // The nonzero elements repeat after 255 powers.
  EXPECT_EQ(exp[0], exp[255]);
  // Zero has no logarithm; 255 marks it, as real logarithms run from 0 to 254.
  EXPECT_EQ(255, log[0]);
  for (int x = 0; x < 256; ++x) {
    EXPECT_EQ(0, RsFecFun::Mul(0, static_cast<uint8_t>(x)));
    EXPECT_EQ(0, RsFecFun::Mul(static_cast<uint8_t>(x), 0));
    if (x) {
      EXPECT_EQ(1, RsFecFun::Mul(nov::gf_divide(1, static_cast<uint8_t>(x)), static_cast<uint8_t>(x))) << x;
    }
  }
  EXPECT_EQ(0, nov::gf_divide(0, 5));
  // Division by zero yields 0 and does not fail, so callers get no signal from it.
  EXPECT_EQ(0, nov::gf_divide(5, 0));
}

TEST(RsFec, ModelsAndLimits) {
  // A model needs n of at least k and at most 256, the number of elements in the field.
  EXPECT_EQ(nullptr, RsFecFun::CreateRsModel(5, 4));
  EXPECT_EQ(nullptr, RsFecFun::CreateRsModel(1, 257));
  {  // the identity model writes nothing
    ModelPtr m(RsFecFun::CreateRsModel(4, 4));
    ASSERT_TRUE(m);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(r == c ? 1 : 0, m->_matrix[r * 4 + c]);
    std::vector<Unit> d(4, Unit(8, 1));
    auto src = Pointers(d);
    // With n equal to k there is no parity, so a null output array is accepted.
    EXPECT_EQ(0, RsFecFun::Encode(m.get(), src.data(), 8, nullptr));
  }
  {  // k = 1: every parity unit is a copy
    ModelPtr m(RsFecFun::CreateRsModel(1, 3));
    Unit data = {1, 2, 3, 250};
    const uint8_t* src[1] = {data.data()};
    Unit p0(4), p1(4);
    uint8_t* fec[2] = {p0.data(), p1.data()};
    ASSERT_EQ(0, RsFecFun::Encode(m.get(), src, 4, fec));
    EXPECT_EQ(data, p0);
    EXPECT_EQ(data, p1);
  }
  ModelPtr m(RsFecFun::CreateRsModel(3, 5));
  std::vector<Unit> d(3, Unit(1601, 9));
  auto src = Pointers(d);
  Unit p0(1601), p1(1601);
  uint8_t* fec[2] = {p0.data(), p1.data()};
  // 1600 bytes is the longest unit taken, and a refusal is reported as 1.
  EXPECT_EQ(1, RsFecFun::Encode(m.get(), src.data(), 1601, fec));
  EXPECT_EQ(0, RsFecFun::Encode(m.get(), src.data(), 1600, fec));
  // One size over the limit is enough to refuse the whole group.
  const int sizes1601[3] = {10, 1601, 3};
  EXPECT_EQ(1, RsFecFun::Encode(m.get(), src.data(), sizes1601, fec));

  Unit out(1600);
  uint8_t* outPtr[1] = {out.data()};
  const int lost[1] = {2};
  {  // data units only: copies
    int index[3] = {0, 1, 2};
    // Unit 1 is asked for although it was received, so the result has to be a plain copy of it.
    const int dataLost[1] = {1};
    ASSERT_EQ(0, RsFecFun::Decode(m.get(), src.data(), 1600, index, outPtr, dataLost, 1));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), d[1].begin()));
  }
  struct Bad {
    const char* what;
    int index[3];
  };
  // The model has n = 5, so valid numbers are 0 to 4. Repeated numbers leave fewer than k
  // different units, from which nothing can be solved.
  for (const Bad& bad : {Bad{"index n", {0, 1, 5}}, Bad{"two equal data numbers", {0, 0, 3}},
                         Bad{"two equal parity numbers", {0, 3, 3}}, Bad{"negative", {0, -1, 3}}}) {
    int index[3] = {bad.index[0], bad.index[1], bad.index[2]};
    EXPECT_EQ(1, RsFecFun::Decode(m.get(), src.data(), 1600, index, outPtr, lost, 1)) << bad.what;
  }
  int index[3] = {0, 1, 3};
  EXPECT_EQ(1, RsFecFun::Decode(m.get(), src.data(), 1601, index, outPtr, lost, 1));

  // Such a model can be created, but decoding with it is refused even when no unit is lost.
  ModelPtr big(RsFecFun::CreateRsModel(256, 256));
  ASSERT_TRUE(big);
  std::vector<int> bigIndex(256);
  for (int i = 0; i < 256; ++i) bigIndex[static_cast<size_t>(i)] = i;
  std::vector<const uint8_t*> bigSrc(256, d[0].data());
  EXPECT_EQ(1, RsFecFun::Decode(big.get(), bigSrc.data(), 16, bigIndex.data(), outPtr, lost, 0))
      << "k = 256 does not fit the decode matrix";
}

TEST(RsFec, ContextCachesModelsAndBoundsThem) {
  nov::RsFecContext ctx;
  rs_param_* a = ctx.GetRsModeel(4, 6);
  ASSERT_TRUE(a);
  // The same shape gives the same object. The context owns it, so callers must not delete it.
  EXPECT_EQ(a, ctx.GetRsModeel(4, 6));
  EXPECT_EQ(nullptr, ctx.GetRsModeel(6, 4));
  // Asking again shows that a refused shape stays refused and is not found as a cached model.
  EXPECT_EQ(nullptr, ctx.GetRsModeel(6, 4));
  // A peer cycling group shapes must not grow the cache without bound.
  for (int n = 3; n < 203; ++n) ctx.GetRsModeel(2, n);
  // 200 more shapes were requested, so older models may be gone by now; the pointer a must not be
  // used after this point.
  EXPECT_LE(ctx.ModelCount(), nov::RsFecContext::kMaxModels);
  rs_param_* recent = ctx.GetRsModeel(2, 202);
  ASSERT_TRUE(recent);
  EXPECT_EQ(202, recent->_n);
  EXPECT_EQ(recent, ctx.GetRsModeel(2, 202));
  ctx.RsMapClear();
  EXPECT_EQ(0u, ctx.ModelCount());
}

TEST(RsFecReference, CheckedInVectorsRegenerate) {
  int status = 0;
  beamora::testing::ShellOutput("/usr/bin/python3 -c 'import zfec' 2>/dev/null", &status);
  // The comparison needs the Python reference coder; without it the result says nothing about the
  // vectors.
  if (status != 0) BEAMORA_FIXTURE_UNAVAILABLE("python3-zfec is not installed");
  const std::string fresh = beamora::testing::ShellOutput("/usr/bin/python3 " SFU_PEER_DIR "/gen_rs_vectors.py", &status);
  ASSERT_EQ(0, status);
  // The script's output must equal the stored file byte for byte, so a change in formatting alone
  // also fails here.
  EXPECT_EQ(ReadFile(SFU_TEST_DATA_DIR "/rs_vectors.json"), fresh);
}

}  // namespace
