#pragma once
// Screenshot pictures turned into PNG files in the user's pictures folder:
// each received image is saved by a task of the UI task pool, the saved
// path is announced (sendImagePath, on the UI thread) and remembered, and
// deleteScreenShotImage removes every remembered file. One instance per
// process, made by the UI module centre through the create function.

#include <QImage>
#include <QString>
#include <QStringList>
#include <mutex>

#include "marlui/ui_module_center.h"
#include "marlui/ui_task_action.h"
#include "uibusiness/uibusiness_export.h"

class UIBUSINESS_EXPORT ScreenShotDataModel : public CUILogicModuleBase, public qTaskCallBack {
  Q_OBJECT

 public:
  static ScreenShotDataModel* CreateInstance_ScreenShotDataModel();
  static void DestroyInstance_ScreenShotDataModel();
  // The instance made before (null when none).
  static ScreenShotDataModel* getInstance();
  static bool CheckInstanceValid();

  void InitModule() override {}
  void UninitModule() override {}
  // Queues the save of a copy of `image`; UI thread.
  void ReceiveScreenShotImage(const QImage& image);
  void OnTaskFinish(qTaskAction* action) override;
  QStringList SavedPaths() const;

 public slots:
  // Removes the saved files (failures ignored) on the task pool and forgets them.
  void deleteScreenShotImage();

 signals:
  void sendImagePath(QString strPath);

 private:
  ScreenShotDataModel() = default;

  mutable std::mutex m_mutex;
  QStringList m_savedPaths;
};

// Saves its image as "<pictures>/<yyyyMMddhhmmss>feedbackScreenShotImage.png";
// a name already taken gets "_1", "_2" … before ".png", so a second picture
// within one second keeps the first.
class UIBUSINESS_EXPORT CSaveScreenshotImageAction : public qTaskAction {
 public:
  void setScreenshotImage(QImage image) { m_image = std::move(image); }
  bool getSaveResult() const { return m_saveResult; }
  QString getScreenshotImagePath() const { return m_path; }
  QString GetTaskName() const override { return QStringLiteral("CSaveScreenshotImageAction"); }

 protected:
  void doTask() override;

 private:
  bool m_saveResult = false;
  QImage m_image;
  QString m_path;
};

UIBUSINESS_EXPORT CUILogicModuleBase* mod_ScreenShotDataModel_CreateInstanceFunc();
