#include "pairing/dpx_device_window.h"

#include "marlui/zx_style.h"

DpxDeviceWindow::DpxDeviceWindow(QWidget* parent) : zxWidget(parent, QStringLiteral("zxWidget")) {
  setObjectName(funMacIsSatisfyVersion() ? QStringLiteral("DpxDeviceWindowMacLowVersion")
                                         : QStringLiteral("DpxDeviceWindowMacHighVersion"));
}

void DpxDeviceWindow::InitPage() {}
