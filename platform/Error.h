#pragma once
// The one error type of the program. Every handler lets it escape; the
// application object catches it at the event dispatch and shows the error box.
// The message is the box's text; an optional detail line beneath it says what
// lies behind the message (which device, why, what to do).

#include <QString>
#include <exception>

class TrimdeckError : public std::exception {
 public:
  explicit TrimdeckError(QString message, QString detail = {})
      : m_message(std::move(message)), m_detail(std::move(detail)), m_utf8(m_message.toUtf8()) {}
  const QString& message() const { return m_message; }
  const QString& detail() const { return m_detail; }
  const char* what() const noexcept override { return m_utf8.constData(); }

 private:
  QString m_message;
  QString m_detail;
  QByteArray m_utf8;
};

// An error the user has been told of already: the first failure of a run of
// like failures was shown, and the ones after it end their handlers as any
// error does, without another box.
class ReportedError : public TrimdeckError {
 public:
  using TrimdeckError::TrimdeckError;
};
