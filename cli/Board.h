#pragma once
// Which board stands behind a port, as far as the system says: COM and
// ttyACM numbers follow plug order, the by-id names follow the board.

#include <QString>

namespace cli {

// The folder of by-id names: TRIMDECK_BY_ID_DIR, else /dev/serial/by-id.
QString ByIdFolder();

// The name in the by-id folder that leads to `device` ("usb-Korvex_KVX_0042-
// if00"), else "serial <number>" from the adapter's USB descriptor, else
// empty (a pseudo-terminal, a board without a serial number).
QString BoardIdentity(const QString& device);

}  // namespace cli
