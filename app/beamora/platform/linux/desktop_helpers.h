#pragma once
// What the casting UI needs of the desktop beyond Qt: the shareable displays
// and windows, their geometry, pictures and stacking, mouse pass-through,
// the permission and system tests, text conversions and the Wi-Fi join.
// Over X11 (the calling thread's connection) and NetworkManager. No state of
// its own; every function runs on its caller's thread. Workers never touch
// QScreen or QPixmap: pictures are QImage (Format_RGB32).

#include <QImage>
#include <QRect>
#include <QString>
#include <string>
#include <vector>

#include "platform/linux/share_preview_task.h"
#include "platform/linux/share_source_info.h"

class QWidget;

namespace beamora::os {
struct X11Window;
}

// Wi-Fi. SSIDs match byte for byte.
bool ConnectWifi(const std::wstring& ssid, const std::wstring& password, bool directedScan);
// No command-line join here: false, with a log line.
bool ConnectWifiByCommand(const std::string& interfaceName, const std::string& ssid, const std::string& password);
// Leaves the current network when it is `ssid`; always true.
bool DisconnectWifi(const std::string& ssid);

// Appends displays, whiteboard, title row and windows (or, in hard-code
// mode, the mirrored and extended entries only); always true.
bool GetShareSourceList(std::vector<ShareSourceInfo>& list, bool withDisplays, bool withWhiteboard,
                        bool withAppWindows, bool hardCode, int& displayCount);
void AppendShareSourceEntry(std::vector<ShareSourceInfo>& list, const QString& name, int type);
// Other processes' named, ordinary windows of at least 50 x 50, front to back.
void GetApplicationWindowList(std::vector<ShareSourceInfo>& list);
// One entry per RandR monitor, handle = its id, in the monitors' order.
void GetScreenList(std::vector<ShareSourceInfo>& list);
int GetScreenCount();
int GetScreenIndex(long long displayNumber);
ShareSourceInfo GetScreenInfoByIndex(int index);
// The geometry of the application's screen i: the QScreen with monitor i's
// geometry, else its name, else (Qt keeps the screens it found at start) the
// monitor's own rectangle; the null rectangle without monitor i. UI thread only.
QRect GetApplicationScreenGeometry(int index);
// Its available area (the same fallbacks).
QRect GetApplicationScreenAvailableGeometry(int index);
// The union of all monitors in root coordinates; empty without monitors.
QRect GetDesktopRect();
// Raises (width, height) to the display's pixel size when that is at least as wide.
void GetScreenPixelSize(long long displayNumber, int& width, int& height);

bool IsWindowValid(long long window);
// The window's inside in root coordinates; the null rectangle when it is gone.
QRect GetWindowRect(long long window);
bool ActivateWindowOwner(long long window);
// The window alone (composed, its inside); `image` unchanged on failure.
bool GetWindowPixmap(long long window, QImage& image);
// `widget`'s native window and the window number of another top-level window.
bool IsWindowDirectlyAbove(QWidget* widget, long long window);
void OrderWindowBelow(QWidget* widget, long long window);
void SetWindowIgnoresMouseEvents(QWidget* widget, bool ignore);
// Level > 0 keeps the window above others.
void SetWindowLevel(QWidget* widget, int level);
bool IsWindowOnScreen(const beamora::os::X11Window& window);
std::string GetWindowTitle(const beamora::os::X11Window& window);
std::string GetWindowOwnerName(const beamora::os::X11Window& window);
bool SaveImageAsPng(const QImage& image, const QString& path);

// Runs on a worker: logs under "ContentShareListItem".
SharePreviewTaskResult sharePreviewTask(const SharePreviewTaskParam& param);

// Permissions and system tests.
void RequestScreenCaptureAccess();
bool RequestCameraAndMicrophoneAccess();
bool RequestMicrophoneAccess();
bool IsMicrophoneAccessUndetermined();
bool IsMacOS13OrLater();
bool IsMacOS15OrLater();
bool IsRunningAsRoot();
// Fixes IsRunningAsRoot's answer for tests (-1: ask the system again).
void SetRunningAsRootForTest(int answer);

// Strict conversions: any invalid input gives an empty result.
std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
