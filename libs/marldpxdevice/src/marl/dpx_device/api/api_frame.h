#pragma once
// What the pod device client API's methods and functions share: the tag and
// the test hooks (method frame fault, bound of the waiting functions: 5 s),
// and the library's one-line forms over the framework's rows.

#include "marl/client_api/api_rows.h"

namespace marl::dpx_device::detail {

inline constexpr char kDpxDeviceTag[] = "marl.dpx_device";

client_api::ApiHooks& Hooks() noexcept;

}  // namespace marl::dpx_device::detail

#define MARL_DPX_METHOD(Where, Name, Params, ...)                                                          \
  MARL_API_METHOD(::marl::dpx_device::detail::Hooks(), DpxDeviceApi, dpx_device,                          \
                  ::marl::dpx_device::detail::kDpxDeviceTag, DpxDevice, Where, Name, Params __VA_OPT__(, ) \
                      __VA_ARGS__)

#define MARL_DPX_SYNC(Name, Params, ...)                                                                   \
  MARL_API_SYNC(::marl::dpx_device::detail::Hooks(), marl::dpx_device, ::marl::dpx_device::detail::kDpxDeviceTag, \
                ::marl::dpx_device::DpxDeviceApi, ::marl::dpx_device::DpxDevice, kLimited, Name, Params __VA_OPT__(, ) \
                    __VA_ARGS__)
