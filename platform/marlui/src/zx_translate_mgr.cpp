#include "marlui/zx_translate_mgr.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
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
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

void zxTranslateMgr::SetLangDir(const QString& dir) { m_langDir = dir; }

void zxTranslateMgr::RegTranslaterApplyOemCallBack(ApplyOemCallBack callback) { m_oemCallBack = std::move(callback); }

bool zxTranslateMgr::SetCurLangCfg(const QString& code) {
  // The code becomes part of a path: only the known codes are accepted.
  if (!SupportedLangCodes().contains(code)) {
    MARLUI_LOG_WARN("zxTranslateMgr", "SetCurLangCfg refused language code '{}'", code);
    return false;
  }
  QHash<QString, QString> map;
  if (!m_langDir.isEmpty()) {
    QFile file(QDir(m_langDir).filePath(code + QStringLiteral(".json")));
    if (file.open(QIODevice::ReadOnly)) {
      const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
      for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString()) map.insert(it.key(), it.value().toString());
      }
    }
  }
  if (m_oemCallBack) m_oemCallBack(code, map);
  m_map = std::move(map);
  m_curLang = code;
  MARLUI_LOG_INFO("zxTranslateMgr", "language set to {} ({} entries)", code, m_map.size());
  emit SignalLangChange(code);
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      QEvent event(LangChangeEventType());
      QCoreApplication::sendEvent(w, &event);
    }
  }
  return true;
}

QString GetTranslatedStringWithArg(const QString& keyOrSource, const QStringList& args) {
  QString text = zxTranslateMgr::GetInstance()->GetTranslateResult(keyOrSource);
  for (const QString& arg : args) text = text.arg(arg);
  return text;
}
