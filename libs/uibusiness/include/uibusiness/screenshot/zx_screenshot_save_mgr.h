#pragma once
// Saving a screenshot to a file the user names: a deferred save-as (600 ms
// after the last request) and the hooks through which a host remembers the
// folder of the last save. One instance per process. UI thread only.

#include <QObject>
#include <QPixmap>
#include <QString>
#include <functional>

#include "uibusiness/uibusiness_export.h"

class zxTimer;

class UIBUSINESS_EXPORT zxScreenShotSaveMgr : public QObject {
  Q_OBJECT

 public:
  static zxScreenShotSaveMgr* getInstance();

  // Keeps the pixmap and the offered name and (re)starts the delay.
  void SaveScreenShotImage(QPixmap pixmap, QString name);
  void setScreenShotPathFunc(std::function<void(const QString&)> store, std::function<QString()> fetch);
  // Empty while no fetch hook is installed.
  QString GetLastFilePath() const;
  void SaveLastFilePath(const QString& folder);

  // Writes `pixmap` to `file` (format from its suffix); a failure shows the
  // tip "modules.Save failed" and answers false.
  static bool WritePixmap(const QPixmap& pixmap, const QString& file);

 public slots:
  void SlotOnSaveImage();

 private:
  zxScreenShotSaveMgr();

  zxTimer* m_timer = nullptr;
  QPixmap m_pixmap;
  QString m_name;
  std::function<void(const QString&)> m_store;
  std::function<QString()> m_fetch;
};
