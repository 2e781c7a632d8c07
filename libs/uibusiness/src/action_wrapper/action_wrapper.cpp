/*
 * Runs a callback for a region action, at once or as a queued task, and asks the user first when
 * told to. DoJudgerAction is the way in: it either calls DoRealAction directly or opens a dialog
 * whose Confirm signal leads there. Nothing is captured when the dialog opens; DoRealAction reads
 * getSource() when it runs, so the source must last until the user answers. The twin-id class
 * supplies its own GetConfirmHint and DoRealAction, which unpack two ids and a payload from that
 * source.
 */
#include "uibusiness/action_wrapper/action_wrapper.h"

#include "marlui/log.h"
#include "marlui/window_layer_mgr.h"
#include "marlui/zx_translate_mgr.h"

namespace {
constexpr const char* kTag = "CActionWrapperActionBase";
constexpr const char* kTwinTag = "CActionWrapperActionTwinID";
}  // namespace

CActionWrapperActionBase::CActionWrapperActionBase(QString action, std::function<void(QVariant)> func, bool async,
                                                   REGION_ACTION_CLEAR_SOURCE_TIME clearTime, bool needConfirm,
                                                   QString title, QString content)
    : CRegionConfigActionHelper(action, clearTime),
      m_funcActionWrapperDoAction(std::move(func)),
      m_bAsync(async),
      m_bNeedConfirm(needConfirm),
      m_strConfirmTitle(std::move(title)),
      m_strConfirmContent(std::move(content)) {}

void CActionWrapperActionBase::DoJudgerAction() {
  MARLUI_LOG_DEBUG(kTag, "CActionWrapperActionBase DoJudgerAction");
  if (m_bNeedConfirm) {
    // Nothing runs yet on this branch; the action waits for SlotOnMessageDialogConfirm, and
    // without a Confirm signal it does not happen.
    ShowConfirmDialog();
  } else {
    DoRealAction();
  }
}

void CActionWrapperActionBase::ShowConfirmDialog() {
  MARLUI_LOG_DEBUG(kTag, "CActionWrapperActionBase ShowConfirmDialog");
  // One dialog at a time: a repeated trigger raises the open one with its texts as they are. This
  // relies on m_pConfirmDialog being null whenever no dialog exists.
  if (m_pConfirmDialog) {
    SetForegroundWidget(m_pConfirmDialog);
    return;
  }
  QString title;
  QString content;
  QStringList args;
  QWidget* parent = nullptr;
  // Has to come before the dialog is built, because the parent it finds goes into the constructor.
  GetConfirmHint(title, content, args, parent);
  MARLUI_LOG_DEBUG(kTag, "CActionWrapperActionBase ShowConfirmDialog, title {}, content {}, arg {}", title, content,
                   args.isEmpty() ? QString() : args.first());
  const bool modal = WindowLayerMgr::Instance()->NeedModal();
  auto* dialog = new TextDialog(parent, modal, getActionName(), true, true, QVariant(), true, false, true);
  m_pConfirmDialog = dialog;
  WindowLayerMgr::Instance()->ControlWindow(dialog, 1);
  connect(dialog, &TextDialog::Confirm, this, &CActionWrapperActionBase::SlotOnMessageDialogConfirm);
  // The qualified call picks MessageDialog's own SetTitle, whatever TextDialog declares under that
  // name. The title gets no arguments; args fill the content only.
  dialog->MessageDialog::SetTitle(title, QStringList());
  dialog->SetText(GetTranslatedStringWithArg(content, args));
  if (modal) {
    // Window modality blocks the parent's window, so it needs a parent; without one the dialog
    // blocks the whole application instead.
    if (parent) {
      dialog->setWindowModality(Qt::WindowModal);
    } else {
      dialog->setWindowModality(Qt::ApplicationModal);
      dialog->StartAdjustLocateTimer();
    }
  }
  SetForegroundWidget(dialog);
}

void CActionWrapperActionBase::GetConfirmHint(QString& title, QString& content, QStringList& args,
                                              QWidget*& parent) {
  // Sets all four outputs, so an override can call this first and change just what it knows
  // better.
  title = m_strConfirmTitle;
  content = m_strConfirmContent;
  args = QStringList();
  parent = nullptr;
}

void CActionWrapperActionBase::SlotOnMessageDialogConfirm() {
  MARLUI_LOG_DEBUG(kTag, "CActionWrapperActionBase SlotOnMessageDialogConfirm");
  DoRealAction();
}

void CActionWrapperActionBase::DoRealAction() {
  MARLUI_LOG_DEBUG(kTag, "CActionWrapperActionBase DoRealAction, async {}", m_bAsync);
  if (m_bAsync) {
    auto* task = new CActionWrapperDoActionTaskBase;
    // The task carries its own source, callback and name, so a later ClearSource does not alter
    // what it works on. An empty callback is let through here because doTask tests it.
    task->m_varData = getSource();
    task->m_funcDoAction = m_funcActionWrapperDoAction;
    task->m_strTaskName = getActionName();
    UITaskAction_AddTask(task, this, 0);
    return;
  }
  if (!m_funcActionWrapperDoAction) {
    MARLUI_LOG_INFO(kTag, "[{}] m_funcActionWrapperDoAction is nullptr.", "DoRealAction");
    return;
  }
  m_funcActionWrapperDoAction(getSource());
}

void CActionWrapperActionBase::ClearSource() {
  CRegionConfigActionHelper::ClearSource();
  // The question goes away with its source, so it cannot be confirmed for data already cleared.
  // Resetting the pointer lets the next trigger build a new dialog.
  if (m_pConfirmDialog) {
    m_pConfirmDialog->close();
    m_pConfirmDialog = nullptr;
  }
}

void CActionWrapperActionBase::OnTaskFinish(qTaskAction* action) { Q_UNUSED(action); }

// The base receives an empty callback, since its signature has no room for the two ids;
// m_funcTwinIdDoAction is the one that runs.
CActionWrapperActionTwinID::CActionWrapperActionTwinID(QString action, std::function<void(int, int, QVariant)> func,
                                                       bool async, REGION_ACTION_CLEAR_SOURCE_TIME clearTime,
                                                       bool needConfirm, QString title, QString content)
    : CActionWrapperActionBase(std::move(action), {}, async, clearTime, needConfirm, std::move(title),
                               std::move(content)),
      m_funcTwinIdDoAction(std::move(func)) {}

void CActionWrapperActionTwinID::GetConfirmHint(QString& title, QString& content, QStringList& args,
                                                QWidget*& parent) {
  CActionWrapperActionBase::GetConfirmHint(title, content, args, parent);
  int first = -1;
  int second = -1;
  QVariant data;
  // A separate variable, so that a failed parse leaves parent as the base set it: null.
  QWidget* recordParent = nullptr;
  if (!JudgeCommonActionData(getSource(), first, second, data, recordParent)) {
    MARLUI_LOG_INFO(kTwinTag, "action twin id arg error");
    return;
  }
  // Only payloads that convert become arguments: a string "a" gives the list ["a"], while an
  // integer leaves args empty.
  if (data.canConvert<QStringList>()) args = data.toStringList();
  parent = recordParent;
}

void CActionWrapperActionTwinID::DoRealAction() {
  int first = -1;
  int second = -1;
  QVariant data;
  QWidget* parent = nullptr;
  // Unpacked again rather than kept from GetConfirmHint, which is not called at all when no
  // confirmation is needed.
  if (!JudgeCommonActionData(QVariant(getSource()), first, second, data, parent)) {
    MARLUI_LOG_INFO(kTwinTag, "action twin id arg error");
    return;
  }
  if (m_bAsync) {
    auto* task = new CActionWrapperDoActionTaskTwinID;
    task->m_nFirstId = first;
    task->m_nSecondId = second;
    task->m_varData = data;
    task->m_funcDoAction = m_funcTwinIdDoAction;
    task->m_strTaskName = getActionName();
    UITaskAction_AddTask(task, this, 0);
    return;
  }
  if (m_funcTwinIdDoAction) m_funcTwinIdDoAction(first, second, data);
}

void CActionWrapperDoActionTaskBase::doTask() {
  if (m_funcDoAction) m_funcDoAction(QVariant(m_varData));
}

void CActionWrapperDoActionTaskTwinID::doTask() {
  if (m_funcDoAction) m_funcDoAction(m_nFirstId, m_nSecondId, QVariant(m_varData));
}
