# Screen, window and cursor capture (window-list path) and the hardware path.
list(APPEND CAPTUREMODULE_SOURCES
  src/zxcapture/desktop/cursor_capturer_raw_impl.cpp
  src/zxcapture/desktop/data_capturer_raw_impl.cpp
  src/zxcapture/desktop/data_capturer_source.cpp
  src/zxcapture/desktop/filter_strategy.cpp
  src/zxcapture/desktop/video_hw_capture_source_switcher.cpp
  src/zxcapture/desktop/x11_window_provider.cpp
  src/zxcapture/hwcapture/hw_log.cpp
)
