#pragma once
// Helpers of the menu dialogs' tests: translation sources and the minimal
// style sheet applied the way the high-DPI handling applies it.

#include <QLabel>
#include <QString>
#include <QWidget>

#include "beamora/testing/ui.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_style.h"
#include "marlui/zx_translate_mgr.h"

namespace beamora::testing {

inline QString Tr(const char* key) {
  return zxTranslateMgr::GetInstance()->GetTranslateSource(QString::fromUtf8(key));
}

// Styles `dialog` with the theme's dialog sheets and waits until the label at
// `labelPath` has the width its styled text needs and the dialog has grown to
// hold its styled layout (the label settles a resize before the window does).
inline ::testing::AssertionResult StyleDialog(QWidget* dialog, const QString& labelPath) {
  ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
  zxSetStyleSheet(dialog, QStringLiteral("MessageDialog"), false);
  auto* label = FindWidget<QLabel>(dialog, labelPath);
  if (!label) return ::testing::AssertionFailure() << "no label " << labelPath.toStdString();
  auto settled = [&] {
    if (!label->isVisible() || label->width() < label->sizeHint().width()) return false;
    const QSize least = dialog->minimumSizeHint().boundedTo(dialog->maximumSize());
    return dialog->width() >= least.width() && dialog->height() >= least.height();
  };
  if (!WaitUntilUi(settled)) {
    return ::testing::AssertionFailure() << "the styled layout never settled";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace beamora::testing
