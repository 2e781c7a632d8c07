#pragma once
// What every dialog shares: the high-DPI handling and the scrolled form.
// UI thread only.

#include <QString>
#include <QStringList>

class QFrame;
class QWidget;
class zxHighDpiInterface;

// Resets the first high-DPI set, requests `sheets` (a style kind stands for
// its sheets), listens as `listenType`, connects the manager's major and
// minor change signals to the interface's handlers and paces the change
// action with a 1000 ms judge owned by `dialog`.
void JoinDialogHighDpi(QWidget* dialog, zxHighDpiInterface* dpi, const QString& listenType,
                       const QStringList& sheets);

// Fills `box` with a vertically scrolling area whose resizable widget, the
// answered frame "Form", holds the dialog's rows.
QFrame* AddScrolledForm(QWidget* box);
