#pragma once
// Display texts of translation keys ("area.English text") in the current
// language. UI thread only.

#include <QEvent>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "marlui/marlui_export.h"

class MARLUI_EXPORT zxTranslateMgr : public QObject {
  Q_OBJECT

 public:
  static zxTranslateMgr* GetInstance();

  // The marked form of a key: U+E000 followed by the key. zx widgets given a
  // marked text translate it when shown and on every language change.
  QString GetTranslateSource(const QString& key) const;
  // A key or a marked source: the current map's entry, else the text after
  // the first "." (English), else the text itself.
  QString GetTranslateResult(const QString& keyOrSource) const;
  static bool IsTranslateSource(const QString& text);
  static QString KeyOfSource(const QString& text);

  // The folder "<code>.json" files are read from (default: none, English).
  void SetLangDir(const QString& dir);
  // One of the supported codes; others are refused with a warning (false).
  // Loads the code's map (missing file: English), passes it through the
  // OEM callback, emits SignalLangChange and posts LangChangeEventType() to
  // every top-level widget.
  bool SetCurLangCfg(const QString& code);
  QString GetCurLangCfg() const { return m_curLang; }
  static const QStringList& SupportedLangCodes();
  static QEvent::Type LangChangeEventType();

  using ApplyOemCallBack = std::function<void(const QString& code, QHash<QString, QString>& map)>;
  // Every map loaded from now on passes through `callback` (empty clears).
  void RegTranslaterApplyOemCallBack(ApplyOemCallBack callback);

 signals:
  void SignalLangChange(QString code);

 private:
  zxTranslateMgr() = default;

  QString m_langDir;
  QString m_curLang = QStringLiteral("en");
  QHash<QString, QString> m_map;
  ApplyOemCallBack m_oemCallBack;
};

// Fills "%1", "%2" … of the translated `keyOrSource` with `args` in order.
MARLUI_EXPORT QString GetTranslatedStringWithArg(const QString& keyOrSource, const QStringList& args);
