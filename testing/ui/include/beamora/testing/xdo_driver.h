#pragma once
// Real pointer and keyboard input on the test's X display through xdotool
// (XTEST), each run bounded in time, and the pixels of saved screenshots.
// The tests never spell shell lines. UI thread only.

#include <QColor>
#include <QPoint>
#include <QString>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace beamora::testing {

class XdoDriver {
 public:
  // `display` ":N"; empty: the display the UI tests run on.
  explicit XdoDriver(std::string display = {});

  // False when xdotool is missing, failed or did not end in time.
  bool MouseMove(int x, int y);
  bool MouseMove(const QPoint& p) { return MouseMove(p.x(), p.y()); }
  bool MouseDown(int button = 1);
  bool MouseUp(int button = 1);
  bool Click(int button = 1);
  bool DoubleClick(int button = 1);
  // An X keysym name or combination ("Escape", "ctrl+z").
  bool Key(const std::string& keys);
  bool Type(const std::string& text);
  static bool Available();

 private:
  bool Run(std::vector<std::string> arguments);

  std::string m_display;
  std::chrono::milliseconds m_limit{10000};
};

// The colour at (x, y) of a PNG file (nullopt when unreadable or outside).
std::optional<QColor> PixelOfPicture(const QString& png, int x, int y);

}  // namespace beamora::testing
