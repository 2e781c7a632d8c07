#pragma once
// The high-DPI handling every dialog joins the same way. UI thread only.

#include <QString>
#include <QStringList>

class QWidget;
class zxHighDpiInterface;

// Resets the first high-DPI set, requests `sheets`, listens as `listenType`,
// connects the manager's major and minor change signals to the interface's
// handlers and paces the change action with a 1000 ms judge owned by `dialog`.
void JoinDialogHighDpi(QWidget* dialog, zxHighDpiInterface* dpi, const QString& listenType,
                       const QStringList& sheets);
