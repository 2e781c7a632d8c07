#include "uibusiness/tips/result_code_tips.h"

#include <algorithm>
#include <iterator>

#include "marlui/zx_translate_mgr.h"
#include "tips/result_code_tips_table.h"

namespace uibusiness::tips {
namespace {

constexpr bool SortedWithoutOverlap() {
  for (std::size_t i = 0; i < std::size(kResultCodeTipRows); ++i) {
    if (kResultCodeTipRows[i].last < kResultCodeTipRows[i].first) return false;
    if (i > 0 && kResultCodeTipRows[i].first <= kResultCodeTipRows[i - 1].last) return false;
  }
  return true;
}
static_assert(SortedWithoutOverlap(), "the tip table must be sorted by code without overlaps");

const ResultCodeTipRow* FindRow(int code) {
  const auto* end = std::end(kResultCodeTipRows);
  const auto* it = std::upper_bound(std::begin(kResultCodeTipRows), end, code,
                                    [](int c, const ResultCodeTipRow& row) { return c < row.first; });
  if (it == std::begin(kResultCodeTipRows)) return nullptr;
  --it;
  return code <= it->last ? it : nullptr;
}

}  // namespace
}  // namespace uibusiness::tips

bool isSuccessCode(int code) { return code == 900200; }

QString ConvertToTip(int code) {
  using namespace uibusiness::tips;
  const ResultCodeTipRow* row = FindRow(code);
  if (!row) return {};
  zxTranslateMgr* mgr = zxTranslateMgr::GetInstance();
  const QString key = QString::fromUtf8(row->key, row->keySize);
  return row->lookup == TipLookup::kResult ? mgr->GetTranslateResult(key) : mgr->GetTranslateSource(key);
}
