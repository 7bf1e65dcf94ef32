#pragma once
// Sets the window's Updating flag while the tool itself fills or corrects a
// page's controls, and clears it on the way out even when a control refuses
// the change, so the change handlers take nothing of it for an edit.

#include <cstdint>

class UpdatingScope {
 public:
  explicit UpdatingScope(std::uint8_t& flag) : m_flag(flag) { m_flag = 1; }
  ~UpdatingScope() { m_flag = 0; }
  UpdatingScope(const UpdatingScope&) = delete;
  UpdatingScope& operator=(const UpdatingScope&) = delete;

 private:
  std::uint8_t& m_flag;
};
