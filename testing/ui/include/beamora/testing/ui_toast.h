#pragma once
// Watching the toasts a test causes, without linking the UI business
// library: the tips manager's show signal by its signature, and the texts of
// the toast item widgets on screen. UI thread only.

#include <QList>
#include <QObject>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <chrono>
#include <memory>

#include "beamora/testing/wait.h"

namespace beamora::testing {

class ToastSpy {
 public:
  // `tipsMgr` is the tips manager object; the spy listens to its
  // "SignalShowTip(ShowTipInfo)". Null, or an object without that signal,
  // gives an invalid spy.
  explicit ToastSpy(QObject* tipsMgr);

  bool IsValid() const { return m_spy && m_spy->isValid(); }
  // Show requests seen so far, each with its one argument.
  int Count() const { return m_spy ? m_spy->count() : 0; }
  QVariant Request(int i) const { return m_spy ? m_spy->at(i).value(0) : QVariant(); }
  bool WaitForRequests(int count, std::chrono::milliseconds limit = kDefaultWaitLimit) const;

  // The texts of the visible labels and buttons inside every visible
  // "ToastTipItemWidget", item by item, each item's texts in creation order.
  static QList<QStringList> VisibleToastTexts();
  // Waits until a visible toast shows a text that contains `text`.
  static bool WaitForToastText(const QString& text, std::chrono::milliseconds limit = kDefaultWaitLimit);

 private:
  std::unique_ptr<QSignalSpy> m_spy;
};

}  // namespace beamora::testing
