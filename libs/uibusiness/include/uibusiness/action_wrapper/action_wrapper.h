#pragma once
// UI actions of the region-action framework that run a function, after an
// optional confirmation dialog, on the UI thread or as a task of the UI
// task pool. Triggers, dialogs and direct calls run on the UI thread; an
// asynchronous function runs on a pool thread on copies of the data and of
// the function made when the task was created. A wrapper destroyed while a
// task runs is not called back (the pool detaches destroyed callbacks).

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

#include "marlui/message_dialog.h"
#include "marlui/region_config.h"
#include "marlui/ui_task_action.h"
#include "uibusiness/action_wrapper/action_wrapper_data.h"
#include "uibusiness/uibusiness_export.h"

class UIBUSINESS_EXPORT CActionWrapperActionBase : public CRegionConfigActionHelper, public qTaskCallBack {
  Q_OBJECT

 public:
  // Name and clear-source time go to the region-action base; `title` and
  // `content` are translation keys of the confirmation.
  CActionWrapperActionBase(QString action, std::function<void(QVariant)> func, bool async,
                           REGION_ACTION_CLEAR_SOURCE_TIME clearTime, bool needConfirm, QString title,
                           QString content);

  // Drops the trigger data and closes an open confirmation.
  void ClearSource() override;

 public slots:
  // Confirmation first when configured, else the work.
  void DoJudgerAction() override;
  virtual void SlotOnMessageDialogConfirm();

 public:
  // One dialog per wrapper: a live one is only brought to the front.
  virtual void ShowConfirmDialog();
  virtual void GetConfirmHint(QString& title, QString& content, QStringList& args, QWidget*& parent);
  virtual void DoRealAction();
  // The pool's completion: nothing.
  void OnTaskFinish(qTaskAction* action) override;

  TextDialog* ConfirmDialog() const { return m_pConfirmDialog.data(); }

 protected:
  std::function<void(QVariant)> m_funcActionWrapperDoAction;
  bool m_bAsync;
  bool m_bNeedConfirm;
  QString m_strConfirmTitle;
  QString m_strConfirmContent;
  QPointer<TextDialog> m_pConfirmDialog;
};

// The trigger data must be an ACTION_WRAPPER_ACTION_DATA; the function gets
// its two ids and its data, the confirmation its string-list data as
// arguments and its parent.
class UIBUSINESS_EXPORT CActionWrapperActionTwinID : public CActionWrapperActionBase {
  Q_OBJECT

 public:
  CActionWrapperActionTwinID(QString action, std::function<void(int, int, QVariant)> func, bool async,
                             REGION_ACTION_CLEAR_SOURCE_TIME clearTime, bool needConfirm, QString title,
                             QString content);

  void GetConfirmHint(QString& title, QString& content, QStringList& args, QWidget*& parent) override;

 public slots:
  void DoRealAction() override;

 protected:
  std::function<void(int, int, QVariant)> m_funcTwinIdDoAction;
};

class UIBUSINESS_EXPORT CActionWrapperDoActionTaskBase : public qTaskAction {
 public:
  QString GetTaskName() const override { return m_strTaskName; }

  QVariant m_varData;
  std::function<void(QVariant)> m_funcDoAction;
  QString m_strTaskName;

 protected:
  void doTask() override;
};

class UIBUSINESS_EXPORT CActionWrapperDoActionTaskTwinID : public qTaskAction {
 public:
  QString GetTaskName() const override { return m_strTaskName; }

  int m_nFirstId = -1;
  int m_nSecondId = -1;
  QVariant m_varData;
  std::function<void(int, int, QVariant)> m_funcDoAction;
  QString m_strTaskName;

 protected:
  void doTask() override;
};
