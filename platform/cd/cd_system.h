#pragma once
// The drive the program uses, chosen at start: VELMARO_CD=none for no drive,
// VELMARO_CD=sim[:tracks] for the simulated drive holding an audio disc (for
// trying the window without a drive), VELMARO_CD=<device path> for that
// device; otherwise /dev/cdrom or /dev/sr0 when present, else no drive. The
// drive polls on its own thread; it is not opened yet.
#include <memory>

#include "platform/cd/cd_drive.h"

namespace velmaro {

std::unique_ptr<TCdDrive> MakeSystemCdDrive();

}  // namespace velmaro
