#pragma once
// Display texts of translation keys ("area.English text") in the current
// language. UI thread only.

#include <QEvent>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "marlui/marlui_export.h"

// Where a translator finds its files. Init is the first operation a
// configuration adds to QObject's.
class MARLUI_EXPORT zxTranslateCfg : public QObject {
  Q_OBJECT

 public:
  explicit zxTranslateCfg(QObject* parent = nullptr) : QObject(parent) {}
  virtual bool Init() { return true; }
  // The folder "<code>.json" files are read from (empty: none, English).
  virtual QString GetLangDir() const { return m_langDir; }

 protected:
  QString m_langDir;
};

// The application's configuration: `cfgPath` is the language folder; an
// empty one means "<application folder>/../Resources/lang". Init answers
// whether the folder exists.
class MARLUI_EXPORT AppTranslatecfg : public zxTranslateCfg {
  Q_OBJECT

 public:
  AppTranslatecfg(QObject* parent, const QString& cfgPath);
  bool Init() override;

 private:
  QString m_cfgPath;
};

// Builds a language's key → text map. Called on the UI thread.
class MARLUI_EXPORT ITranslator {
 public:
  virtual ~ITranslator() = default;
  // Not owned; it must outlive its use.
  virtual void SetConfiger(zxTranslateCfg* cfg) = 0;
  // Fills `map` with the texts of `code` (a supported code); no file leaves
  // it empty (English from the keys).
  virtual void LoadLanguage(const QString& code, QMap<QString, QString>& map) = 0;
};

// Reads "<configuration's folder>/<code>.json": one object of key → text.
class MARLUI_EXPORT AppTranslator : public QObject, public ITranslator {
  Q_OBJECT

 public:
  explicit AppTranslator(QObject* parent = nullptr) : QObject(parent) {}
  void SetConfiger(zxTranslateCfg* cfg) override { m_cfg = cfg; }
  void LoadLanguage(const QString& code, QMap<QString, QString>& map) override;

 private:
  zxTranslateCfg* m_cfg = nullptr;
};

// The translation loader's OEM hook: every map zxTranslateMgr loads passes
// through the registered callback with its language code before use.
class MARLUI_EXPORT LangTranslater {
 public:
  using ApplyOemCallBack = std::function<void(QMap<QString, QString>& map, const QString& code)>;
  // An empty callback clears the registration.
  static void RegTranslaterApplyOemCallBack(ApplyOemCallBack callback);
  static void ApplyOem(QMap<QString, QString>& map, const QString& code);
  // The entries of "<dir>/<code>.json" whose values are texts (none when the
  // file is missing or not a JSON object).
  static QMap<QString, QString> ReadLangFile(const QString& dir, const QString& code);
};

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

  // The translator SetCurLangCfg loads maps with (not owned; null: the
  // built-in one reading SetLangDir's folder). The language in force is
  // loaded again through it, as SetCurLangCfg does.
  void SetTranslator(ITranslator* translator);
  ITranslator* GetTranslator() const { return m_translator; }
  // The built-in translator's folder (default: none, English).
  void SetLangDir(const QString& dir);
  // One of the supported codes; others are refused with a warning (false).
  // Loads the code's map through the translator (missing file: English),
  // passes it through LangTranslater's OEM callback, emits SignalLangChange and posts LangChangeEventType() to
  // every top-level widget.
  bool SetCurLangCfg(const QString& code);
  QString GetCurLangCfg() const { return m_curLang; }
  static const QStringList& SupportedLangCodes();
  static QEvent::Type LangChangeEventType();

 signals:
  void SignalLangChange(QString code);

 private:
  zxTranslateMgr() = default;

  QString m_langDir;
  QString m_curLang = QStringLiteral("en");
  QMap<QString, QString> m_map;
  ITranslator* m_translator = nullptr;
};

// Fills "%1", "%2" … of the translated `keyOrSource` with `args` in order.
MARLUI_EXPORT QString GetTranslatedStringWithArg(const QString& keyOrSource, const QStringList& args);

namespace marlui {
// The translation source of a key: the form every window builds its texts from.
inline QString Tr(const char* key) { return zxTranslateMgr::GetInstance()->GetTranslateSource(QString::fromUtf8(key)); }
}  // namespace marlui
