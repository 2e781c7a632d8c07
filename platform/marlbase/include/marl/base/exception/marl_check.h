#pragma once

// Invariant checks. A failed check logs a warning under the tag
// "marl.base.marl_check" and throws MarlException("MARL_CHECK failed",
// 900400). MARL_SOFT_CHECK only logs and carries on.

#include <fmt/format.h>

#include <string>

#include "marl/base/marlbase_export.h"

namespace marl::base::exception::detail {

// "<expression> check failed,in file [<file> <line>]", then the throw.
[[noreturn]] MARLBASE_EXPORT void CheckFailed(const char* expression, const char* file, int line);
// "<a> <op> <b> check fail,in file [<file> <line>]", then the throw.
[[noreturn]] MARLBASE_EXPORT void CompareFailed(const std::string& a, const char* op, const std::string& b,
                                                const char* file, int line);
// "<expression> check failed is null ptr,in file [<file> <line>]"; no throw.
MARLBASE_EXPORT void SoftCheckFailed(const char* expression, const char* file, int line) noexcept;

template <typename T>
std::string CheckText(const T& value) {
  if constexpr (fmt::is_formattable<T>::value) {
    return fmt::format("{}", value);
  } else {
    return "?";
  }
}

}  // namespace marl::base::exception::detail

#define MARL_CHECK(expression)                                                          \
  do {                                                                                  \
    if (!(expression)) ::marl::base::exception::detail::CheckFailed(#expression, __FILE__, __LINE__); \
  } while (false)

#define MARL_CHECK_OP_(a, op, b)                                                                    \
  do {                                                                                             \
    const auto& marlCheckA_ = (a);                                                                 \
    const auto& marlCheckB_ = (b);                                                                 \
    if (!(marlCheckA_ op marlCheckB_)) {                                                           \
      ::marl::base::exception::detail::CompareFailed(::marl::base::exception::detail::CheckText(marlCheckA_), #op, \
                                                     ::marl::base::exception::detail::CheckText(marlCheckB_),      \
                                                     __FILE__, __LINE__);                          \
    }                                                                                              \
  } while (false)

#define MARL_CHECK_EQ(a, b) MARL_CHECK_OP_(a, ==, b)
#define MARL_CHECK_GE(a, b) MARL_CHECK_OP_(a, >=, b)

#define MARL_SOFT_CHECK(expression)                                                         \
  do {                                                                                      \
    if (!(expression)) ::marl::base::exception::detail::SoftCheckFailed(#expression, __FILE__, __LINE__); \
  } while (false)
