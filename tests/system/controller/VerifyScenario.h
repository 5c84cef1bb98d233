// The verify scenario each road to the simulated controller runs (the ALSA sequencer, a unit on
// USB): patchloft-cli send --verify on the unit's port, first clean with a store, then with an
// error answer and a lost one.
#pragma once

#include "SimulatedController.h"

#include <string>
#include <vector>

namespace patchloft::test {

// `setup`: the seven BCL lines of the file `file` (bcsim::BclFile of them), whose line 2 is the
// preset's name and line 5 its encoder's mode; `unit` answers on `port`. A clean send stores
// into preset 6; then line 5 gets code 12 and line 2's answer is lost: both are reported.
void VerifyCleanThenWithAnErrorAndALostLine(const std::string& port, bcsim::SimulatedController& unit,
                                            const std::string& file, const std::vector<std::string>& setup);

}  // namespace patchloft::test
