#include "platform/serial/SerialLine.h"

#include <algorithm>

#include "platform/Error.h"

QString SerialLine::Presented(const QString& what) const {
  return what + QStringLiteral(" - ") + objectName() + QLatin1Char(' ');
}

void SerialLine::Fail(const QString& what) const { throw TrimdeckError(Presented(what)); }

void SerialLine::Write(const std::uint8_t* data, std::size_t n) {
  if (!Stuck()) m_stuck = false;   // the queue has emptied, or the line closed
  std::size_t done = 0;
  while (done < n) {
    // Asked again after every hand-over: the line may have taken bytes away.
    const bool open = Connected();
    const int free = open ? TransmitFree() : 0;
    if (free < 1) FailWrite(open);
    const std::size_t k = std::min(n - done, static_cast<std::size_t>(free));
    Queue(data + done, k);
    done += k;
  }
}

void SerialLine::FailWrite(bool queueFull) {
  const QString what = QStringLiteral("Write data error [requested: 1, free: 0]");
  if (queueFull && m_stuck) throw ReportedError(Presented(what));
  m_stuck = queueFull;
  Fail(what);
}
