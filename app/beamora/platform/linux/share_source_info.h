#pragma once
// One entry of a share source list: a display, an application window, or a
// title or choice row of the list.

#include <QString>

struct ShareSourceInfo {
  // Display: its monitor id; window: its X11 id; title and choice rows: 0.
  long long handle = 0;
  QString name;
  // 1 display, 2 application window, 4 whiteboard, 6 extended screen,
  // 7 mirrored screen, 8 title row; -1 in a fresh record.
  int type = -1;
  bool isDefault = false;
  // Position among the tiles of the list that shows it; -1 until then.
  int index = -1;
};
