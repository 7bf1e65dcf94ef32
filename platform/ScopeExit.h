#pragma once
// Runs a step when the scope ends, also when an error leaves it: handlers use
// it for what must be put back however they end (a flag, a timer, a list).

#include <utility>

template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F step) : m_step(std::move(step)) {}
  ~ScopeExit() { m_step(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F m_step;
};
