#include "marl/dpx_display/dpx_display_api.h"

#include "marl/client_api/api_rows.h"

namespace marl::dpx_display {
namespace detail {

inline constexpr char kDpxDisplayTag[] = "marl.dpx_display";

client_api::ApiHooks& Hooks() noexcept {
  static constinit client_api::ApiHooks hooks;
  return hooks;
}

}  // namespace detail

#define MARL_DPX_DISPLAY_METHOD(Name)                                                                   \
  MARL_API_METHOD(::marl::dpx_display::detail::Hooks(), DpxDisplayApi, dpx_display,                     \
                  ::marl::dpx_display::detail::kDpxDisplayTag, DpxDisplay, kLogicExecutor, Name, ())
#define MARL_DPX_DISPLAY_SYNC(Name)                                                                        \
  MARL_API_SYNC(::marl::dpx_display::detail::Hooks(), marl::dpx_display, ::marl::dpx_display::detail::kDpxDisplayTag, \
                ::marl::dpx_display::DpxDisplayApi, ::marl::dpx_display::DpxDisplay, kLimited, Name, ())

MARL_DPX_DISPLAY_METHOD(StartTask)
MARL_DPX_DISPLAY_METHOD(StopTask)
MARL_DPX_DISPLAY_METHOD(GetDpxDisplayScreenRect)

}  // namespace marl::dpx_display

MARL_DPX_DISPLAY_SYNC(StartTask)
MARL_DPX_DISPLAY_SYNC(StopTask)
MARL_DPX_DISPLAY_SYNC(GetDpxDisplayScreenRect)
