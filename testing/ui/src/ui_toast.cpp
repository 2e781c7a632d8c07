/*
 * Observes toasts in two separate ways: a signal spy records the show requests of the tips
 * manager, and static functions read the texts of toast widgets on screen. Signal and widget class
 * are matched by name through Qt's meta-objects, so a renamed one is not found. Both waits keep Qt
 * events running.
 */
#include "beamora/testing/ui_toast.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include "beamora/testing/ui.h"

namespace beamora::testing {

ToastSpy::ToastSpy(QObject* tipsMgr) {
  // Without the signal m_spy stays null and Count stays 0, so waiting for one or more requests
  // times out.
  if (tipsMgr && tipsMgr->metaObject()->indexOfSignal("SignalShowTip(ShowTipInfo)") >= 0) {
    m_spy = std::make_unique<QSignalSpy>(tipsMgr, SIGNAL(SignalShowTip(ShowTipInfo)));
  }
}

bool ToastSpy::WaitForRequests(int count, std::chrono::milliseconds limit) const {
  return WaitUntilUi([&] { return Count() >= count; }, limit);
}

QList<QStringList> ToastSpy::VisibleToastTexts() {
  QList<QStringList> items;
  for (QWidget* widget : QApplication::allWidgets()) {
    if (!widget->inherits("ToastTipItemWidget") || !widget->isVisible()) continue;
    QStringList texts;
    for (QWidget* child : widget->findChildren<QWidget*>()) {
      if (!child->isVisible()) continue;
      QString text;
      if (auto* label = qobject_cast<QLabel*>(child)) text = label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(child)) text = button->text();
      if (!text.isEmpty()) texts << text;
    }
    // An item without visible text adds an empty list, so the result has one entry for each
    // visible toast.
    items << texts;
  }
  return items;
}

bool ToastSpy::WaitForToastText(const QString& text, std::chrono::milliseconds limit) {
  return WaitUntilUi(
      [&] {
        for (const QStringList& item : VisibleToastTexts()) {
          for (const QString& shown : item) {
            if (shown.contains(text)) return true;
          }
        }
        return false;
      },
      limit);
}

}  // namespace beamora::testing
