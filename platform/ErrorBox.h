#pragma once
// The error box: caption "Trimdeck", error icon, OK button. Its text is the
// error's message with a full stop added when the last character sorts after
// "." in character order. An error's detail, when it has one, is the box's
// second line, beneath the text.

#include <QString>
#include <exception>
#include <functional>
#include <type_traits>

#include "platform/Error.h"

namespace ErrorBox {

// The message as the box shows it.
QString Decorate(const QString& message);

// Shows the box (modal) or, when a sink is installed, hands the decorated
// text and the detail to the sink instead. Tests install a sink.
void Show(const QString& message, const QString& detail = {});

using Sink = std::function<void(const QString& decoratedText, const QString& detail)>;
void SetSink(Sink sink);   // an empty sink restores the modal box

// A sink that takes the text alone.
template <class F, std::enable_if_t<std::is_invocable_v<F&, const QString&> &&
                                        !std::is_invocable_v<F&, const QString&, const QString&>,
                                    int> = 0>
void SetSink(F textSink) {
  SetSink(Sink([f = std::move(textSink)](const QString& text, const QString&) mutable { f(text); }));
}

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
