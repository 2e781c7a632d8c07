#pragma once
// The small menu floating at the top of the shared display while the
// computer casts: "switch" and "stop", and the share state line. It folds
// away three seconds after the pointer leaves, drags sideways, ends the cast
// when the shared display or window goes, keeps the share indicator in step
// with capture pauses and follows display changes. The main window creates
// and ends it. UI thread only.

// The framework headers name members "signals": before any Qt header.
#include "marl/video/video_enums.h"
// clang-format off
#include <QFrame>
// clang-format on
#include <QBitmap>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QRect>
#include <cstdint>
#include <optional>
#include <vector>

#include "marlui/zx_high_dpi.h"
#include "marlui/zx_timer.h"

class CWidgetHoverHelper;
class IconTextButton;
class QScreen;
class ShareIndicatorDialog;
class zxLabel;

class ShareMenuDialogBase : public QFrame, public zxHighDpiInterface {
  Q_OBJECT

 public:
  explicit ShareMenuDialogBase(QWidget* parent = nullptr);
  ~ShareMenuDialogBase() override;

  // Opens the menu and starts watching the shared source (once).
  void Init();
  // Stops the timers and hides.
  void Uninit();
  // Centred at the top of the shared display's available area (the screen
  // of a shared window, else the primary screen).
  void ResetPos();
  bool IsSharing() const { return m_bSharing; }
  void SetSharing(bool sharing) { m_bSharing = sharing; }
  long long GetShareHandle() const { return m_nShareHandle; }
  void SetShareHandle(long long handle) { m_nShareHandle = handle; }
  // Frames `target` (a display id or window number); an empty target
  // closes the frame; an existing frame only has its level updated.
  void SetShareIndicator(std::optional<long long> target);
  // The same with a capture handle; 0 closes the frame.
  void ShowShareIndicator(long long handle) {
    SetShareIndicator(handle == 0 ? std::nullopt : std::optional<long long>(handle));
  }
  void CloseShareIndicator();
  // Hands window numbers to the capture of the current talk.
  void SetShareIncludeWindows(const std::vector<long long>& windows);
  // Stops the cast and its capture, lowers the share-audio request and
  // emits sigStopBtnClick.
  void DoStopShare();

  ShareIndicatorDialog* GetShareIndicator() const;
  int GetHideStep() const { return m_nHideStep; }
  int GetTopLine() const { return m_nTopLine; }
  zxTimer* GetHideTimer() { return &m_hideTimer; }
  zxTimer* GetShowTimer() { return &m_showTimer; }
  zxTimer* GetMaskTimer() { return &m_maskTimer; }
  zxTimer* GetWatchTimer() { return &m_watchTimer; }
  zxTimer* GetScreenTimer() { return &m_screenTimer; }

 signals:
  void sigCloseCameraSettingMenu();
  void sigCloseMicSettingMenu();
  void sigCloseShareSettingMenu();
  void sigChangeSharing();
  void sigStopBtnClick();

 public slots:
  void slotHideMenu();
  void slotShadowFlash();
  bool CanStartHide();
  void ShowDirectly();
  void SlotOnHoverStateChange();
  bool IsInHoverState();
  void SlotStopShare();
  void SlotFlash();
  void SlotOnVideoEvent(int32_t talkId, marl::video::VideoType type, marl::video::MediaDirection direction,
                        marl::video::VideoEvent event);
  void onScreenGeometryChanged(const QRect& geometry);
  void onPrimaryScreenChanged();
  void scheduleScreenChange(QScreen* newPrimaryScreen);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Takes out of the mask the pixels of `frame`'s rounded corners (of
  // `radius`, in this menu's coordinates) that its style covers only in part.
  void KeepCoveredPixels(const QRect& frame, int radius);
  void InitUI();
  void StartHideCountdown();
  void ResetWidget();
  void ResetWindowState();
  void SetShareState(bool running);
  void StartMaskFlash();
  void ConnectScreens();
  QString Expand() const;

  bool m_bSharing = false;
  long long m_nShareHandle = 0;
  int m_nHideStep = 0;
  int m_nTopLine = 0;
  bool m_bDragging = false;
  int m_nLastDragX = 0;
  bool m_bInit = false;
  CWidgetHoverHelper* m_pHoverHelper = nullptr;
  zxTimer m_hideTimer;
  zxTimer m_showTimer;
  zxTimer m_maskTimer;
  zxTimer m_watchTimer;
  zxTimer m_screenTimer;
  QPointer<ShareIndicatorDialog> m_pShareIndicator;
  QFrame* m_pBtnFrame = nullptr;
  QFrame* m_pInfoFrame = nullptr;
  QFrame* m_pShareInfoFrame = nullptr;
  IconTextButton* m_pChangeBtn = nullptr;
  IconTextButton* m_pStopBtn = nullptr;
  zxLabel* m_pShareStateText = nullptr;
  QBitmap m_mask;
  QList<QMetaObject::Connection> m_screenConnections;
};
