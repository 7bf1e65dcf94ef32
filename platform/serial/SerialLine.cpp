/*
 * Splits a write into pieces that fit the line's free room, throwing once there is none.
 */
#include "platform/serial/SerialLine.h"

#include <algorithm>

#include "platform/Error.h"

void SerialLine::Fail(const QString& what) const {
  throw TrimdeckError(what + QStringLiteral(" - ") + objectName() + QLatin1Char(' '));
}

void SerialLine::Write(const std::uint8_t* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // Asked again after every hand-over: the line may have taken bytes away.
    const int free = Connected() ? TransmitFree() : 0;
    if (free < 1) Fail(QStringLiteral("Write data error [requested: 1, free: 0]"));
    // Room is at least 1 here, so the cast cannot wrap and each pass advances: 3000 bytes against
    // 2048 free leave 952.
    const std::size_t k = std::min(n - done, static_cast<std::size_t>(free));
    Queue(data + done, k);
    done += k;
  }
}
