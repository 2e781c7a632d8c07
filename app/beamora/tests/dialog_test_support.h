#pragma once
// Helpers of the menu dialogs' tests: translation sources, the shipped
// translation tables and the minimal style sheet applied the way the
// high-DPI handling applies it.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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

#ifdef BEAMORA_LANG_TABLES_DIR
// The translation tables as the build ships them, read by the application's
// own translator while this lives; English without tables again after.
class ShippedLanguages {
 public:
  ShippedLanguages() : m_config(nullptr, QStringLiteral(BEAMORA_LANG_TABLES_DIR)) {
    m_ready = m_config.Init();
    m_translator.SetConfiger(&m_config);
    zxTranslateMgr::GetInstance()->SetTranslator(&m_translator);
  }
  ~ShippedLanguages() {
    zxTranslateMgr::GetInstance()->SetTranslator(nullptr);
    zxTranslateMgr::GetInstance()->SetCurLangCfg(QStringLiteral("en"));
  }
  ShippedLanguages(const ShippedLanguages&) = delete;
  ShippedLanguages& operator=(const ShippedLanguages&) = delete;
  bool Ready() const { return m_ready; }
  // One table read apart from the translator: key → text.
  static QJsonObject Table(const QString& code) {
    QFile file(QStringLiteral(BEAMORA_LANG_TABLES_DIR "/") + code + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
  }

 private:
  AppTranslatecfg m_config;
  AppTranslator m_translator;
  bool m_ready = false;
};

// The shown translated texts of `window` (ExpectTranslatedTextsVisible) are
// each its key's entry of `table`; a window title key, when given, too.
inline ::testing::AssertionResult ReadsInTable(QWidget* window, const QJsonObject& table,
                                               const char* titleKey = nullptr) {
  QStringList keys;
  if (auto shown = ExpectTranslatedTextsVisible(window, &keys); !shown) return shown;
  if (keys.isEmpty()) return ::testing::AssertionFailure() << "no translated text shown";
  for (const QString& key : keys) {
    if (!key.contains(QLatin1Char('.'))) continue;  // a name, such as the product's
    if (!table.contains(key)) return ::testing::AssertionFailure() << key.toStdString() << ": not in the table";
    if (zxTranslateMgr::GetInstance()->GetTranslateResult(key) != table.value(key).toString()) {
      return ::testing::AssertionFailure() << key.toStdString() << ": not the table's text";
    }
  }
  if (titleKey && window->windowTitle() != table.value(QString::fromUtf8(titleKey)).toString()) {
    return ::testing::AssertionFailure() << "title \"" << window->windowTitle().toStdString() << "\"";
  }
  return ::testing::AssertionSuccess();
}
#endif

}  // namespace beamora::testing
