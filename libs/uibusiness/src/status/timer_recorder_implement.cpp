#include "uibusiness/status/timer_recorder_implement.h"

#include "marlui/log.h"
#include "marlui/zx_timer.h"
#include "uibusiness/env/public_env.h"

namespace ui_module::timer_recorder_implement {

void InitTimerRecorder() {
  PublicEnv* env = PublicEnv::Instance();
  const bool enable = env->GetProfile(QStringLiteral("general.timer_recorder_switch"), false);
  const int interval = env->GetProfile(QStringLiteral("general.timer_recorder_interval"), 60000);
  zxTimerRecorder::getInstance()->SetTimerRecordEnable(enable);
  zxTimerRecorder::getInstance()->SetTimerRecordInterval(interval);
  MARLUI_LOG_INFO("TimerRecorderImplement", "[{}] switch: {}, interval: {}.", "InitTimerRecorder", enable, interval);
}

}  // namespace ui_module::timer_recorder_implement
