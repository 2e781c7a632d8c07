/*
 * Runs the App object between the process activity calls, keeping the crash recorder inside the
 * App's lifetime.
 */
#include "core/app.h"
#include "core/app_platform.h"
#include "uibusiness/crash/crash_recorder.h"

int main(int argc, char** argv) {
  BeginProcessActivity();
  int result = 0;
  {
    App app(argc, argv);
    CrashRecorder::GetInstance()->InitModule();
    result = app.Exec();
    CrashRecorder::GetInstance()->UninitModule();
  }
  EndProcessActivity();
  return result;
}
