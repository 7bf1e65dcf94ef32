#pragma once
// COM numbers 1..32 and the devices they stand for.
//
// An entry COM<n> in the port folder (a symlink to a serial device, or a
// device node) wins, when the folder may be used (PortFolder). It counts only
// when it leads to a serial line or a pseudo-terminal's slave side; an entry
// that leads elsewhere, or whose simulator is gone, leaves its number absent.
// Otherwise a fixed table that is the same on every run,
// so a saved port number keeps naming the same device:
//   COM1  .. COM8   /dev/ttyS0   .. /dev/ttyS7     (on-board UARTs)
//   COM9  .. COM20  /dev/ttyUSB0 .. /dev/ttyUSB11  (USB serial adapters)
//   COM21 .. COM32  /dev/ttyACM0 .. /dev/ttyACM11  (USB CDC devices)
// A number is present when its device exists and is a serial device.
// TRIMDECK_NO_SYSTEM_PORTS=1 turns the table off (only the folder counts).

#include <QList>
#include <QString>

namespace PortMap {

inline constexpr int kMaxComPorts = 32;

QString TableDevice(int comNumber);    // the fixed table, "" outside 1..32
QString DevicePath(int comNumber);     // folder entry or table device, "" outside 1..32

struct PortInfo {
  int number = 0;
  QString device;        // the device path the number opens
  QString description;   // the system's description of the device, may be empty
};

// The present ports, ascending, up to `maxPorts`.
QList<PortInfo> PresentPorts(int maxPorts = kMaxComPorts);

}  // namespace PortMap
