#pragma once
// Brings a library call's answer from the library's thread to the UI thread,
// to a receiver that may be gone by then.

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <functional>
#include <string>
#include <utility>

// A result callback that runs `onAnswer(code, message)` on the UI thread
// while `receiver` (a UI-thread object) still exists; made on the UI thread.
inline std::function<void(int, const std::string&)> RelayAnswerToUi(
    QObject* receiver, std::function<void(int code, const std::string& message)> onAnswer) {
  QPointer<QObject> guard(receiver);
  return [guard, onAnswer = std::move(onAnswer)](int code, const std::string& message) {
    auto* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [guard, onAnswer, code, message] {
          if (guard) onAnswer(code, message);
        },
        Qt::QueuedConnection);
  };
}
