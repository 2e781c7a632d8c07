#include "uibusiness/screenshot/zx_screenshot_save_mgr.h"

#include <QFileInfo>

#include "marlui/log.h"
#include "marlui/zx_timer.h"
#include "marlui/zx_translate_mgr.h"
#include "uibusiness/common/file_dialogs.h"
#include "uibusiness/tips/tips_mgr.h"

zxScreenShotSaveMgr* zxScreenShotSaveMgr::getInstance() {
  static zxScreenShotSaveMgr* instance = new zxScreenShotSaveMgr;
  return instance;
}

zxScreenShotSaveMgr::zxScreenShotSaveMgr() : m_timer(new zxTimer(this)) {
  m_timer->setSingleShot(true);
  m_timer->setInterval(600);
  connect(m_timer, &QTimer::timeout, this, &zxScreenShotSaveMgr::SlotOnSaveImage);
}

void zxScreenShotSaveMgr::SaveScreenShotImage(QPixmap pixmap, QString name) {
  m_pixmap = std::move(pixmap);
  m_name = std::move(name);
  m_timer->start();
}

void zxScreenShotSaveMgr::setScreenShotPathFunc(std::function<void(const QString&)> store,
                                               std::function<QString()> fetch) {
  m_store = std::move(store);
  m_fetch = std::move(fetch);
}

QString zxScreenShotSaveMgr::GetLastFilePath() const { return m_fetch ? m_fetch() : QString(); }

void zxScreenShotSaveMgr::SaveLastFilePath(const QString& folder) {
  if (m_store) m_store(folder);
}

bool zxScreenShotSaveMgr::WritePixmap(const QPixmap& pixmap, const QString& file) {
  // A name without a suffix of its own (its only dot in a folder name) is written as PNG.
  const char* format = QFileInfo(file).suffix().isEmpty() ? "PNG" : nullptr;
  if (pixmap.save(file, format)) return true;
  MARLUI_LOG_WARN("zxScreenShot", "[{}][save failed:{}]", "WritePixmap", file);
  _ShowTipInfo tip;
  tip.eTopTipType = TOP_TIP_WARNING;
  tip.strText = zxTranslateMgr::GetInstance()->GetTranslateResult(
      zxTranslateMgr::GetInstance()->GetTranslateSource(QStringLiteral("modules.Save failed")));
  ShowToastTip(tip);
  return false;
}

void zxScreenShotSaveMgr::SlotOnSaveImage() {
  if (m_pixmap.isNull() || m_name.isEmpty()) return;
  auto* translate = zxTranslateMgr::GetInstance();
  const QString title = translate->GetTranslateResult(translate->GetTranslateSource(QStringLiteral("common.Save Image")));
  QString file = uibusiness::common::GetSaveFileName(nullptr, title, m_name, QStringLiteral("image(*.png *.bmp *.jpg)"));
  if (file.isEmpty()) return;
  if (!file.contains(QLatin1Char('.'))) file += QStringLiteral(".png");
  if (!WritePixmap(m_pixmap, file)) return;
  SaveLastFilePath(QFileInfo(file).absolutePath());
}
