/*
 * Derives a fixture from AppPeerFixture, inheriting its constructors and adding nothing else.
 */
#pragma once

#include "beamora/testing/app_peer_fixture.h"

namespace marl::audio::test {

class IpcPeerFixture : public beamora::testing::AppPeerFixture {
 protected:
  using AppPeerFixture::AppPeerFixture;
};

}  // namespace marl::audio::test
