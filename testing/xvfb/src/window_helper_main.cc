// Owns one test window in its own process. Arguments: display, name, x, y,
// width, height, four quadrant colours, override-redirect, map. Prints
// "ready <window id>", then answers each command line on stdin with "ok" or
// "fail"; ends on "quit" or at the end of its input.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "xcb_window.h"

int main(int argc, char** argv) {
  using beamora::testing::CursorImage;
  using beamora::testing::WindowOptions;
  using beamora::testing::XcbWindow;
  if (argc != 13) {
    std::fprintf(stderr, "usage: %s display name x y w h c0 c1 c2 c3 override map\n", argv[0]);
    return 2;
  }
  WindowOptions spec;
  spec.name = argv[2];
  spec.x = std::atoi(argv[3]);
  spec.y = std::atoi(argv[4]);
  spec.width = std::atoi(argv[5]);
  spec.height = std::atoi(argv[6]);
  for (int i = 0; i < 4; ++i) spec.quadrant_rgb[static_cast<size_t>(i)] = static_cast<uint32_t>(std::strtoul(argv[7 + i], nullptr, 10));
  spec.override_redirect = std::atoi(argv[11]) != 0;
  spec.map = std::atoi(argv[12]) != 0;
  std::unique_ptr<XcbWindow> window = XcbWindow::Create(argv[1], spec, getpid());
  if (!window) {
    std::cout << "fail" << std::endl;
    return 1;
  }
  std::cout << "ready " << window->id() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    bool ok = false;
    if (command == "quit") {
      std::cout << "ok" << std::endl;
      break;
    } else if (command == "move") {
      int x = 0, y = 0;
      ok = static_cast<bool>(in >> x >> y) && window->Move(x, y);
    } else if (command == "resize") {
      int w = 0, h = 0;
      ok = static_cast<bool>(in >> w >> h) && window->Resize(w, h);
    } else if (command == "map") {
      ok = window->Map();
    } else if (command == "unmap") {
      ok = window->Unmap();
    } else if (command == "raise") {
      ok = window->Raise();
    } else if (command == "name") {
      ok = window->SetName(line.size() > 5 ? line.substr(5) : "");
    } else if (command == "cursor") {
      CursorImage c;
      ok = static_cast<bool>(in >> c.width >> c.height >> c.hot_x >> c.hot_y >> c.fg_rgb >> c.bg_rgb) &&
           window->SetCursor(c);
    } else if (command == "destroy") {
      ok = window->Destroy();
    }
    std::cout << (ok ? "ok" : "fail") << std::endl;
  }
  return 0;
}
