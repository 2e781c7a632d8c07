#include "marl/base/module/component_module.h"

MARL_EXPORT_COMPONENT_MODULES()
