#pragma once
// Page 1 of the main window, the pod device page. So far only the page
// itself and the signals the main window connects: its pod content is not
// built yet, and InitPage does nothing. UI thread only.

// The framework headers name parameters "signals", which Qt may have made a
// keyword already.
#pragma push_macro("signals")
#undef signals
#include "marl/dpx_device/dpx_device_types.h"
#pragma pop_macro("signals")
// clang-format off
#include "marlui/zx_widgets.h"
// clang-format on

class DpxDeviceWindow : public zxWidget {
  Q_OBJECT

 public:
  explicit DpxDeviceWindow(QWidget* parent);

  // Each time the page becomes current.
  void InitPage();

 signals:
  void SignalConnectionSuccess();
  void SignalDeviceMove();
  void SignalHostInfoChanged();
  void SignalDetectWorkModeChanged(marl::dpx_device::DetectWorkMode mode);
};
