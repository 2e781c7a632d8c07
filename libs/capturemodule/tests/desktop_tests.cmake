# Tests of screen, window and cursor capture and of the hardware path.
set(CAPTUREMODULE_DESKTOP_TESTS
  cursor_capturer_test.cpp
  filter_strategy_test.cpp
  hw_cursor_test.cpp
  hw_display_xvfb_test.cpp
  hw_log_test.cpp
  hw_source_test.cpp
  hwcapture_test.cpp
  screen_capture_xvfb_test.cpp
  switcher_test.cpp
  window_list_capturer_test.cpp
  window_provider_xvfb_test.cpp
)
