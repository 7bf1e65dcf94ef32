#pragma once
// Leaving a field as the pages see it: the focus going to another control
// (Tab, a click elsewhere, the page being hidden) or Return pressed in it.
// Opening the field's own list or menu, and switching to another window, is
// not leaving it.

#include <functional>

class QWidget;

// Runs `left` whenever the user leaves `field`; lives as long as the field.
void WhenLeft(QWidget* field, std::function<void()> left);
