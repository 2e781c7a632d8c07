#include "main_window/dialog_high_dpi.h"

#include <QWidget>

#include "marlui/cjugder_update.h"
#include "marlui/zx_high_dpi.h"

void JoinDialogHighDpi(QWidget* dialog, zxHighDpiInterface* dpi, const QString& listenType,
                       const QStringList& sheets) {
  dpi->ResetFirstSetHighDpi();
  dpi->SetQssRequests(sheets);
  dpi->setListenType(listenType);
  dpi->SetHighDpiWidget(dialog);
  auto* manager = zxHighDpiManager::getInstance();
  manager->RegisterHighDpiTopWidget(listenType, dialog, dpi);
  QObject::connect(manager, &zxHighDpiManager::SignalHighDpiChangeForMajor, dialog,
                   [dpi](QWidget* widget) { dpi->HighDpiChangeForMajorHandler(widget); });
  QObject::connect(manager, &zxHighDpiManager::SignalHighDpiChangeForMinor, dialog,
                   [dpi](QWidget* widget) { dpi->HighDpiChangeForMinorHandler(widget); });
  auto* judge = new CJugderUpdate(dialog);
  judge->setFirstActionIfIdle(false);
  judge->setJudgerTime(1000);
  QObject::connect(judge, &CJugderUpdate::SignalJudgeAction, dialog, [dpi] { dpi->OnHighDpiChangeAction(); });
  dpi->m_pHighDpiJudger = judge;
}
