// Handlers connected through Guarded(): an error ends the handler and the
// chain it ran in, shows one box, and never leaves through the toolkit.

#include <QApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "platform/Error.h"
#include "platform/Guarded.h"
#include "tests/fixtures/ErrorCapture.h"
#include "tests/fixtures/TestSuite.h"

class TestGuarded : public TestSuite {
  Q_OBJECT

 private slots:
  // A click whose handler sets a control from code: the control's own
  // handler fails inside the toolkit's signal. The error waits until the
  // toolkit has returned, ends the outer handler there, skips the rest of
  // the chain and is shown once.
  void nestedErrorEndsTheWholeChain_data() {
    QTest::addColumn<bool>("raiseAfterSet");   // the outer handler asks for the pending error
    QTest::addColumn<bool>("continued");       // so its following statement does not run
    QTest::newRow("outer handler asks") << true << false;
    QTest::newRow("outer handler does not ask") << false << true;
  }
  void nestedErrorEndsTheWholeChain() {
    QFETCH(bool, raiseAfterSet);
    QFETCH(bool, continued);
    ErrorCapture capture;
    QPushButton button;
    QSpinBox spin;
    bool outerContinued = false, laterHandlerRan = false;
    int inner = 0;
    QObject::connect(&spin, &QSpinBox::valueChanged, &spin, Guarded([&] {
                       ++inner;
                       throw TrimdeckError(QStringLiteral("Inner failure"));
                     }));
    QObject::connect(&spin, &QSpinBox::valueChanged, &spin, Guarded([&] { laterHandlerRan = true; }));
    QObject::connect(&button, &QPushButton::clicked, &button, Guarded([&] {
                       spin.setValue(5);
                       if (raiseAfterSet) guard::RaisePending();
                       outerContinued = true;
                     }));
    button.click();
    QCOMPARE(inner, 1);
    QVERIFY(!laterHandlerRan);
    QCOMPARE(outerContinued, continued);
    QCOMPARE(capture.TakeErrors(), QStringList{QStringLiteral("Inner failure.")});
    QVERIFY(!guard::Pending());

    // The chain is over: the next one runs from its start.
    spin.setValue(6);
    QCOMPARE(inner, 2);
    QCOMPARE(capture.TakeErrors(), QStringList{QStringLiteral("Inner failure.")});
  }

  // The argument of the signal reaches a guarded member function, and an
  // error already reported shows no second box.
  void membersTakeTheirArgumentsAndReportedErrorsStaySilent() {
    ErrorCapture capture;
    struct Receiver {
      QList<int> values;
      void Changed(int v) {
        values << v;
        if (v == 3) throw ReportedError(QStringLiteral("already shown"));
        if (v == 4) throw TrimdeckError(QStringLiteral("Four"), QStringLiteral("the detail"));
      }
    } receiver;
    QSpinBox spin;
    QObject::connect(&spin, &QSpinBox::valueChanged, &spin, Guarded(&receiver, &Receiver::Changed));
    spin.setValue(2);
    spin.setValue(3);
    QVERIFY(capture.TakeErrors().isEmpty());
    spin.setValue(4);
    QCOMPARE(receiver.values, (QList<int>{2, 3, 4}));
    QCOMPARE(capture.details, QStringList{QStringLiteral("the detail")});
    QCOMPARE(capture.TakeErrors(), QStringList{QStringLiteral("Four.")});
  }
};

QTEST_MAIN(TestGuarded)
#include "test_guarded.moc"
