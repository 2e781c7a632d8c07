#include "beamora/testing/framework.h"

#include "marl/entry2/entry2.h"

namespace beamora::testing {

Framework::Framework() { marl::entry2::Entry2::Create(); }

Framework::~Framework() {
  marl::entry2::Entry2::Stop();
  marl::entry2::Entry2::Destroy();
}

}  // namespace beamora::testing
