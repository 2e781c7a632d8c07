#pragma once
// Start-up initialisers of the library's base services and small helpers
// the application calls around them.

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <functional>
#include <string>

#include "marlui/marlui_export.h"

// Each sets up its part once (later calls do nothing) and logs at debug.
// The task pool with its default settings.
MARLUI_EXPORT void UITaskAction_Common_Init();
MARLUI_EXPORT void InitTextSizeCommon();
MARLUI_EXPORT void InitTextParse();
MARLUI_EXPORT void modMenuDefault_Init();
MARLUI_EXPORT void modCustomBtn_Init();
MARLUI_EXPORT void modToolTip_Init();
MARLUI_EXPORT void modWerr_ModuleInit();

// A named piece of work on the task pool: `work(in1, in2, out, code)`; its
// end is logged at debug with `out` and `code`. With `wait` the call returns
// once the work ended (do not wait on a busy pool from the UI thread).
using CommonTaskWork = std::function<void(QString in1, QString in2, QString& out, int& code)>;
MARLUI_EXPORT void UITaskAction_Common_Action(const QString& name, const QString& in1, const QString& in2,
                                              CommonTaskWork work, bool wait);

// A queue of one: the object that tells about the end of its task.
class MARLUI_EXPORT CSingleQueneTaskNotify : public QObject {
  Q_OBJECT

 public:
  explicit CSingleQueneTaskNotify(QObject* parent = nullptr) : QObject(parent) {}

 signals:
  void SignalTaskFinish();
};

// Application name "Beamora", organisation "Corvane", the build's version.
MARLUI_EXPORT void InitAppProductionVersion();
// The application's name.
MARLUI_EXPORT QString GetAppId();
MARLUI_EXPORT QString toQString(const std::string& utf8);
MARLUI_EXPORT std::string fromQString(const QString& text);
// The primary screen's size in device pixels (empty without a screen).
MARLUI_EXPORT QSize PrimaryScreenSize();
// `image` scaled to cover `maxSize` (enlarged only with `enlarge`, never
// below `minSize`) and cut to `maxSize` around its centre; `smooth` filters
// the scaling. A null image or a non-positive size gives a null image.
MARLUI_EXPORT QImage ClipCenterImageWithMaxAndMinSize(const QImage& image, const QSize& maxSize, const QSize& minSize,
                                                      bool enlarge, bool smooth);
// Ends the process at once, without running exit handlers.
[[noreturn]] MARLUI_EXPORT void ForceToKillSelfProcess();
