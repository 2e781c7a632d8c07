#include "main_window/reboot_dialog.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "marl/dpx_device/process_starter.h"
#include "marlui/log.h"
#include "marlui/zx_translate_mgr.h"

namespace {

constexpr char kLogTag[] = "RebootDialog";

}  // namespace

RebootDialog::RebootDialog(QWidget* parent) : TipDialogWithNoTitle(QStringLiteral("RebootDialog"), parent, true) {
  setAttribute(Qt::WA_DeleteOnClose);
  MARLUI_LOG_INFO(kLogTag, "New Modal Window: {}", static_cast<const void*>(this));
  setObjectName(QStringLiteral("RebootDialog"));
  connect(this, &TipDialogWithNoTitle::SignalConfirm, this, &RebootDialog::OnRebootClicked);
  ensurePolished();
  SetConfirmBtnText(zxTranslateMgr::GetInstance()->GetTranslateSource(QStringLiteral("setting.Reboot now")));
}

RebootDialog::~RebootDialog() { MARLUI_LOG_INFO(kLogTag, "Delete Modal Window: {}", static_cast<const void*>(this)); }

void RebootDialog::OnRebootClicked() { RestartApplication(); }

void RebootDialog::RestartApplication() {
  // No script and no kill by command-line match: "pkill -f" on a name ends
  // every process of ours whose command line merely contains that text,
  // and a shell script written beside the executable can be swapped before it runs.
  const QFileInfo executable(QCoreApplication::applicationFilePath());
  const QString program = executable.canonicalFilePath();
  // The starter starts an existing executable file and reports nothing.
  const bool startable = !program.isEmpty() && executable.isFile() && executable.isExecutable();
  if (startable) marl::dpx_device::StartProcess(program.toStdString(), {});
  MARLUI_LOG_INFO(kLogTag, "QProcess startDetached result:[{}]", startable);
}
