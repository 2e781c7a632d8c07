# Screen, window and cursor capture (window-list path) and the hardware path.
list(APPEND CAPTUREMODULE_SOURCES
  src/zxcapture/desktop/cursor_capturer_raw_impl.cpp
  src/zxcapture/desktop/data_capturer_raw_impl.cpp
  src/zxcapture/desktop/data_capturer_source.cpp
  src/zxcapture/desktop/filter_strategy.cpp
  src/zxcapture/desktop/video_hw_capture_source_switcher.cpp
  src/zxcapture/desktop/x11_window_provider.cpp
  src/zxcapture/hwcapture/capture_session.cpp
  src/zxcapture/hwcapture/data_hw_capturer_source.cpp
  src/zxcapture/hwcapture/frame_rate_controller.cpp
  src/zxcapture/hwcapture/hw_log.cpp
  src/zxcapture/hwcapture/hw_scalar_soft.cpp
  src/zxcapture/hwcapture/hw_types.cpp
  src/zxcapture/hwcapture/scaler_tables.cpp
  src/zxcapture/hwcapture/screen_dup.cpp
  src/zxcapture/hwcapture/work_handler.cpp
)
