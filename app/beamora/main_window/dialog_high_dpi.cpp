/*
 * Hooks a dialog into high-DPI handling and builds the scrolled frame its rows go in.
 * JoinDialogHighDpi gives the interface its sheets, listen type and widget first and registers it
 * after that, so the manager gets an interface that is already filled in. AddScrolledForm is
 * independent of it and only needs a box without a layout.
 */
#include "main_window/dialog_high_dpi.h"

#include <QFrame>
#include <QScrollArea>
#include <QWidget>

#include "marlui/cjugder_update.h"
#include "marlui/zx_high_dpi.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_style.h"

void JoinDialogHighDpi(QWidget* dialog, zxHighDpiInterface* dpi, const QString& listenType,
                       const QStringList& sheets) {
  dpi->ResetFirstSetHighDpi();
  // A style kind ("MessageDialog") stands for its sheets; a dialog without a
  // styled parent has nothing else to take them from.
  QStringList files;
  for (const QString& sheet : sheets) {
    // Kinds may share a sheet, so a file already listed is skipped and the first mention sets its
    // place.
    for (const QString& file : getCommonTypeCombine(sheet)) {
      if (!files.contains(file)) files << file;
    }
  }
  dpi->SetQssRequests(files);
  dpi->setListenType(listenType);
  dpi->SetHighDpiWidget(dialog);
  auto* manager = zxHighDpiManager::getInstance();
  manager->RegisterHighDpiTopWidget(listenType, dialog, dpi);
  // The dialog is the context object, so these connections end with it; `dpi` is captured as a
  // plain pointer and must live as long as the dialog.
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

QFrame* AddScrolledForm(QWidget* box) {
  auto* boxLayout = new zxHBoxLayout(box);
  boxLayout->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(box);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  boxLayout->addWidget(scroll);
  auto* form = new QFrame(scroll);
  form->setObjectName(QStringLiteral("Form"));
  // The scroll area owns the form from here on and fits it to the viewport.
  scroll->setWidget(form);
  return form;
}
