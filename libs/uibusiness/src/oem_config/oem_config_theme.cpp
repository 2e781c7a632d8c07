#include "uibusiness/oem_config/oem_config_theme.h"

#include <QApplication>
#include <QHash>
#include <QCoreApplication>
#include <QWidget>
#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "marlui/log.h"
#include "oem_config/oem_document.h"
#include "marlui/theme_helper.h"
#include "marlui/zx_high_dpi.h"
#include "marlui/zx_style.h"

namespace {

const QString kColorGroup = QStringLiteral("Theme_Cfg_Color");
const QString kImgGroup = QStringLiteral("Theme_Cfg_Img");

QJsonObject Member(const QJsonDocument& doc, const QString& name) {
  return doc.isObject() ? doc.object().value(name).toObject() : QJsonObject();
}

// The placeholders of one kind with their replacements, in the order the
// names are applied: a replacement may hold the placeholder of a later name,
// which is then replaced too (never one of an earlier name).
class PlaceholderTable {
 public:
  void Add(QByteArray placeholder, QByteArray replacement) {
    if (placeholder.isEmpty() || m_index.contains(placeholder)) return;
    m_index.insert(placeholder, static_cast<int>(m_replacements.size()));
    m_starts[static_cast<unsigned char>(placeholder[0])] = true;
    const int length = placeholder.size();
    if (std::find(m_lengths.begin(), m_lengths.end(), length) == m_lengths.end()) m_lengths.push_back(length);
    m_replacements.push_back(std::move(replacement));
  }

  // Every placeholder in `sheet` replaced in one pass, leftmost first; where
  // one placeholder begins with another the longer one is taken.
  void Apply(QByteArray& sheet) {
    if (m_replacements.empty()) return;
    std::sort(m_lengths.begin(), m_lengths.end(), std::greater<>());
    // Each replacement with the later names' placeholders in it replaced, last name first.
    for (int k = static_cast<int>(m_replacements.size()) - 1; k >= 0; --k) {
      QByteArray expanded;
      if (Replace(m_replacements[static_cast<std::size_t>(k)], k + 1, expanded)) {
        m_replacements[static_cast<std::size_t>(k)] = std::move(expanded);
      }
    }
    QByteArray out;
    if (Replace(sheet, 0, out)) sheet = std::move(out);
  }

 private:
  // Writes `text` with the placeholders of names from `first` on replaced to
  // `out`; false (and `out` untouched) when there is none.
  bool Replace(const QByteArray& text, int first, QByteArray& out) const {
    const char* data = text.constData();
    const int size = text.size();
    int copied = 0;
    for (int at = 0; at < size; ++at) {
      if (!m_starts[static_cast<unsigned char>(data[at])]) continue;
      for (const int length : m_lengths) {
        if (length > size - at) continue;
        const auto found = m_index.constFind(QByteArray::fromRawData(data + at, length));
        if (found == m_index.cend() || found.value() < first) continue;
        if (copied == 0) out.reserve(size);
        out.append(data + copied, at - copied);
        out.append(m_replacements[static_cast<std::size_t>(found.value())]);
        at += length - 1;
        copied = at + 1;
        break;
      }
    }
    if (copied == 0) return false;
    out.append(data + copied, size - copied);
    return true;
  }

  QHash<QByteArray, int> m_index;
  std::vector<QByteArray> m_replacements;
  std::vector<int> m_lengths;
  std::array<bool, 256> m_starts{};
};

// Replaces every placeholder(name) by replacement(value): the file's names in
// key order (a custom value wins), then the names only the custom object has.
template <typename Placeholder, typename Replacement>
void ApplyPasses(const QJsonObject& custom, const QJsonObject& file, QByteArray& sheet, Placeholder placeholder,
                 Replacement replacement) {
  PlaceholderTable table;
  for (const QString& name : file.keys()) {
    const QString value = custom.contains(name) ? custom.value(name).toString() : file.value(name).toString();
    table.Add(placeholder(name), replacement(value));
  }
  for (const QString& name : custom.keys()) {
    if (!file.contains(name)) table.Add(placeholder(name), replacement(custom.value(name).toString()));
  }
  table.Apply(sheet);
}

}  // namespace

COemConfigThemeHelper::COemConfigThemeHelper(OEM_CFG_TYPE type) : COemConfigHelper(type) {
  ThemeHelper::RegThemeColorTransCallBack([this] { return TransJsonToColorMap(); });
}

void COemConfigThemeHelper::ReloadHelper() {
  QString path = GetCfgFilePath();
  if (QCoreApplication::instance()) {
    path = qApp->property("theme_oem_path_config").toString();
  } else {
    MARLUI_LOG_INFO("COemConfigThemeHelper", "[{}]qApp is not exist.", "ReloadHelper");
  }
  SetCfgFilePath(path);
}

int COemConfigThemeHelper::SetCustomData(const QString& group, const QString& name, const QString& value) {
  std::lock_guard lock(m_customMutex);
  uibusiness::oem::SetNestedText(m_customJsonDoc, group, name, value);
  return 0;
}

void COemConfigThemeHelper::ApplyCfgDataColor(QJsonObject custom, QJsonObject file, QByteArray& sheet) {
  ApplyPasses(
      custom, file, sheet, [](const QString& name) { return "/*" + name.toUtf8() + "*/"; },
      [](const QString& value) { return value.toUtf8(); });
}

void COemConfigThemeHelper::ApplyCfgDataImg(QJsonObject custom, QJsonObject file, QByteArray& sheet) {
  const auto quoted = [](const QString& text) { return '"' + text.toUtf8() + '"'; };
  ApplyPasses(custom, file, sheet, quoted, quoted);
}

void COemConfigThemeHelper::ApplyThemeCfgData(QByteArray& sheet) {
  std::lock_guard helperLock(GetCfgMutex());
  std::lock_guard customLock(m_customMutex);
  const QJsonDocument& file = GetCfgJsonDoc();
  if (!file.isObject() && !m_customJsonDoc.isObject()) return;
  ApplyCfgDataColor(Member(m_customJsonDoc, kColorGroup), Member(file, kColorGroup), sheet);
  ApplyCfgDataImg(Member(m_customJsonDoc, kImgGroup), Member(file, kImgGroup), sheet);
}

QString COemConfigThemeHelper::GetCfgDataTarget(const QString& name) {
  std::lock_guard helperLock(GetCfgMutex());
  std::lock_guard customLock(m_customMutex);
  const QJsonDocument& file = GetCfgJsonDoc();
  if (!file.isObject() && !m_customJsonDoc.isObject()) return name;
  const QJsonObject custom = Member(m_customJsonDoc, kImgGroup);
  if (custom.contains(name)) return custom.value(name).toString();
  const QJsonObject pictures = Member(file, kImgGroup);
  if (pictures.contains(name)) return pictures.value(name).toString();
  return name;
}

bool COemConfigThemeHelper::GetCfgCustomValue(const QString& key, QString& value) {
  std::lock_guard helperLock(GetCfgMutex());
  std::lock_guard customLock(m_customMutex);
  const QJsonDocument& file = GetCfgJsonDoc();
  if (!file.isObject() || !file.object().contains(key)) return false;
  value = file.object().value(key).toString();
  return true;
}

QMap<QString, QString> COemConfigThemeHelper::TransJsonToColorMap() {
  QMap<QString, QString> map;
  const QJsonObject colors = Member(GetCfgJsonDoc(), kColorGroup);
  for (auto it = colors.begin(); it != colors.end(); ++it) map.insert(it.key(), it.value().toString());
  return map;
}

COemConfigThemeMgr::~COemConfigThemeMgr() { delete m_pHelper; }

void COemConfigThemeMgr::SetHelper(COemConfigHelper* helper) {
  m_pHelper = helper;
  if (m_pHelper) m_pHelper->InitHelper();
}

void COemConfigThemeMgr::ReleaseHelper() {
  delete m_pHelper;
  m_pHelper = nullptr;
}

int COemConfigThemeMgr::LoadCfg() {
  if (!m_pHelper) return 4;
  uibusiness::oem::LoadHelperFile(*m_pHelper);
  ThemeHelper::getHelperInstance()->RefreshColorTransMap();
  return 0;
}

void COemConfigThemeMgr::ReloadCfg() {
  if (!m_pHelper) return;
  m_pHelper->ReloadHelper();
  LoadCfg();
  RefreshWindows();
}

void COemConfigThemeMgr::RefreshWindows() {
  ThemeHelper::LoadAllQssFile(ThemeHelper::GetDefaultTheme());
  const QWidgetList widgets = QApplication::topLevelWidgets();
  for (QWidget* widget : widgets) {
    if (dynamic_cast<zxHighDpiInterface*>(widget) && IsStyleSheetCacheEnable()) {
      zxSetStyleSheet(widget, QString(), false);
    }
  }
  clearSheetTypeCache();
  for (QWidget* widget : widgets) {
    auto* dpi = dynamic_cast<zxHighDpiInterface*>(widget);
    if (!dpi) continue;
    if (IsEnableQtHighDpiScaling()) {
      widget->setStyleSheet(ThemeHelper::GetStyleSheetByRatio(QSS_SIZE_RATIO_100, dpi->getListApplySheetType()));
      SetAllChildStyle(widget);
    }
    dpi->OnHighDpiChangeAction();
  }
}

int COemConfigThemeMgr::SetCustomTheme(const QString& group, const QString& name, const QString& value) {
  return m_pHelper ? m_pHelper->SetCustomData(group, name, value) : 4;
}

QString COemConfigThemeMgr::GetCfgDataImg(const QString& name) {
  return m_pHelper ? m_pHelper->GetCfgDataTarget(name) : name;
}

bool COemConfigThemeMgr::GetCfgCustomValue(const QString& key, QString& value) {
  return m_pHelper ? m_pHelper->GetCfgCustomValue(key, value) : false;
}

void COemConfigThemeMgr::RegisterGetImgCallBack() {
  ThemeHelper::RegisterGetImgCallBack([this](const QString& name) { return GetCfgDataImg(name); });
}
