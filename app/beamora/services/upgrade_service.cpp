#include "services/upgrade_service.h"

namespace {
UpgradeService* s_instance = nullptr;
}  // namespace

UpgradeService::UpgradeService() { s_instance = this; }

UpgradeService::~UpgradeService() {
  if (s_instance == this) s_instance = nullptr;
}

UpgradeService* UpgradeService::GetInstance() { return s_instance; }
