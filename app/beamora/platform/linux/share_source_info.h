#pragma once
// One entry of a share source list: a display, an application window, or a
// title or choice row of the list.

#include <QString>

struct ShareSourceInfo {
  // Display: its monitor id; window: its X11 id; title and choice rows: 0.
  long long handle = 0;
  QString name;
  // -1 in a fresh record, else 1 a display, 2 an application window, 4 the
  // whiteboard, 6 an extended screen, 7 a mirrored screen, 8 a title row.
  int type = -1;
  bool isDefault = false;
  // Position among the tiles of the list that shows it; -1 until then.
  int index = -1;
};
