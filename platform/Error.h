#pragma once
// The one error type of the program. Every handler lets it escape; the
// application object catches it at the event dispatch and shows the error box.

#include <QString>
#include <exception>

class TrimdeckError : public std::exception {
 public:
  explicit TrimdeckError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
  const QString& message() const { return m_message; }
  const char* what() const noexcept override { return m_utf8.constData(); }

 private:
  QString m_message;
  QByteArray m_utf8;
};

// An error the user has been told of already: the first failure of a run of
// like failures was shown, and the ones after it end their handlers as any
// error does, without another box.
class ReportedError : public TrimdeckError {
 public:
  using TrimdeckError::TrimdeckError;
};
