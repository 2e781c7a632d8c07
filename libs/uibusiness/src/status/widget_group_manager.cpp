#include "uibusiness/status/widget_group_manager.h"

#include <QStyle>
#include <QVariant>

zxWidgetGroupManager::zxWidgetGroupManager(QObject* parent) : QObject(parent) {}

zxWidgetGroupManager::~zxWidgetGroupManager() = default;

void zxWidgetGroupManager::addWidget(QWidget* widget) { m_listWidget.append(widget); }

template <typename Matches>
void zxWidgetGroupManager::Mark(const char* property, Matches matches) {
  for (int i = 0; i < m_listWidget.size(); ++i) {
    QWidget* widget = m_listWidget.at(i);
    if (!widget) continue;
    const bool match = matches(i, widget);
    widget->setProperty(property, QVariant(QString(match ? "true" : "false")));
    if (match) m_pCurrentWidget = widget;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
  }
}

void zxWidgetGroupManager::setCheckWidget(int index) {
  Mark("checked", [index](int i, QWidget*) { return i == index; });
}

void zxWidgetGroupManager::setCheckWidget(QWidget* widget) {
  Mark("selected", [widget](int, QWidget* w) { return w == widget; });
}
