#pragma once
// The update notice: both versions, the release note, Cancel and Update Now;
// in a dialog window, or as a modal widget without Cancel when the update is
// forced. At most one is shown. UI thread only.

#include <QString>

#include "marlui/base_window.h"
#include "marlui/zx_widgets.h"

class TextBrowser;
class zxDragWidget;
class zxLabel;
class zxPushButton;

class UpdateContentWidget : public zxWidget {
  Q_OBJECT

 public:
  explicit UpdateContentWidget(QWidget* parent = nullptr);
  void SetForceUpdate(bool force) { m_force = force; }
  bool IsForceUpdate() const { return m_force; }

 public slots:
  void SlotOnCancel();

 private:
  void UpdateTexts();
  void OnUpdateNow();

  zxLabel* m_current = nullptr;
  zxLabel* m_new = nullptr;
  zxPushButton* m_cancel = nullptr;
  zxPushButton* m_update = nullptr;
  TextBrowser* m_note = nullptr;
  bool m_force = false;
};

class UpdateDialog : public RoundShadowWindow {
  Q_OBJECT

 public:
  explicit UpdateDialog(QWidget* parent = nullptr);
};

// Shows the update notice for the upgrade service's package (the forced
// form through the modal pop, shown on its own when no window takes it).
void ShowUpdateDialog(QWidget* parent);

// A version as the About dialog and the update notice show it: the whole
// text for "qa" builds, else its semantic part.
QString ShownVersionText(const QString& version);
// The notice shown now, null when none.
QWidget* CurrentUpdateWidget();
