#pragma once
// Handlers at the toolkit's edge. A handler connected through Guarded()
// never lets an error out into the toolkit's frames (they are built without
// the tables that would unwind them cleanly): the error ends the handler and
// is shown in the error box.
//
// A handler runs nested when the outer handler's call into a control raised
// its signal (a value set from code, a page shown). The design wants an error
// to end the whole chain, the outer handler included, so the nested handler's
// error is kept pending instead of shown: every further handler of the chain
// is skipped, the outer handler ends at its next RaisePending() (the
// controls' setters and the frame writer call it once the toolkit has
// returned), and the outermost handler shows the box, once.

#include <exception>
#include <utility>

#include "platform/ErrorBox.h"

namespace guard {
namespace detail {
inline thread_local int depth = 0;
inline thread_local std::exception_ptr pending;
}  // namespace detail

// A fresh level of chains for the time it lives (one event's dispatch):
// the chains around it are put aside and come back as they were.
class Level {
 public:
  Level() : m_depth(std::exchange(detail::depth, 0)), m_pending(std::exchange(detail::pending, nullptr)) {}
  ~Level() {
    detail::depth = m_depth;
    detail::pending = std::move(m_pending);
  }
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;

 private:
  int m_depth;
  std::exception_ptr m_pending;
};

// True while an error of the running chain waits to be shown.
inline bool Pending() { return bool(detail::pending); }

// Raises the running chain's pending error in the caller's own frames.
inline void RaisePending() {
  if (detail::pending) std::rethrow_exception(detail::pending);
}

// Forgets the running chain's pending error, for a handler that raises one
// in its place that says more about what the failure means.
inline void DropPending() { detail::pending = nullptr; }

template <class F>
void Run(F&& handler) {
  if (detail::pending) return;   // the chain has ended
  ++detail::depth;
  try {
    handler();
  } catch (...) {
    if (!detail::pending) detail::pending = std::current_exception();
  }
  if (--detail::depth == 0 && detail::pending) {
    const std::exception_ptr error = std::exchange(detail::pending, nullptr);
    ErrorBox::ShowException(error);
  }
}

}  // namespace guard

// The slot for connect(): Guarded(this, &TForm1::Button1Click).
template <class Object, class... Args>
auto Guarded(Object* object, void (Object::*method)(Args...)) {
  return [object, method](Args... args) { guard::Run([&] { (object->*method)(args...); }); };
}

// A slot that takes no arguments: Guarded([this] { ... }).
template <class F>
auto Guarded(F handler) {
  return [handler = std::move(handler)]() mutable { guard::Run(handler); };
}
