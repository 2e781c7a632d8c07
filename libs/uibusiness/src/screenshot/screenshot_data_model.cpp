#include "uibusiness/screenshot/screenshot_data_model.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <atomic>

#include "marlui/ui_startup.h"
#include "marlui/log.h"

namespace {

std::atomic<ScreenShotDataModel*> g_instance{nullptr};
// Names are taken under this lock so that two tasks of one second never
// pick the same one.
std::mutex g_nameMutex;

}  // namespace

ScreenShotDataModel* ScreenShotDataModel::CreateInstance_ScreenShotDataModel() {
  if (!g_instance.load()) g_instance.store(new ScreenShotDataModel);
  return g_instance.load();
}

void ScreenShotDataModel::DestroyInstance_ScreenShotDataModel() { delete g_instance.exchange(nullptr); }

ScreenShotDataModel* ScreenShotDataModel::getInstance() { return g_instance.load(); }

bool ScreenShotDataModel::CheckInstanceValid() { return g_instance.load() != nullptr; }

void ScreenShotDataModel::ReceiveScreenShotImage(const QImage& image) {
  auto* task = new CSaveScreenshotImageAction;
  task->setScreenshotImage(image);
  UITaskAction_AddTask(task, this, 0);
}

void ScreenShotDataModel::OnTaskFinish(qTaskAction* action) {
  auto* task = dynamic_cast<CSaveScreenshotImageAction*>(action);
  if (!task) return;
  if (!task->getSaveResult()) {
    MARLUI_LOG_WARN("ScreenShotDataModel", "Failed to save Screenshot.");
    return;
  }
  const QString path = task->getScreenshotImagePath();
  {
    std::lock_guard lock(m_mutex);
    m_savedPaths.append(path);
  }
  emit sendImagePath(path);
}

QStringList ScreenShotDataModel::SavedPaths() const {
  std::lock_guard lock(m_mutex);
  return m_savedPaths;
}

void ScreenShotDataModel::deleteScreenShotImage() {
  // The files saved so far, taken now: a picture saved for the next window
  // before the task runs is not this window's.
  QStringList paths;
  {
    std::lock_guard lock(m_mutex);
    paths.swap(m_savedPaths);
  }
  UITaskAction_Common_Action(
      QStringLiteral("DeleteScreenShotImage"), QString(), QString(),
      [paths](QString, QString, QString&, int&) {
        for (const QString& path : paths) QFile::remove(path);
      },
      false);
}

void CSaveScreenshotImageAction::doTask() {
  if (m_image.isNull()) return;
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  QDir().mkpath(folder);
  std::lock_guard lock(g_nameMutex);
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
  QString path = QStringLiteral("%1/%2%3").arg(folder, stamp, QStringLiteral("feedbackScreenShotImage.png"));
  for (int n = 1; QFile::exists(path); ++n) {
    path = QStringLiteral("%1/%2feedbackScreenShotImage_%3.png").arg(folder, stamp).arg(n);
  }
  m_path = path;
  m_saveResult = m_image.save(path);
}

CUILogicModuleBase* mod_ScreenShotDataModel_CreateInstanceFunc() {
  return ScreenShotDataModel::CreateInstance_ScreenShotDataModel();
}
