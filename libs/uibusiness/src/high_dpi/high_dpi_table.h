#pragma once
// The kind → style-sheet table behind modDPI_RegAllFunc.

#include <array>
#include <cstddef>

namespace uibusiness::high_dpi {

struct HighDpiRow {
  const char* kind;
  std::array<const char*, 12> sheets;  // in order; unused entries null
};

inline constexpr std::size_t kHighDpiRowCount = 66;
extern const std::array<HighDpiRow, kHighDpiRowCount> kHighDpiRows;

}  // namespace uibusiness::high_dpi
