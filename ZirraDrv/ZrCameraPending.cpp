// NOT YET BUILT: operations of other parts of the driver that the settings, parameter
// and information code calls. Each body here answers as a camera that does not support
// the operation would (nothing computed, nothing written, result 2 where a code is
// returned), so callers take their "unsupported" paths. A part that builds one of these
// removes its body from this file.
#include "Rates.h"
#include "Services.h"
#include "ZrAcquisition.h"
#include "ZrCamera.h"




// ---- Calibration services ----
// Family DAC checks, memory counters and timing registers (the recording start and the
// older families' reset take 2 as "no check for this model").


// ---- Frame read-out services of the calibration, older-family and finishing code ----
