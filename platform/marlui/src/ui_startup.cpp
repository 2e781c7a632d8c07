/*
 * Helpers for starting the application: one-time initialisers, the task pool set-up, a wrapper
 * that runs a plain function on the pool, the application's identity, text and image conversions,
 * and a hard exit. The identity should be set early, because Qt builds the per-application data
 * folder from the organisation and application names.
 */
#include "marlui/ui_startup.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <future>
#include <memory>
#include <mutex>

#include "marlui/log.h"
#include "marlui/ui_task_action.h"

#ifndef BEAMORA_VERSION
// Used when the build does not define a version. The value must be a string literal, as it is
// pasted into QStringLiteral.
#define BEAMORA_VERSION "0.0.0"
#endif

namespace {

void InitOnce(const char* name) {
  static std::mutex mutex;
  static QStringList done;
  std::lock_guard lock(mutex);
  if (done.contains(QLatin1String(name))) return;
  done << QLatin1String(name);
  MARLUI_LOG_DEBUG("MarluiInit", "{} done", name);
}

struct CommonTask : qTaskAction {
  QString name, in1, in2;
  CommonTaskWork work;
  std::shared_ptr<std::promise<void>> ended;

  QString GetTaskName() const override { return name; }
  void doTask() override {
    QString out;
    int code = 0;
    // Fulfils the promise from a destructor, so a waiting caller is released even when work throws
    // and the exception passes on to qTaskAction::run.
    struct Signal {
      std::shared_ptr<std::promise<void>> p;
      ~Signal() {
        if (p) p->set_value();
      }
    } signal{ended};
    work(in1, in2, out, code);
    MARLUI_LOG_DEBUG("UITaskAction", "common task {} ended: {} {}", name, out, code);
  }
};

}  // namespace

void UITaskAction_Common_Init() {
  InitOnce("UITaskAction_Common_Init");
  static std::once_flag once;
  // Needs a live application object, on whose thread task completions run. Sets 5 workers, a
  // 30-minute overdue limit, a warning above 17 queued tasks and 5 seconds of idle time.
  std::call_once(once, [] { UITaskAction_Init(QCoreApplication::instance(), 5, 1800000, 17, 5000); });
}

void InitTextSizeCommon() { InitOnce("InitTextSizeCommon"); }
void InitTextParse() { InitOnce("InitTextParse"); }
void modMenuDefault_Init() { InitOnce("modMenuDefault_Init"); }
void modCustomBtn_Init() { InitOnce("modCustomBtn_Init"); }
void modToolTip_Init() { InitOnce("modToolTip_Init"); }
void modWerr_ModuleInit() { InitOnce("modWerr_ModuleInit"); }

void UITaskAction_Common_Action(const QString& name, const QString& in1, const QString& in2, CommonTaskWork work,
                                bool wait) {
  if (!work) return;
  auto* task = new CommonTask;
  task->name = name;
  task->in1 = in1;
  task->in2 = in2;
  task->work = std::move(work);
  std::future<void> done;
  if (wait) {
    task->ended = std::make_shared<std::promise<void>>();
    // Taken before the task is queued, because the pool owns the task from then on and may already
    // have deleted it.
    done = task->ended->get_future();
  }
  UITaskAction_AddTask(task, nullptr, 0);
  // Also returns if the task is dropped unrun: destroying the promise makes the future ready, and
  // wait, unlike get, does not throw.
  if (wait) done.wait();
}

void InitAppProductionVersion() {
  QCoreApplication::setApplicationName(QStringLiteral("Beamora"));
  QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
  QCoreApplication::setApplicationVersion(QStringLiteral(BEAMORA_VERSION));
}

QString GetAppId() { return QCoreApplication::applicationName(); }

QString toQString(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())); }

std::string fromQString(const QString& text) { return text.toUtf8().toStdString(); }

QSize PrimaryScreenSize() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  // The geometry is in device-independent pixels: 1920x1080 at a ratio of 2 gives 3840x2160.
  return screen->geometry().size() * screen->devicePixelRatio();
}

// Scales the image to cover maxSize, then cuts the centre out. A 400x200 image with a 100x100
// maximum becomes 200x100, and the cut starts at x = 50.
QImage ClipCenterImageWithMaxAndMinSize(const QImage& image, const QSize& maxSize, const QSize& minSize, bool enlarge,
                                        bool smooth) {
  if (image.isNull() || maxSize.width() <= 0 || maxSize.height() <= 0) return {};
  QSize target = image.size().scaled(maxSize, Qt::KeepAspectRatioByExpanding);
  // Without enlarge a small image keeps its size: 50x50 for a 100x100 maximum stays 50x50.
  if (!enlarge && target.width() > image.width()) target = image.size();
  // The minimum wins over enlarge: with a minimum of 80x80 that same image is scaled up to 80x80.
  if (minSize.isValid() && (target.width() < minSize.width() || target.height() < minSize.height())) {
    target = image.size().scaled(minSize, Qt::KeepAspectRatioByExpanding);
  }
  const QImage scaled = target == image.size()
                            ? image
                            : image.scaled(target, Qt::KeepAspectRatio,
                                           smooth ? Qt::SmoothTransformation : Qt::FastTransformation);
  // The cut is bounded by maxSize even when the minimum made the image larger.
  const QSize cut = maxSize.boundedTo(scaled.size());
  return scaled.copy((scaled.width() - cut.width()) / 2, (scaled.height() - cut.height()) / 2, cut.width(),
                     cut.height());
}

// Ends the process at once with status 0, skipping static destructors and exit handlers, so
// running tasks are not waited for.
void ForceToKillSelfProcess() {
  MARLUI_LOG_WARN("marlui", "ForceToKillSelfProcess");
  ::_exit(0);
}
