/*
 * Passes the USB link library's trace lines to the framework's log while the sink is installed.
 */
#include "marl/dpx_hid/usblink_log.h"

#include <string_view>

#include "marl/base/log/log_manager.h"
#include "usblink/tracer.h"

namespace marl::dpx_hid::hid_impl {

void InitUsblink() { NS_USBLINK::TraceHandlerInstall(UsblinkLogSink, NS_USBLINK::LOG_INFO, false); }

// Installing an empty handler takes the sink's place.
void UninitUsblink() { NS_USBLINK::TraceHandlerInstall(NS_USBLINK::TraceHandler(), NS_USBLINK::LOG_INFO, false); }

void UsblinkLogSink(int /*level*/, const char* text, unsigned long length) {
  if (text == nullptr) return;
  static const auto logger = marl::base::log::LogManager::GetCommonLogger("marl.dpx_device.usblink");
  if (length > kUsblinkLineLimit) {
    logger->Info("usblink print log error, the msg length is too long, len: {} , print len {}", length,
                 kUsblinkLineLimit);
    length = kUsblinkLineLimit;
  }
  // The view carries its own length, so the text needs no terminator, and the "{}" format keeps
  // braces in it from being read as fields.
  logger->Info("{}", std::string_view(text, length));
}

}  // namespace marl::dpx_hid::hid_impl
