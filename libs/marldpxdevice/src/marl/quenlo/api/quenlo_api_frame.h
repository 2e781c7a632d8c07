/*
 * Binds the shared client API macros to this module, filling in its hooks, tag and classes so that
 * each row names only what differs.
 */
#pragma once
// The launcher client API's tag, test hooks and one-line forms.

#include "marl/client_api/api_rows.h"

namespace marl::quenlo::detail {

// Declared inline so that every source file including this header shares one array and one
// address.
inline constexpr char kQuenloTag[] = "marl.quenlo";

client_api::ApiHooks& Hooks() noexcept;

}  // namespace marl::quenlo::detail

// __VA_OPT__ drops the comma when a row has no arguments, so "Name, ()" expands without a trailing
// one.
#define MARL_QUENLO_METHOD(Where, Name, Params, ...)                                                        \
  MARL_API_METHOD(::marl::quenlo::detail::Hooks(), QuenloApi, quenlo, ::marl::quenlo::detail::kQuenloTag, \
                  Quenlo, Where, Name, Params __VA_OPT__(, ) __VA_ARGS__)

// Uses the kLimited wait, where the handwritten CheckDpState asks for kBounded.
#define MARL_QUENLO_SYNC(Name, Params, ...)                                                                 \
  MARL_API_SYNC(::marl::quenlo::detail::Hooks(), marl::quenlo, ::marl::quenlo::detail::kQuenloTag,          \
                ::marl::quenlo::QuenloApi, ::marl::quenlo::Quenlo, kLimited, Name, Params __VA_OPT__(, ) \
                    __VA_ARGS__)

#define MARL_QUENLO_FORWARD(Name, Params, ...)                                                  \
  MARL_API_FORWARD(marl::quenlo, ::marl::quenlo::detail::kQuenloTag, ::marl::quenlo::QuenloApi, Name, \
                   Params __VA_OPT__(, ) __VA_ARGS__)
