#pragma once
// The overlay of a display tile: the "in remoting" tag in the upper right
// corner and the display's number in the centre. UI thread only.

#include "marlui/zx_widgets.h"

class RemoteDsktopIconWidget : public zxWidget {
  Q_OBJECT

 public:
  explicit RemoteDsktopIconWidget(QWidget* parent = nullptr);

  // The index label shows `index` in decimal.
  void SetIndex(int index);
  void SetCurrentTagVisible(bool visible);

 private:
  zxLabel* m_pLabCurrentTag = nullptr;
  zxLabel* m_pLabIndex = nullptr;
};
