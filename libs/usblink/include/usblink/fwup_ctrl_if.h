#pragma once
// Firmware-update control that this system does not support: every
// operation logs at level 4 and answers false; no event is ever raised.

#include <cstdint>
#include <functional>

#include "usblink/usblink_export.h"
#include "usblink/usblink_namespace.h"

namespace NS_USBLINK {

enum class FwupEvent : int32_t {};
struct FwupInfo {};

class FwupCtrlIfPrivate;

class USBLINK_EXPORT FwupCtrlIf {
 public:
  using Callback = std::function<void(FwupEvent event, const void* data)>;
  // The callback is not kept.
  explicit FwupCtrlIf(const Callback& callback);
  virtual ~FwupCtrlIf();
  FwupCtrlIf(const FwupCtrlIf&) = delete;
  FwupCtrlIf& operator=(const FwupCtrlIf&) = delete;

  bool Init();
  bool Uninit();
  bool Upgrade(const FwupInfo& info);
  bool Clean();

 private:
  FwupCtrlIfPrivate* m_private;
};

}  // namespace NS_USBLINK
