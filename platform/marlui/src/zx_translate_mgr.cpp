/*
 * Turns translation keys into text of the current language. A source is a key with a mark
 * character in front, which lets a widget tell text to translate from plain text. SetCurLangCfg
 * builds a whole new table, from the translator if one is set and otherwise from the language
 * folder, lets the OEM callback change it, then swaps it in and announces the change by signal and
 * by event. Lookups read whichever table was swapped in last.
 */
#include "marlui/zx_translate_mgr.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include "marlui/log.h"

namespace {
constexpr QChar kSourceMark(0xE000);
}

zxTranslateMgr* zxTranslateMgr::GetInstance() {
  static zxTranslateMgr* instance = new zxTranslateMgr;
  return instance;
}

bool zxTranslateMgr::IsTranslateSource(const QString& text) { return !text.isEmpty() && text.at(0) == kSourceMark; }

QString zxTranslateMgr::KeyOfSource(const QString& text) { return IsTranslateSource(text) ? text.mid(1) : text; }

QString zxTranslateMgr::GetTranslateSource(const QString& key) const { return kSourceMark + key; }

// A key without an entry falls back to what follows its first dot: "common.Failed" shows as
// "Failed", "a.b.c" as "b.c", and a key without a dot as itself.
QString zxTranslateMgr::GetTranslateResult(const QString& keyOrSource) const {
  const QString key = KeyOfSource(keyOrSource);
  auto it = m_map.constFind(key);
  if (it != m_map.constEnd()) return it.value();
  const int dot = key.indexOf(QLatin1Char('.'));
  return dot >= 0 ? key.mid(dot + 1) : key;
}

const QStringList& zxTranslateMgr::SupportedLangCodes() {
  static const QStringList codes = {"zh_CN", "en", "fr", "fr_CA", "ja", "pt", "es", "nl", "it", "ru"};
  return codes;
}

QEvent::Type zxTranslateMgr::LangChangeEventType() {
  // registerEventType gives a new number on each call, so the static keeps the one value that
  // senders and receivers compare.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void zxTranslateMgr::SetLangDir(const QString& dir) { m_langDir = dir; }

void zxTranslateMgr::SetTranslator(ITranslator* translator) {
  // The raw pointer is used again at each later language change, so the translator must live as
  // long as it is set. Null goes back to reading m_langDir.
  m_translator = translator;
  // A start with no stored language reads its first language's table here.
  SetCurLangCfg(m_curLang);
}

namespace {
LangTranslater::ApplyOemCallBack& OemCallBack() {
  // Held inside a function so that it exists at first use, even when a registration runs during
  // static initialization.
  static LangTranslater::ApplyOemCallBack callback;
  return callback;
}
}  // namespace

void LangTranslater::RegTranslaterApplyOemCallBack(ApplyOemCallBack callback) { OemCallBack() = std::move(callback); }

void LangTranslater::ApplyOem(QMap<QString, QString>& map, const QString& code) {
  if (OemCallBack()) OemCallBack()(map, code);
}

QMap<QString, QString> LangTranslater::ReadLangFile(const QString& dir, const QString& code) {
  QMap<QString, QString> map;
  if (dir.isEmpty()) return map;
  QFile file(QDir(dir).filePath(code + QStringLiteral(".json")));
  // A file that can't be opened gives an empty map, and so does invalid JSON, whose document has
  // an empty object. Lookups then show their fallback text.
  if (!file.open(QIODevice::ReadOnly)) return map;
  const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.value().isString()) map.insert(it.key(), it.value().toString());
  }
  return map;
}

AppTranslatecfg::AppTranslatecfg(QObject* parent, const QString& cfgPath) : zxTranslateCfg(parent), m_cfgPath(cfgPath) {}

bool AppTranslatecfg::Init() {
  m_langDir = m_cfgPath.isEmpty()
                  ? QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../Resources/lang"))
                  : m_cfgPath;
  MARLUI_LOG_DEBUG("AppTranslatecfg", "language folder {}", m_langDir);
  // m_langDir is set even when this returns false.
  return QFileInfo(m_langDir).isDir();
}

void AppTranslator::LoadLanguage(const QString& code, QMap<QString, QString>& map) {
  map = LangTranslater::ReadLangFile(m_cfg ? m_cfg->GetLangDir() : QString(), code);
}

bool zxTranslateMgr::SetCurLangCfg(const QString& code) {
  // The code becomes part of a path: only the known codes are accepted.
  if (!SupportedLangCodes().contains(code)) {
    // A refusal leaves the current table and code as they were and sends no signal.
    MARLUI_LOG_WARN("zxTranslateMgr", "SetCurLangCfg refused language code '{}'", code);
    return false;
  }
  QMap<QString, QString> map;
  if (m_translator) {
    m_translator->LoadLanguage(code, map);
  } else {
    map = LangTranslater::ReadLangFile(m_langDir, code);
  }
  LangTranslater::ApplyOem(map, code);
  m_map = std::move(map);
  m_curLang = code;
  MARLUI_LOG_INFO("zxTranslateMgr", "language set to {} ({} entries)", code, m_map.size());
  // Sent after the table and the code are in place, so that a slot looking up its text gets the
  // new language.
  emit SignalLangChange(code);
  // Widgets exist only under a QApplication; with a plain QCoreApplication the signal is the whole
  // announcement.
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // sendEvent delivers before it returns, so the event can live on the stack.
      QEvent event(LangChangeEventType());
      QCoreApplication::sendEvent(w, &event);
    }
  }
  return true;
}

QString GetTranslatedStringWithArg(const QString& keyOrSource, const QStringList& args) {
  QString text = zxTranslateMgr::GetInstance()->GetTranslateResult(keyOrSource);
  // Each pass fills the lowest-numbered marker left: "%1 of %2" with "3" and "9" becomes "3 of
  // %2", then "3 of 9".
  for (const QString& arg : args) text = text.arg(arg);
  return text;
}
