/*
 * Answers for a build without firmware update: Init, Uninit, Upgrade and Clean each log a warning
 * and return false, so a caller can stop at a refused Init. The callback and the upgrade details
 * are ignored.
 */
#include "usblink/fwup_ctrl_if.h"

#include "usblink/tracer.h"

namespace NS_USBLINK {

class FwupCtrlIfPrivate {};

FwupCtrlIf::FwupCtrlIf(const Callback&) : m_private(new FwupCtrlIfPrivate) {}
FwupCtrlIf::~FwupCtrlIf() { delete m_private; }

// The texts keep their spelling: log readers match them.
bool FwupCtrlIf::Init() {
  USBLINK_LOG(LOG_WARNING, "Can't init, fwup feautre not support");
  return false;
}

bool FwupCtrlIf::Uninit() {
  USBLINK_LOG(LOG_WARNING, "Can't uninit, fwup feautre not support");
  return false;
}

bool FwupCtrlIf::Upgrade(const FwupInfo&) {
  USBLINK_LOG(LOG_WARNING, "Can't upgrade , fwup feautre not support");
  return false;
}

bool FwupCtrlIf::Clean() {
  USBLINK_LOG(LOG_WARNING, "Can't clean, fwup feautre not support");
  return false;
}

}  // namespace NS_USBLINK
