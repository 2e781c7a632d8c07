/*
 * Shows the entries of a data model as list rows, each with a widget built by a delegate. The
 * model signals appended entries and clearing, and the list creates rows from them, first for what
 * the model already holds. A delegate picks the create function per entry; without one, a plain
 * item widget is used.
 */
#include "marlui/zx_list_widget.h"

#include "marlui/log.h"

zxViewItemWidget::zxViewItemWidget(QWidget* parent, int /*id*/, const QString& type) : zxWidget(parent, type) {}

bool zxViewItemWidget::InitView(const QVariant& data) {
  m_data = data;
  return true;
}

zxListWidgetDelegate::CreateFun zxListWidgetDelegate::GetCreateFun(const QVariant&) {
  return [] { return new zxViewItemWidget(nullptr, -1, QStringLiteral("zxViewItemWidget")); };
}

void zxListDataModel::AppendItems(const QList<QVariant>& items) {
  m_items += items;
  emit SignalItemsAppended(items);
}

void zxListDataModel::Clear() {
  m_items.clear();
  emit SignalCleared();
}

zxListWidget::zxListWidget(QWidget* parent, int /*id*/, const QString& type) : QListWidget(parent) {
  if (!type.isEmpty()) setProperty("type", type);
}

void zxListWidget::SetModel(zxListDataModel* model) {
  // Cuts the old model off, or its later appends would still add rows here.
  if (m_model) disconnect(m_model, nullptr, this, nullptr);
  m_model = model;
  clear();
  if (!model) return;
  connect(model, &zxListDataModel::SignalItemsAppended, this, &zxListWidget::Append);
  connect(model, &zxListDataModel::SignalCleared, this, &QListWidget::clear);
  Append(model->Items());
}

void zxListWidget::Append(const QList<QVariant>& items) {
  // Lives only for this call, which is enough because the create function is used within the loop.
  zxListWidgetDelegate fallback;
  zxListWidgetDelegate* delegate = m_delegate ? m_delegate.data() : &fallback;
  for (const QVariant& data : items) {
    const zxListWidgetDelegate::CreateFun create = delegate->GetCreateFun(data);
    zxViewItemWidget* widget = create ? create() : nullptr;
    // A skipped entry leaves no empty row, so rows can fall behind model indexes: if the second of
    // three entries is skipped, row 1 shows the third.
    if (!widget) continue;
    if (!widget->InitView(data)) {
      MARLUI_LOG_WARN("zxListWidget", "{}: an entry's widget refused its data", objectName());
      // The widget has no parent yet, so it must be deleted here; after setItemWidget the list
      // owns it.
      delete widget;
      continue;
    }
    connect(widget, &zxViewItemWidget::UserOperationSignals, this, &zxListWidget::ItemUserOperationSignals);
    auto* item = new QListWidgetItem(this);
    setItemWidget(item, widget);
    // Inside the list the widget takes the style sheets that size it.
    widget->ensurePolished();
    item->setSizeHint(widget->sizeHint());
  }
}

// Gives null for a row out of range.
zxViewItemWidget* zxListWidget::ItemWidgetAt(int row) const {
  QListWidgetItem* entry = item(row);
  return entry ? qobject_cast<zxViewItemWidget*>(itemWidget(entry)) : nullptr;
}
