#pragma once
// The port folder: entries COM1 .. COM32 (symlinks to serial devices, or device
// nodes) name the ports with those numbers. TRIMDECK_PORT_DIR chooses it; by
// default it is $XDG_RUNTIME_DIR/trimdeck/ports (without XDG_RUNTIME_DIR:
// trimdeck-<uid>/ports in the temp folder), where trimdeck-sim registers.

#include <QString>

namespace PortFolder {

QString Path();                       // the folder in use (may not exist)
QString EntryPath(int comNumber);     // Path() + "/COM<n>"

}  // namespace PortFolder
