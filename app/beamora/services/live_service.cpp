#include "services/live_service.h"

namespace {
LiveService* s_instance = nullptr;
}  // namespace

LiveService::LiveService() { s_instance = this; }

LiveService::~LiveService() {
  if (s_instance == this) s_instance = nullptr;
}

LiveService* LiveService::GetInstance() { return s_instance; }
