#include "projection/content_share_widget.h"

#include "main_window/app_frame_window.h"
#include "marlui/log.h"
#include "marlui/zx_layouts.h"
#include "marlui/zx_style.h"
#include "projection/content_share_select_box.h"

namespace {

constexpr const char* kTag = "ContentShareWidget";

}  // namespace

ContentShareWidget::ContentShareWidget(QWidget* parent) : zxWidget(parent, QStringLiteral("zxWidget")) {
  setObjectName(funMacIsSatisfyVersion() ? QStringLiteral("ContentShareWidgetMacLowVersion")
                                         : QStringLiteral("ContentShareWidgetMacHighVersion"));
  auto* layout = new zxVBoxLayout(this);
  m_pSelectBox = new ContentShareSelectBox(this);
  m_pSelectBox->setObjectName(QStringLiteral("ContentShareSelectBox"));
  layout->addWidget(m_pSelectBox);
}

void ContentShareWidget::Clear(bool bReconnect) {
  MARLUI_LOG_INFO(kTag, "{}", "ContentShareWidget Clear");
  m_bSharing = false;
  if (bReconnect) {
    m_bReconnectClear = false;
    m_stShareWindow.handle = 0;
  }
  m_bReconnectShare = false;
  m_nTalkId = -1;
}

void ContentShareWidget::SetStopState() {
  MARLUI_LOG_INFO(kTag, "{}", "ContentShareWidget Clear");
  m_bSharing = false;
  m_bReconnectShare = false;
  m_nTalkId = -1;
  emit SignalStopShare();
}

void ContentShareWidget::SetReconnectState(bool bReconnect) {
  MARLUI_LOG_INFO(kTag, "Reconnect now m_bReconnectClear:{},bReconnect{}", m_bReconnectClear, bReconnect);
  if (bReconnect == m_bReconnectClear) return;
  m_bReconnectClear = bReconnect;
  if (bReconnect) {
    if (m_bSharing) {
      m_bReconnectShare = true;
      if (auto* window = AppFrameWindow::Instance()) {
        const ProjectionInfo info = window->GetCastInfo();
        m_stShareWindow.handle = info.handle;
        m_stShareWindow.name = info.name;
        m_stShareWindow.type = info.kind;
        m_stShareWindow.isDefault = info.kindFlag;
        m_stShareWindow.index = info.index;
      }
      m_nTalkId = -1;
    }
    return;
  }
  MARLUI_LOG_INFO(kTag, "CastStartShare m_bReconnectShare:{},the handle alive{}", m_bReconnectShare,
                  m_pSelectBox->IsHandleAlive(m_stShareWindow.handle));
  m_bReconnectShare = false;
}

void ContentShareWidget::SetCastInfo(const ProjectionInfo& info) {
  m_stShareWindow.handle = info.handle;
  m_stShareWindow.name = info.name;
  m_stShareWindow.type = info.kind;
  m_stShareWindow.isDefault = info.kindFlag;
  m_stShareWindow.index = info.index;
  m_nSelectIndex = info.selectedIndex;
  m_bSharing = info.sharing;
  m_bAudioShare = true;
}

void ContentShareWidget::UpdatePanelState(bool bHidden) { m_pSelectBox->SetRefreshActive(!bHidden); }

void ContentShareWidget::RefreshHardCodeState() { m_pSelectBox->UpdateHardCodeState(); }

long long ContentShareWidget::GetFirstShareSourceHandle() const { return m_pSelectBox->GetFirstShareSourceHandle(); }
