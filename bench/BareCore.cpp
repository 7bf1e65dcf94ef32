// bench_bare_core: the least a Qt Core program does to put one request on a
// serial line: the application object, the port opened, the status request
// written. The yardstick for trimdeck-cli's start-up.

#include <QCoreApplication>
#include <QSerialPort>

#include "proto/Protocol.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  QSerialPort port(QString::fromLocal8Bit(argv[1]));
  if (!port.open(QIODevice::ReadWrite)) return 1;
  port.setBaudRate(115200);
  const auto frame = proto::buildFrame(proto::kRequest, cmdStatus, {});
  port.write(reinterpret_cast<const char*>(frame.data()), qint64(frame.size()));
  return port.waitForBytesWritten(1000) ? 0 : 1;
}
