#include "services/talk_hang_up_feedback_mgr.h"

#include "marlui/cjugder_update.h"
#include "marlui/log.h"
#include "services/feedback_dialog.h"

TalkHangUpFeedbackMgrBase::TalkHangUpFeedbackMgrBase(QObject* parent) : CUILogicModuleBase(parent) {}

void TalkHangUpFeedbackMgrBase::Init() {
  m_nCallId = -1;
  m_judger = new CJugderUpdate(this);
  m_judger->setFirstActionIfIdle(false);
  connect(m_judger, &CJugderUpdate::SignalJudgeAction, this, [] { FeedbackDialog::ShowFeedbackDialog(); });
}

void TalkHangUpFeedbackMgrBase::SetNeedFeedbackCallId(int nCallId) {
  MARLUI_LOG_INFO("TalkHangUpFeedbackMgrBase",
                  "TalkHangUpFeedbackMgrBase set need feedback callId:old callId[{}],new callId[{}].", m_nCallId,
                  nCallId);
  m_nCallId = nCallId;
}

void TalkHangUpFeedbackMgrBase::OnTalkHangUp(int nCallId) {
  constexpr const char* tag = "TalkHangUpFeedbackMgrBase";
  if (nCallId == -1) {
    MARLUI_LOG_INFO(tag, "TalkHangUpFeedbackMgrBase ignore feedback,nCallId is invaild.");
  } else if (m_nCallId == -1) {
    MARLUI_LOG_INFO(tag, "TalkHangUpFeedbackMgrBase ignore feedback,m_nCallId is invaild.");
  } else if (m_nCallId != nCallId) {
    MARLUI_LOG_INFO(tag, "TalkHangUpFeedbackMgrBase ignore feedback:m_nCallId[{}],nCallId[{}].", m_nCallId, nCallId);
  } else {
    MARLUI_LOG_INFO(tag, "TalkHangUpFeedbackMgrBase show feedback dialog:callId[{}].", nCallId);
    if (m_judger) m_judger->startJudge();
    ResetCallId();
  }
}

void TalkHangUpFeedbackMgrBase::ResetCallId() {
  MARLUI_LOG_INFO("TalkHangUpFeedbackMgrBase", "TalkHangUpFeedbackMgrBase reset callId:old callId[{}].", m_nCallId);
  m_nCallId = -1;
}
