#pragma once
// A display's number shown near the display's top-left corner while the
// user hovers the display's tile in the share-source list. The owner shows
// it; it is reused from hover to hover. UI thread only.

#include "marlui/base_window.h"
#include "marlui/zx_high_dpi.h"

class zxLabel;

class ScreenMarkWindow : public CommonWindow, public zxHighDpiInterface {
  Q_OBJECT

 public:
  explicit ScreenMarkWindow(QWidget* parent = nullptr);

  // Marks the display `screenId` (a RandR monitor id) and places the window.
  void SetScreenId(long long screenId);
  void SetScreen(long long screenId) { SetScreenId(screenId); }
  long long GetScreenId() const { return m_nScreenId; }
  // At the display's top-left corner plus (40, 40), numbered from 1; an
  // unknown display gives (40, 40) and the number 0.
  void adjustRect();

 private:
  long long m_nScreenId = 0;
  zxLabel* m_pIndexLabel = nullptr;
};
