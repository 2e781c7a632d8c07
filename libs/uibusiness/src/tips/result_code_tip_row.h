#pragma once
// One row of the result code tip table: a code or an inclusive run of codes
// and the translation key (UTF-8, `keySize` bytes) shown for them.

namespace uibusiness::tips {

enum class TipLookup : unsigned char { kSource, kResult };

struct ResultCodeTipRow {
  int first;
  int last;
  const char* key;
  int keySize;
  TipLookup lookup;
};

}  // namespace uibusiness::tips
