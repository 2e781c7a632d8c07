#pragma once
// The application object: every event of the process passes through its
// notify, which times the delivery on the framework clock and logs the slow
// ones (over 300 ms), feeds presses and deactivation to the pop-up managers,
// swallows every Escape key press (closing the topmost pop-up widget when
// one is shown) and, with the style-sheet cache on, shows tool tips itself.

#include <QApplication>

class QDVApplication : public QApplication {
  Q_OBJECT

 public:
  QDVApplication(int& argc, char** argv);

  // Any thread; the log and the timing are the same on every thread.
  bool notify(QObject* receiver, QEvent* event) override;
};

// Qt's own messages, whatever their type, at error level under "Qt":
// "<message> (<file>:<line>, <function>)". Any thread.
void AppMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);
