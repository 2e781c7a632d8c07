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
// `labelPath` has the width its styled text needs.
inline ::testing::AssertionResult StyleDialog(QWidget* dialog, const QString& labelPath) {
  ThemeHelper::SetBaseDir(QStringLiteral(BEAMORA_TEST_THEME_DIR));
  zxSetStyleSheet(dialog, QStringLiteral("MessageDialog"), false);
  auto* label = FindWidget<QLabel>(dialog, labelPath);
  if (!label) return ::testing::AssertionFailure() << "no label " << labelPath.toStdString();
  if (!WaitUntilUi([&] { return label->isVisible() && label->width() >= label->sizeHint().width(); })) {
    return ::testing::AssertionFailure() << "the styled layout never settled";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace beamora::testing
