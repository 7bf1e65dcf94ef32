#pragma once
// The error box: caption "Trimdeck", error icon, OK button. Its text is the
// error's message with a full stop added when the last character sorts after
// "." in character order.

#include <QString>
#include <functional>
#include <exception>

#include "platform/Error.h"

namespace ErrorBox {

// The message as the box shows it.
QString Decorate(const QString& message);

// Shows the box (modal) or, when a sink is installed, hands the decorated
// text to the sink instead. Tests install a sink.
void Show(const QString& message);

using Sink = std::function<void(const QString& decoratedText)>;
void SetSink(Sink sink);   // an empty sink restores the modal box

// Shows the box for whatever an escaping handler threw; a ReportedError
// shows none.
void ShowException(const std::exception_ptr& error);

// Runs one handler the way the event dispatch does: an error ends the handler
// as a whole and is shown in the box; the caller goes on.
template <class F>
void Run(F&& handler) {
  try {
    handler();
  } catch (...) {
    ShowException(std::current_exception());
  }
}

}  // namespace ErrorBox
