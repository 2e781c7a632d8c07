#pragma once

namespace marl::business::talk::media::audio_engine {

// Estimated mean opinion score × 10 (44 is 4.4) of a voice stream from the
// E-model (ITU-T G.107) with fixed parameters. `loss` counts tenths of a
// percent and is capped at 100 (10 %); the round trip, capped at 1000 ms,
// moves the result by far less than its resolution. `flag` has no effect.
// No state: any thread.
int CalculateMos(int loss, int roundTripMs, bool flag);

}  // namespace marl::business::talk::media::audio_engine
