#pragma once
// An exclusive group of widgets: marking one sets a string property "true" on
// it and "false" on the others and re-polishes them. The widgets are not
// owned nor watched: they must outlive the group's use. UI thread.

#include <QList>
#include <QObject>
#include <QWidget>

#include "uibusiness/uibusiness_export.h"

class UIBUSINESS_EXPORT zxWidgetGroupManager : public QObject {
  Q_OBJECT

 public:
  explicit zxWidgetGroupManager(QObject* parent);
  ~zxWidgetGroupManager() override;

  // Kept exactly as added (duplicates and nulls too).
  void addWidget(QWidget* widget);
  // Marks the entry at `index` (nulls counted) with "checked".
  void setCheckWidget(int index);
  // Marks the entries equal to `widget` with "selected".
  void setCheckWidget(QWidget* widget);
  QWidget* getCurrentCheckedWidget() const { return m_pCurrentWidget; }

 private:
  template <typename Matches>
  void Mark(const char* property, Matches matches);

  QList<QWidget*> m_listWidget;
  QWidget* m_pCurrentWidget = nullptr;
};
