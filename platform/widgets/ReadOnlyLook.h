#pragma once
// A field the user reads and copies from but never changes: read-only (no
// caret, nothing typed is taken), on the window's background instead of an
// edit's, and still selectable by mouse and keyboard for copying.

class QLineEdit;

void ShowReadOnly(QLineEdit* field);
