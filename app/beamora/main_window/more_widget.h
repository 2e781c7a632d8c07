#pragma once
// The "More" button of the page title areas: it opens the more menu
// ("MoreMenu": settings, feedback, about and, in developer mode, developer
// options). As a "Feedback" button it opens feedback directly. Until the
// feedback dialog exists, feedback shows a "not available" toast. UI thread
// only.

#include <QList>

#include "marlui/pop_menu.h"
#include "marlui/zx_widgets.h"

class zxHBoxLayout;

class MoreWidget : public zxPushButton {
  Q_OBJECT

 public:
  explicit MoreWidget(QWidget* parent = nullptr);

  // true: "More"; false: "Feedback".
  void SetButtonType(bool bMore);
  // The menu's items as a click builds them (developer mode read now).
  static QList<POP_MENU_ITEM_DATA> MenuItems();

 public slots:
  void SlotsMoreClicked();
  void SlotsShowFeedback(QString text);
  void SlotsShowSetting(QString text);
  void SlotsShowAbout(QString text);
  void SlotsShowDebug(QString text);

 private:
  zxHBoxLayout* m_layout = nullptr;
  zxLabel* m_iconLabel = nullptr;
  zxLabel* m_textLabel = nullptr;
  zxLabel* m_marginLabel = nullptr;
};
