#pragma once
// What the pod device client API's methods and functions share: the tag,
// the test hooks (method frame fault, bound of the waiting functions: 5 s)
// and the one-line forms MARL_DPX_METHOD / MARL_DPX_SYNC.

#include "marl/client_api/api_hooks.h"
#include "marl/client_api/client_api_call.h"

namespace marl::dpx_device::detail {

inline constexpr char kDpxDeviceTag[] = "marl.dpx_device";

client_api::ApiHooks& Hooks() noexcept;

}  // namespace marl::dpx_device::detail

#define MARL_DPX_LEADING(...) __VA_ARGS__ __VA_OPT__(, )
#define MARL_DPX_METHOD(Where, Name, Params, ...)                                                           \
  void DpxDeviceApi::Name(MARL_DPX_LEADING Params const ::marl::client_api::CallbackOf<&DpxDevice::Name>& \
                              callback) noexcept {                                                        \
    ::marl::client_api::CallAsync<&DpxDevice::Name>(                                                      \
        ::marl::dpx_device::detail::Hooks().Frame(::marl::dpx_device::detail::kDpxDeviceTag,              \
                                                  "dpx_device" #Name, "DpxDeviceApi::" #Name,             \
                                                  ::marl::client_api::AnswerOn::Where),                   \
        callback __VA_OPT__(, ) __VA_ARGS__);                                                             \
  }

#define MARL_DPX_UNPACK(...) __VA_ARGS__
#define MARL_DPX_SYNC(Name, Params, ...)                                                                         \
  ::marl::Response<::marl::client_api::ValueOf<&DpxDevice::Name>> Name(MARL_DPX_UNPACK Params) noexcept {        \
    return ::marl::client_api::CallSync<&DpxDevice::Name>(                                                       \
        ::marl::dpx_device::detail::kDpxDeviceTag, #Name, ::marl::client_api::Wait::kLimited,                    \
        ::marl::dpx_device::detail::Hooks().SyncCallLimit(), &DpxDeviceApi::Name __VA_OPT__(, ) __VA_ARGS__); \
  }
