#pragma once
// The left-hand bar of the projection page: the connected room's name, the
// disconnect button (or the pod's "connected" mark), the Projection and BYOD
// tabs and the more button. UI thread only.

#include <QPointer>
#include <QString>

#include "marlui/zx_buttons.h"
#include "marlui/zx_widgets.h"

class MoreWidget;
class QLabel;
class zxVBoxLayout;

// The page's panel choice; the values are the right-hand stack's indices.
enum ProjectionType : int {
  ProjectionTypeShare = 0,
  ProjectionTypePermission = 1,
  ProjectionTypeByod = 2,
  ProjectionTypeNone = 3,
};

class ProjectionMenuBarWidget : public zxWidget {
  Q_OBJECT

 public:
  explicit ProjectionMenuBarWidget(QWidget* parent = nullptr);

  // Shows the main window's current room name (empty without the window).
  void UpdateDeviceName();
  // Shows `name` elided on the right to 164 px; an elided name gets the
  // full name as tool tip, a whole one none.
  void UpdateDeviceName(const QString& name);
  // Clicks the BYOD tab when it exists (the normal tab switch runs).
  void ClickByodTab();
  bool IsByodSelected() const { return m_bByodSelected; }

  QLabel* GetDeviceTextLabel() const { return m_pDeviceText; }
  // The device name's tool tip; null while the whole name shows.
  ToolTipButtonWrapper* GetDeviceToolTip() const { return m_pToolTip; }

 public slots:
  // "PROJECTION" or "Byod" (exact); the selected tab's own action does nothing.
  void SlotMenuBarChange(QString action);
  // The disconnect confirmation (one at a time); its confirm emits
  // SignalDisconnect.
  void SlotDisconnectDialog();

 signals:
  void SignalMenuBarChange(ProjectionType eProjectionType);
  void SignalDisconnect();

 private:
  void InitUI();

  zxVBoxLayout* m_pMainLayout = nullptr;
  QLabel* m_pDeviceText = nullptr;
  zxPushButton* m_pDisconnectBtn = nullptr;
  IconTextButton* m_pProjectionTab = nullptr;
  IconTextButton* m_pByodTab = nullptr;
  MoreWidget* m_pMoreWidget = nullptr;
  QPointer<ToolTipButtonWrapper> m_pToolTip;
  bool m_bByodSelected = false;
};

Q_DECLARE_METATYPE(ProjectionType)
