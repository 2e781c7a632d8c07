#pragma once
// What the pages ask of the main window. The main window implements it;
// pages include this header, never the window's own, so that no page needs
// to know the window or another folder's pages. UI thread only.

#include <QMetaObject>
#include <QString>
#include <functional>

#include "main_window/app_frame_records.h"

class QObject;
class QWidget;

class AppFrame {
 public:
  // The main window; null before it exists, once it is closing and after it is gone.
  static AppFrame* Get();

  // The window itself, as a parent or a window to bring forward.
  virtual QWidget* FrameWidget() = 0;

  // The records shared by the pages (see AppFrameWindow).
  virtual ProjectionInfo GetCastInfo() const = 0;
  virtual void SetCastInfo(const ProjectionInfo& info) = 0;
  virtual ConnectRecord GetConnectInfo() const = 0;
  virtual void SetConnectInfo(const ConnectRecord& info) = 0;
  virtual DpxInfo GetDpxInfo() const = 0;
  virtual void SetDpxInfo(const DpxInfo& info) = 0;
  virtual bool IsDpxMode() const = 0;
  virtual bool IsDpxHardCodeType() const = 0;
  virtual bool IsDpxNeedAudioDriver() const = 0;
  virtual QString GetHostName() const = 0;

  // The share source list's first entry and the in-share menu's inclusion.
  virtual long long GetFirstShareSourceHandle() const = 0;
  virtual void UpdateShareIncludeWindows() = 0;
  // The talk whose share capture runs, -1 when none. The panel starts it once
  // the cast library has made the talk's video session; the session, and the
  // capture with it, ends with the cast. Calls for a talk's capture go to the
  // video module only while it runs: any other would find no session.
  virtual int GetShareCaptureTalkId() const = 0;
  virtual void SetShareCaptureTalkId(int talkId) = 0;
  // Stops the running share capture of `talkId`, before the cast's stop
  // releases its session; nothing when it does not run. `queued` hands the
  // call to the logic executor without waiting for it.
  virtual void StopShareCapture(int talkId, bool queued) = 0;
  // The pairing page's nearby-device list shown or hidden (nothing without
  // the page).
  virtual void SetDiscoveryVisible(bool visible) = 0;

  virtual void ShowProgressWidget(bool bLeftMargin, const QString& text) = 0;
  virtual void HideProgressWidget() = 0;
  virtual void ShowAgreementText(bool bUserAgreement) = 0;

  virtual void RequestQuit() = 0;
  // `slot` runs on the window's SignalTryQuitApp while `receiver` lives.
  virtual QMetaObject::Connection ConnectTryQuitApp(QObject* receiver, std::function<void()> slot,
                                                    Qt::ConnectionType type = Qt::AutoConnection) = 0;
  // The desktop's screen lock: SignalSystemLocked or SignalSystemUnLocked.
  virtual void NotifySystemLocked(bool locked) = 0;

 protected:
  ~AppFrame() = default;
};
