// Every caption of every desk form fits its widget at the fonts in use,
// measured with the metrics of each widget's own font: the forms in each
// of their states, and the main window once more with a font that is too
// wide (what a till gets when the metric-compatible font is missing).
#include <QFontInfo>
#include <QRadioButton>
#include <QtTest>

#include "CaptionFit.h"
#include "DeskTestApp.h"
#include "FormTour.h"
#include "app/DeskFonts.h"

namespace {

// A common sans serif font, wider than the one the forms were laid out for.
constexpr const char* kTooWideFamily = "DejaVu Sans";

// Every widget of the form drawn in another family, at its own size and weight.
void useFamily(QWidget& form, const QString& family) {
  QList<QWidget*> widgets = form.findChildren<QWidget*>();
  widgets.prepend(&form);
  for (QWidget* widget : widgets) {
    QFont font = widget->font();
    font.setFamilies({family});
    widget->setFont(font);
  }
}

}  // namespace

class CaptionFitTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    desktest::prepareApplication();
    // The fonts the forms are drawn in are the installed substitutes.
    QCOMPARE(QFontInfo(desk::deskFont(desk::kFontSizeSmall, true)).family(),
             QString::fromLatin1(desk::kFormFontSubstitute));
    QCOMPARE(QFontInfo(desk::listFont()).family(), QString::fromLatin1(desk::kListFontSubstitute));
  }

  void everyCaptionFits_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("family");     // empty: the fonts in use
    QTest::addColumn<QString>("misfit");     // empty: every caption fits; else one that must not
    for (const QString& state : desktest::FormStates())
      QTest::newRow(qPrintable(state)) << state << QString() << QString();
    QTest::newRow("main-every-field, too wide a font")
        << "main-every-field" << QString::fromLatin1(kTooWideFamily) << QString::fromUtf8("Saldoforespørsel (ctrl+S)");
  }

  void everyCaptionFits() {
    QFETCH(QString, state);
    QFETCH(QString, family);
    QFETCH(QString, misfit);
    std::vector<captionfit::Misfit> found;
    int widgets = 0;
    QVERIFY(desktest::VisitForm(state, [&](QWidget& form) {
      if (!family.isEmpty()) useFamily(form, family);
      found = captionfit::misfits(form);
      widgets = static_cast<int>(form.findChildren<QWidget*>().size());
    }));
    QVERIFY(widgets > 0);
    if (misfit.isEmpty()) {
      QVERIFY2(found.empty(), qPrintable(captionfit::describe(found)));
    } else {
      QVERIFY2(captionfit::texts(found).contains(misfit), qPrintable(captionfit::describe(found)));
    }
  }
};

QTEST_MAIN(CaptionFitTest)
#include "caption_fit_test.moc"
