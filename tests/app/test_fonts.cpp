// Every text of the window is whole in the font the window picks, whatever
// faces are installed and at every scale factor. CTest runs this suite once
// with the machine's fonts, again under font folders that lack the narrow
// face, and at the scale factors 1.25, 1.5 and 2.

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTest>

#include "app/Unit1.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/TestMain.h"
#include "tests/fixtures/TestSuite.h"

namespace {

// Where a widget draws one of its texts, in the widget's coordinates: the room
// the style gives the text and the text's box laid out in it.
struct TextPlace {
  QString text;
  QRect room;
  QRect box;
  bool layered = true;   // false: drawn beside its siblings, never under them
};

TextPlace place(QWidget* w, const QString& text, const QRect& room, int alignment) {
  const QRect box = w->style()->itemTextRect(w->fontMetrics(), room, alignment, true, text);
  return {text, room, box};
}

QList<TextPlace> textPlaces(QWidget* w) {
  QList<TextPlace> out;
  QStyle* style = w->style();
  if (auto* l = qobject_cast<QLabel*>(w)) {
    if (l->text().isEmpty()) return out;
    QRect r = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
    int indent = l->indent();
    if (indent < 0 && l->frameWidth() > 0) indent = l->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
    if (indent > 0) r.setLeft(r.left() + indent);
    out.append(place(l, l->text(), r, int(l->alignment())));
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    if (b->text().isEmpty()) return out;
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    QStyle::SubElement part = QStyle::SE_PushButtonContents;
    int alignment = Qt::AlignCenter | Qt::TextShowMnemonic;
    if (qobject_cast<QCheckBox*>(b)) part = QStyle::SE_CheckBoxContents;
    if (qobject_cast<QRadioButton*>(b)) part = QStyle::SE_RadioButtonContents;
    if (part != QStyle::SE_PushButtonContents) alignment = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic;
    QRect room = style->subElementRect(part, &opt, b);
    if (part == QStyle::SE_PushButtonContents) {
      // The margin the style keeps between a button's text and its bevel.
      const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, &opt, b);
      room.adjust(margin / 2, 0, -(margin - margin / 2), 0);
    }
    out.append(place(b, b->text(), room, alignment));
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    if (g->title().isEmpty()) return out;
    QStyleOptionGroupBox opt;
    opt.initFrom(g);
    opt.text = g->title();
    opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    opt.textAlignment = g->alignment();
    // The title is laid out from its own width; it must stay inside the frame.
    const QRect label = style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
    out.append({g->title(), g->rect().intersected(label), label});
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    if (e->text().isEmpty()) return out;
    QStyleOptionFrame opt;
    opt.initFrom(e);
    opt.lineWidth = e->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
    QRect r = style->subElementRect(QStyle::SE_LineEditContents, &opt, e);
    r = r.marginsRemoved(e->textMargins()).adjusted(2, 0, -2, 0);   // the edit's own margin either side
    out.append(place(e, e->displayText(), r, int(e->alignment())));
  } else if (auto* c = qobject_cast<QComboBox*>(w); c && !c->isEditable()) {
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.editable = false;
    opt.frame = c->hasFrame();
    const QRect field = style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    QStringList texts{c->currentText()};
    for (int i = 0; i < c->count(); ++i) texts << c->itemText(i);
    for (const QString& t : texts)
      if (!t.isEmpty()) out.append(place(c, t, field, Qt::AlignLeft | Qt::AlignVCenter));
  } else if (auto* t = qobject_cast<QTabBar*>(w); t && t->count() > 0) {
    // The tabs are as wide as their texts; together they must fit the control.
    const QRect tabs = t->tabRect(0).united(t->tabRect(t->count() - 1));
    QRect room = t->parentWidget()->rect().translated(-t->pos());
    room.setHeight(tabs.height());
    out.append({t->tabText(t->count() - 1), room, tabs, false});
  }
  return out;
}

// The texts in view that are cut: wider than their room, or running out of
// the widget's parent or under a sibling stacked above the widget.
QStringList cutTexts(QWidget* form) {
  QStringList cut;
  for (QWidget* w : form->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    for (const TextPlace& p : textPlaces(w)) {
      const QString where = QStringLiteral("%1 \"%2\"").arg(w->objectName(), p.text);
      if (p.box.width() > p.room.width())
        cut << QStringLiteral("%1: %2 px in %3").arg(where).arg(p.box.width()).arg(p.room.width());
      QWidget* parent = w->parentWidget();
      if (!p.layered || !parent) continue;
      // The glyphs themselves, clipped to the widget, in the parent's coordinates.
      const QFontMetrics fm = w->fontMetrics();
      const QRect ink = fm.tightBoundingRect(p.text)
                            .translated(p.box.left(), p.box.top() + fm.ascent())
                            .intersected(w->rect())
                            .translated(w->pos());
      if (!parent->rect().contains(ink)) cut << where + QStringLiteral(": out of ") + parent->objectName();
      // A text wholly under a sibling is out of view on purpose (the prompt
      // lines beneath a page); one partly under a sibling is cut.
      QStringList under;
      bool covered = false;
      const QObjectList& siblings = parent->children();
      for (qsizetype i = siblings.indexOf(w) + 1; i < siblings.size(); ++i) {
        auto* s = qobject_cast<QWidget*>(siblings[i]);
        if (!s || s->isHidden() || !s->geometry().intersects(ink)) continue;
        covered = covered || s->geometry().contains(ink);
        under << where + QStringLiteral(": under ") + s->objectName();
      }
      if (!covered) cut << under;
    }
  }
  return cut;
}

}  // namespace

class TestFonts : public TestSuite {
  Q_OBJECT
 private slots:
  // Under a font folder without the narrow face, that face is really gone
  // (so the window's choice among the others is what the next test checks).
  void missingFaceIsMissing() {
    const QString missing = qEnvironmentVariable("TRIMDECK_TEST_MISSING_FONT");
    if (missing.isEmpty()) QSKIP("run with the machine's own fonts");
    QVERIFY(!QFontDatabase::hasFamily(missing));
    TestEnv env;
    TForm1 f;
    QVERIFY(QFontInfo(f.font()).family().compare(missing, Qt::CaseInsensitive) != 0);
  }

  // Under a scale factor the window is drawn that much larger (so the next
  // test measures the texts as they are drawn there).
  void scaledAsAsked() {
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
    if (scale.isEmpty()) QSKIP("run without a scale factor");
    TestEnv env;
    TForm1 f;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QCOMPARE(f.devicePixelRatioF(), scale.toDouble());
    QCOMPARE(f.size(), QSize(473, 294));   // the layout's own pixels, as designed
  }

  void everyTextIsWhole() {
    TestEnv env;
    TForm1 f;
    qInfo("window font: %s, stretch %d", qPrintable(QFontInfo(f.font()).family()), f.font().stretch());
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    // Each page in view in turn, then none (the prompt lines): the styles
    // lay out the controls' insides only once they are shown.
    QStringList cut;
    for (QFrame* page : {f.Panel1, f.Panel2, f.Panel3, static_cast<QFrame*>(nullptr)}) {
      for (QFrame* p : {f.Panel1, f.Panel2, f.Panel3}) p->setVisible(p == page);
      QCoreApplication::sendPostedEvents();
      for (const QString& c : cutTexts(&f))
        if (!cut.contains(c)) cut << c;
    }
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1String("\n"))));
  }
};

TRIMDECK_TEST_MAIN(TestFonts)
#include "test_fonts.moc"
