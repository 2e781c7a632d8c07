#pragma once
// The pop-up beside the pairing page's tip button that tells where the share
// code is found; its picture follows the language ("ch" / "en"). UI thread.

#include "marlui/base_window.h"

class zxLabel;

class CPairingTipPop : public RoundShadowWidget {
  Q_OBJECT

 public:
  explicit CPairingTipPop(QWidget* parent);
  zxLabel* IconText() const { return m_pIconText; }

 private:
  zxLabel* m_pIconText = nullptr;
};
