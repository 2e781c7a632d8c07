/*
 * Answers the casting UI's questions about the desktop by asking X11 through X11Desktop and
 * handing back Qt types. Monitors and windows are looked up afresh on each call, so an index or id
 * can go stale between two calls and failed lookups end in an empty or null result. Source lists
 * carry ids in ShareSourceInfo::handle, which the preview and window functions later take back and
 * resolve again. The rest joins Wi-Fi networks, reports permission answers and converts between
 * UTF-8 and wide text; the one value kept between calls is the root answer set for tests.
 */
#include "platform/linux/desktop_helpers.h"

#include <unistd.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>

#include "beamora/os/nm_wifi.h"
#include "beamora/os/utf8.h"
#include "beamora/os/x11_desktop.h"
#include "beamora/os/x11_input.h"
#include "marlui/desktop_permissions.h"
#include "marlui/log.h"
#include "marlui/zx_translate_mgr.h"

using beamora::os::X11Desktop;
using beamora::os::X11Monitor;
using beamora::os::X11Window;

namespace {

constexpr char kWifiTag[] = "WifiHelper";
constexpr char kPreviewTag[] = "ContentShareListItem";
constexpr char kPermissionTag[] = "Permission";
constexpr int kPreviewWidth = 352;
constexpr int kPreviewHeight = 272;
constexpr int kMinWindowSide = 50;

// Negative asks the system, 0 answers "not root", any other value "root". Atomic, so it can be set
// while another thread reads it.
std::atomic<int> g_rootAnswer{-1};

// A failed query looks the same as a desktop without monitors: the list is cleared, so callers
// never work with a partly filled one.
std::vector<X11Monitor> Monitors() {
  std::vector<X11Monitor> monitors;
  if (X11Desktop::Monitors(&monitors) != beamora::os::X11Status::kOk) monitors.clear();
  return monitors;
}

// The kernel cuts this name to 15 characters. Empty when the file cannot be read, which callers
// must check before comparing with it.
std::string OwnComm() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

QString Source(const char* key) { return zxTranslateMgr::GetInstance()->GetTranslateSource(QString::fromUtf8(key)); }

// Shrinks to fit the preview box and never enlarges. A 1920 x 1080 picture is limited by its width
// (352 / 1920) and becomes 352 x 198; one of 300 x 200 is returned as it is.
QImage Fitted(const QImage& image) {
  if (image.width() <= kPreviewWidth && image.height() <= kPreviewHeight) return image;
  return image.scaled(kPreviewWidth, kPreviewHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QImage GrabMonitor(const X11Monitor& monitor) {
  QImage image(monitor.width, monitor.height, QImage::Format_RGB32);
  // A null image, from an empty size or failed allocation, has no buffer to grab into.
  if (image.isNull()) return {};
  if (X11Desktop::GrabScreen(monitor.x, monitor.y, monitor.width, monitor.height, image.bits(),
                             static_cast<int>(image.bytesPerLine())) != X11Desktop::ComposeResult::kOk)
    return {};
  return image;
}

// The native X window of `widget`; 0 when it has none yet.
uint32_t NativeWindow(QWidget* widget) {
  // winId() would create a native window as a side effect, so the window handle is tested first.
  if (!widget || !widget->windowHandle()) return 0;
  return static_cast<uint32_t>(widget->winId());
}

}  // namespace

// Wi-Fi

bool ConnectWifi(const std::wstring& ssid, const std::wstring& password, bool directedScan) {
  const std::string name = WideToUtf8(ssid);
  // Also taken for an SSID that WideToUtf8 rejects, since invalid text converts to an empty
  // string.
  if (name.empty()) {
    MARLUI_LOG_WARN(kWifiTag, "ConnectWifi: no usable SSID");
    return false;
  }
  beamora::os::NmWifi wifi;
  const auto outcome = wifi.Join(name, WideToUtf8(password), directedScan);
  if (outcome == beamora::os::NmWifi::Outcome::kNotAvailable)
    MARLUI_LOG_WARN(kWifiTag, "ConnectWifi: Wi-Fi not available");
  // Every outcome but success becomes false; only the missing Wi-Fi gets a log line of its own
  // here.
  return outcome == beamora::os::NmWifi::Outcome::kSuccess;
}

bool ConnectWifiByCommand(const std::string&, const std::string&, const std::string&) {
  MARLUI_LOG_WARN(kWifiTag, "Wi-Fi join by command not available on this platform");
  return false;
}

bool DisconnectWifi(const std::string& ssid) {
  beamora::os::NmWifi wifi;
  wifi.Leave(ssid);
  return true;
}

// Share sources

void AppendShareSourceEntry(std::vector<ShareSourceInfo>& list, const QString& name, int type) {
  list.push_back({0, name, type, false, -1});
}

bool GetShareSourceList(std::vector<ShareSourceInfo>& list, bool withDisplays, bool withWhiteboard,
                        bool withAppWindows, bool hardCode, int& displayCount) {
  // This mode ignores the three with... flags and leaves displayCount as the caller set it.
  if (hardCode) {
    QString mirrored = zxTranslateMgr::GetInstance()->GetTranslateResult(Source("talk.Copy Screen"));
    // The placeholder is filled with nothing after translation, because the translated text
    // carries its own %1. Calling arg() on a text without one would make Qt print a warning.
    if (mirrored.contains(QLatin1String("%1"))) mirrored = mirrored.arg(QString(), 0, QChar(' '));
    AppendShareSourceEntry(list, mirrored, 7);
    AppendShareSourceEntry(list, Source("talk.Expand screen"), 6);
    return true;
  }
  if (withDisplays) {
    GetScreenList(list);
    // Taken before the other rows are added, so whiteboard and windows are not counted. It is the
    // size of the whole list, so it equals the number of displays when the list came in empty.
    displayCount = static_cast<int>(list.size());
  }
  if (withWhiteboard) AppendShareSourceEntry(list, Source("talk.WhiteBoard"), 4);
  if (withAppWindows) {
    AppendShareSourceEntry(list, Source("talk.Application window"), 8);
    GetApplicationWindowList(list);
  }
  return true;
}

void GetApplicationWindowList(std::vector<ShareSourceInfo>& list) {
  std::vector<X11Window> windows;
  if (X11Desktop::Windows(&windows, 0, true) != beamora::os::X11Status::kOk) return;
  const std::string own = OwnComm();
  // Without its own name the filter below could not recognise further processes of this program,
  // so no window is offered at all.
  if (own.empty()) return;
  const pid_t self = getpid();
  for (const X11Window& w : windows) {
    // The pid excludes this process, the owner name also other processes running under the same
    // name. An empty owner name is refused because it could not be compared and would leave the
    // title fallback below with nothing.
    if (w.pid == self || w.owner_name.empty() || w.owner_name == own || !w.has_name || w.layer != 0) continue;
    if (!w.viewable || w.width < kMinWindowSide || w.height < kMinWindowSide) continue;
    QString name = QString::fromStdString(GetWindowTitle(w));
    // A window can have a name property that is empty; its row then shows the owner's name.
    if (name.isEmpty()) name = QString::fromStdString(GetWindowOwnerName(w));
    list.push_back({static_cast<long long>(w.id), name, 2, false, -1});
  }
}

// Displays

void GetScreenList(std::vector<ShareSourceInfo>& list) {
  for (const X11Monitor& m : Monitors()) list.push_back({static_cast<long long>(m.id), QString(), 1, false, -1});
}

int GetScreenCount() { return static_cast<int>(Monitors().size()); }

// The position holds only for the monitor layout at the time of the call; -1 when no monitor has
// this id.
int GetScreenIndex(long long displayNumber) {
  const auto monitors = Monitors();
  for (size_t i = 0; i < monitors.size(); ++i)
    if (static_cast<long long>(monitors[i].id) == displayNumber) return static_cast<int>(i);
  return -1;
}

namespace {

// The QScreen standing for monitor `index` (its geometry, else its name);
// null without one. `rect` gets the monitor's rectangle, null without monitor i.
QScreen* ApplicationScreen(int index, QRect& rect) {
  // Reset first, so the caller gets the null rectangle on a bad index and the monitor's own one
  // when no QScreen matches.
  rect = {};
  const auto monitors = Monitors();
  if (index < 0 || index >= static_cast<int>(monitors.size())) return nullptr;
  const X11Monitor& monitor = monitors[static_cast<size_t>(index)];
  rect = QRect(monitor.x, monitor.y, monitor.width, monitor.height);
  const QList<QScreen*> screens = QGuiApplication::screens();
  // Geometry goes first. With a scale factor Qt reports device-independent pixels, which can
  // differ from the X11 rectangle; the name comparison below then finds the screen.
  for (QScreen* screen : screens)
    if (screen->geometry() == rect) return screen;
  const QString name = QString::fromStdString(monitor.name);
  for (QScreen* screen : screens)
    if (screen->name() == name) return screen;
  return nullptr;
}

}  // namespace

QRect GetApplicationScreenGeometry(int index) {
  QRect rect;
  QScreen* screen = ApplicationScreen(index, rect);
  return screen ? screen->geometry() : rect;
}

QRect GetApplicationScreenAvailableGeometry(int index) {
  QRect rect;
  QScreen* screen = ApplicationScreen(index, rect);
  return screen ? screen->availableGeometry() : rect;
}

QRect GetDesktopRect() {
  QRect united;
  // Uniting with the null rectangle yields the other one, so the first monitor needs no special
  // case. 1920 x 1080 at (0, 0) and 1280 x 1024 at (1920, 0) give 3200 x 1080.
  for (const X11Monitor& monitor : Monitors()) united |= QRect(monitor.x, monitor.y, monitor.width, monitor.height);
  return united;
}

ShareSourceInfo GetScreenInfoByIndex(int index) {
  std::vector<ShareSourceInfo> list;
  GetScreenList(list);
  // Type -1 marks the record as no source; callers should test it, as handle 0 is also used by
  // title and choice rows.
  if (index < 0 || index >= static_cast<int>(list.size())) return {0, QString(), -1, false, -1};
  return list[static_cast<size_t>(index)];
}

// Both sizes are input as well, so the caller must initialise them. Starting from 1280 x 1024, a
// 1920 x 1080 display gives 1920 x 1080, while a 1600 x 900 one gives 1600 x 1024, as the height
// is never lowered. An unknown display changes nothing.
void GetScreenPixelSize(long long displayNumber, int& width, int& height) {
  for (const X11Monitor& m : Monitors()) {
    if (static_cast<long long>(m.id) != displayNumber) continue;
    if (m.width >= width) {
      width = m.width;
      height = std::max(height, m.height);
    }
    return;
  }
}

// Windows

bool IsWindowValid(long long window) {
  // X11 ids have 32 bits. Without the range test the cast would drop the upper bits and a wrong
  // number could name some other existing window.
  return window > 0 && window <= UINT32_MAX && X11Desktop::Describe(static_cast<uint32_t>(window)).has_value();
}

QRect GetWindowRect(long long window) {
  if (window <= 0 || window > UINT32_MAX) return QRect();
  const auto w = X11Desktop::Describe(static_cast<uint32_t>(window));
  if (!w) return QRect();
  return QRect(w->x, w->y, w->width, w->height);
}

bool ActivateWindowOwner(long long window) {
  if (window <= 0 || window > UINT32_MAX || !IsWindowValid(window)) return false;
  return beamora::os::X11InputInjector::ActivateWindow(static_cast<uint32_t>(window));
}

bool GetWindowPixmap(long long window, QImage& image) {
  // Also does the range test for the cast below: an id out of range or a window that is gone gives
  // an empty rectangle.
  const QRect rect = GetWindowRect(window);
  if (rect.isEmpty()) return false;
  QImage picture(rect.width(), rect.height(), QImage::Format_RGB32);
  if (picture.isNull()) return false;
  if (X11Desktop::Compose({static_cast<uint32_t>(window)}, rect.x(), rect.y(), rect.width(), rect.height(),
                          picture.bits(), static_cast<int>(picture.bytesPerLine())) != X11Desktop::ComposeResult::kOk)
    return false;
  // Assigned only after composing succeeded, which keeps the caller's image intact on every
  // failure path.
  image = picture;
  return true;
}

bool IsWindowDirectlyAbove(QWidget* widget, long long window) {
  const uint32_t own = NativeWindow(widget);
  if (!own || window <= 0 || window > UINT32_MAX) return false;
  return X11Desktop::IsDirectlyAbove(own, static_cast<uint32_t>(window));
}

void OrderWindowBelow(QWidget* widget, long long window) {
  const uint32_t own = NativeWindow(widget);
  if (!own || window <= 0 || window > UINT32_MAX) return;
  if (X11Desktop::IsDirectlyAbove(own, static_cast<uint32_t>(window))) return;
  X11Desktop::RestackBelow(own, static_cast<uint32_t>(window));
}

void SetWindowIgnoresMouseEvents(QWidget* widget, bool ignore) {
  if (!widget || !widget->windowHandle()) return;
  // Set on the QWindow, because changing the flags through QWidget would hide the widget.
  widget->windowHandle()->setFlag(Qt::WindowTransparentForInput, ignore);
}

void SetWindowLevel(QWidget* widget, int level) {
  const uint32_t own = NativeWindow(widget);
  if (!own) return;
  // Levels are reduced to on and off: 1 and 25 have the same effect, 0 and below end it.
  X11Desktop::SetKeepAbove(own, level > 0);
}

bool IsWindowOnScreen(const X11Window& window) { return window.viewable; }
std::string GetWindowTitle(const X11Window& window) { return window.name; }
std::string GetWindowOwnerName(const X11Window& window) { return window.owner_name; }

bool SaveImageAsPng(const QImage& image, const QString& path) { return !image.isNull() && image.save(path, "PNG"); }

// Preview

SharePreviewTaskResult sharePreviewTask(const SharePreviewTaskParam& param) {
  static constexpr char kFn[] = "sharePreviewTask";
  MARLUI_LOG_INFO(kPreviewTag, "{} title: {}, type: {}", kFn, param.name, param.type);
  SharePreviewTaskResult result;
  if (param.type == 2) {
    QImage image;
    if (GetWindowPixmap(param.handle, image)) result.second = Fitted(image);
  } else if (param.type == 1) {
    const auto monitors = Monitors();
    const X11Monitor* monitor = nullptr;
    // With a single monitor its id is not compared, so an entry whose id has changed still gets a
    // picture.
    if (monitors.size() < 2) {
      if (monitors.empty())
        MARLUI_LOG_INFO(kPreviewTag, "[{}]pScreen is nullptr!", kFn);
      else
        monitor = &monitors.front();
    } else {
      int index = -1;
      for (size_t i = 0; i < monitors.size(); ++i)
        if (static_cast<long long>(monitors[i].id) == param.handle) index = static_cast<int>(i);
      MARLUI_LOG_INFO(kPreviewTag, "[{}]nIndex:{}, screenList.size():{}", kFn, index, monitors.size());
      // An unknown id falls back to the first monitor. The pointer refers into `monitors`, which
      // must stay unchanged until the grab is done.
      monitor = index >= 0 ? &monitors[static_cast<size_t>(index)] : &monitors.front();
    }
    if (monitor) {
      MARLUI_LOG_INFO(kPreviewTag, "{}: [rect:{}, {}, {}, {}]", kFn, monitor->x, monitor->y, monitor->width,
                      monitor->height);
      result.second = Fitted(GrabMonitor(*monitor));
    }
  }
  MARLUI_LOG_INFO(kPreviewTag, "{} done", kFn);
  return result;
}

// Permissions and system tests

void RequestScreenCaptureAccess() {}

// The answer is the user's consent to the user agreement (the application
// gives it): until then the request waits, as it would on a system prompt.
bool RequestMicrophoneAccess() {
  const bool granted = WaitMicrophoneAnswer();
  // Allowed without a microphone to open is no refusal: the line tells
  // what the user answered.
  MARLUI_LOG_INFO(kPermissionTag,
                  granted || IsMicrophoneMissing() ? "Audio access granted" : "Audio access denied");
  // Without a microphone the log line can say "granted" while this is false; callers must go by
  // the return value.
  return granted;
}

bool RequestCameraAndMicrophoneAccess() {
  // A camera opens when it exists: there is nothing to be refused.
  MARLUI_LOG_INFO(kPermissionTag, "Camera access granted.");
  return RequestMicrophoneAccess();
}

bool IsMicrophoneAccessUndetermined() { return IsMicrophoneAnswerPending(); }
bool IsMacOS13OrLater() { return false; }
bool IsMacOS15OrLater() { return false; }

bool IsRunningAsRoot() {
  const int answer = g_rootAnswer.load();
  // The effective user counts, so a program started through sudo is root here.
  return answer >= 0 ? answer != 0 : geteuid() == 0;
}

void SetRunningAsRootForTest(int answer) { g_rootAnswer.store(answer); }

// Text

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t wc : text) {
    // Text ends at the first NUL, and whatever follows it is dropped without an error.
    if (wc == 0) break;
    const long long cp = static_cast<long long>(wc);
    // wchar_t holds a whole code point on Linux, so surrogate halves are invalid here, not parts
    // of a pair. One bad character discards the whole text.
    if (cp < 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {};
    beamora::os::AppendUtf8(static_cast<uint32_t>(cp), &out);
  }
  return out;
}

// The lead byte gives the number of continuation bytes and the smallest code point allowed for
// that length; each continuation byte adds six bits. E2 82 AC starts with 0x2, grows to 0x82 and
// ends as 0x20AC, the euro sign.
std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == 0) break;
    uint32_t cp = 0;
    int more = 0;
    uint32_t min = 0;
    if (b < 0x80) {
      cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      cp = b & 0x1F;
      more = 1;
      min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      cp = b & 0x0F;
      more = 2;
      min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      cp = b & 0x07;
      more = 3;
      min = 0x10000;
    } else {
      return {};  // stray continuation, 0xC0, 0xC1, 0xF5..0xFF
    }
    // i + more is the index of the sequence's last byte, so this must come before the loop that
    // reads up to it.
    if (i + static_cast<size_t>(more) >= n) {
      if (more > 0) return {};  // cut short
    }
    for (int k = 1; k <= more; ++k) {
      const auto cb = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((cb & 0xC0) != 0x80) return {};
      cp = (cp << 6) | (cb & 0x3F);
    }
    // The minimum refuses overlong forms: E0 80 AF decodes to 0x2F, which is below 0x800 and has a
    // one-byte form.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    out += static_cast<wchar_t>(cp);
    i += static_cast<size_t>(more) + 1;
  }
  return out;
}
