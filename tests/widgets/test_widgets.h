/*
 * Declares one Qt Test class for all the window controls, with a helper for tests that need real
 * focus. Qt Test runs the private slots as tests; a slot ending in _data fills the table for the
 * slot of the same name, and init() and cleanup() run around each row. The captured error texts
 * therefore belong to a single row.
 */
#pragma once
// The window controls, driven the way the user and the form drive them.

#include <QObject>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <optional>

#include "tests/fixtures/ErrorCapture.h"
#include "tests/fixtures/TestSuite.h"

// Shows a top-level window and makes it active, so focus moves are real.
inline bool showActive(QWidget& window) {
  // Activation is up to the window system and comes later, so the function waits for it. It
  // returns false on a timeout, and callers wrap it in QVERIFY, since focus checks mean nothing in
  // an inactive window.
  window.show();
  window.activateWindow();
  return QTest::qWaitForWindowActive(&window);
}

class TestWidgets : public TestSuite {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  // SpinButton
  void spinSetPosition_data();
  void spinSetPosition();
  void spinPositionReadsBuddy_data();
  void spinPositionReadsBuddy();
  void spinArrowClick_data();
  void spinArrowClick();
  void spinBuddyKeys_data();
  void spinBuddyKeys();
  void spinSetRange();
  void spinComboBuddy_data();
  void spinComboBuddy();
  void spinRebind();

  // TComboBox
  void comboTypingClearsSelection();
  void comboTypedTextIsNeverAnItem();
  void comboPick_data();
  void comboPick();
  void comboFromCodeIsSilent_data();
  void comboFromCodeIsSilent();
  void comboEditableDropDownAsQtBuildsIt();

  // TValueLabel
  void valueLabelPaintsAsQLabel_data();
  void valueLabelPaintsAsQLabel();
  void valueLabelOwnBackdrop();
  void valueLabelGreyedAlone();

  // TProgressBar
  void progressDefaults();
  void progressPosition_data();
  void progressPosition();
  void progressRangeRefused_data();
  void progressRangeRefused();
  void progressRangeReholdsPosition();
  void progressMouseDown_data();
  void progressMouseDown();
  void progressNotLive();
  void progressAccessibleValue();

  // TTrackBar
  void trackSetPosition_data();
  void trackSetPosition();
  void trackUserKeys_data();
  void trackUserKeys();
  void trackMouse();
  void trackReentrantClamp();
  void trackSetRange();
  void wheelNeedsFocus();

  // TMaskEdit
  void maskTyping_data();
  void maskTyping();
  void maskPaste_data();
  void maskPaste();
  void maskExit_data();
  void maskExit();
  void maskEscapeAbandons();
  void maskEscape_data();
  void maskEscape();
  void maskRefusalBeforeFocusMoves_data();
  void maskRefusalBeforeFocusMoves();
  void maskRefusalKeepsEntryText();
  void maskIgnoredFocusReasons_data();
  void maskIgnoredFocusReasons();
  void maskKeyDown_data();
  void maskKeyDown();

  // TRadioGroup
  void radioSelection();
  void radioItemNames();

 private:
  // Optional because the test object outlives the single tests: init() fills it and cleanup()
  // empties it. Use it only between the two.
  std::optional<ErrorCapture> m_boxes;  // what the error box would have shown
};
