#pragma once
// Lists of item widgets: a data model holds the entries (QVariants), a
// delegate says how to make the widget of an entry, the list widget shows
// one widget per entry in order. UI thread only.

#include <QList>
#include <QListWidget>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <functional>

#include "marlui/marlui_export.h"
#include "marlui/zx_widgets.h"

// The widget of one entry.
class MARLUI_EXPORT zxViewItemWidget : public zxWidget {
  Q_OBJECT

 public:
  explicit zxViewItemWidget(QWidget* parent = nullptr, int id = -1, const QString& type = {});
  // Takes the entry's data; false refuses it (the list drops the widget).
  virtual bool InitView(const QVariant& data);
  QVariant Data() const { return m_data; }

 signals:
  // A user action on the widget; its list passes it on.
  void UserOperationSignals(int operation, QVariant data);

 protected:
  QVariant m_data;
};

class MARLUI_EXPORT zxListWidgetDelegate : public QObject {
  Q_OBJECT

 public:
  using CreateFun = std::function<zxViewItemWidget*()>;
  explicit zxListWidgetDelegate(QObject* parent = nullptr) : QObject(parent) {}
  // The factory for an entry's widget; by default a plain zxViewItemWidget.
  virtual CreateFun GetCreateFun(const QVariant& data);
};

class MARLUI_EXPORT zxListDataModel : public QObject {
  Q_OBJECT

 public:
  explicit zxListDataModel(QObject* parent = nullptr) : QObject(parent) {}
  void AppendItems(const QList<QVariant>& items);
  void Clear();
  const QList<QVariant>& Items() const { return m_items; }

 signals:
  void SignalItemsAppended(QList<QVariant> items);
  void SignalCleared();

 private:
  QList<QVariant> m_items;
};

class MARLUI_EXPORT zxListWidget : public QListWidget {
  Q_OBJECT

 public:
  explicit zxListWidget(QWidget* parent = nullptr, int id = -1, const QString& type = {});
  // Not owned. Set the delegate before the model.
  void SetDelegate(zxListWidgetDelegate* delegate) { m_delegate = delegate; }
  // Shows the model's entries now and follows its changes (not owned).
  void SetModel(zxListDataModel* model);
  zxViewItemWidget* ItemWidgetAt(int row) const;

 signals:
  // An entry widget's UserOperationSignals.
  void ItemUserOperationSignals(int operation, QVariant data);

 private:
  void Append(const QList<QVariant>& items);

  QPointer<zxListWidgetDelegate> m_delegate;
  QPointer<zxListDataModel> m_model;
};
