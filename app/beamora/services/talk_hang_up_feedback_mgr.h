#pragma once
// A UI-logic module that offers the feedback window after a call.

#include <QObject>

#include "marlui/ui_module_center.h"

class CJugderUpdate;

// Offers the feedback dialog once after the call it was told about hangs up.
class TalkHangUpFeedbackMgrBase : public CUILogicModuleBase {
  Q_OBJECT

 public:
  explicit TalkHangUpFeedbackMgrBase(QObject* parent = nullptr);

  virtual void Init();
  // Supplied by the concrete module.
  virtual void OnCallStateChanged(int nCallId) = 0;

  void SetNeedFeedbackCallId(int nCallId);
  void OnTalkHangUp(int nCallId);
  void ResetCallId();
  int CallId() const { return m_nCallId; }
  CJugderUpdate* Judger() const { return m_judger; }

 private:
  int m_nCallId = -1;
  CJugderUpdate* m_judger = nullptr;
};
