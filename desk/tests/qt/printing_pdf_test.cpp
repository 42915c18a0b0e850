// The real printing backend writing its document to a PDF file: a
// document is started by the first line, a page is added when one is full,
// and ending it writes the file.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "DeskTestApp.h"
#include "app/QtPrinterSystem.h"

class PrintingPdfTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { desktest::prepareApplication(); }

  void aReceiptBecomesAPdf() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("receipt.pdf");
    desk::QtPrinterSystem printers(file);
    QVERIFY(printers.endDocument());  // nothing open: nothing written
    QVERIFY(!QFile::exists(file));
    for (const char* line : {"Butikken AS", "BEL\xD8P=        130,00", "", ".....RIV HER....."})
      QVERIFY(printers.printLine(line));
    QVERIFY(printers.endDocument());
    QFile pdf(file);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    QVERIFY(bytes.startsWith("%PDF-"));
    // The document's title, in the file as UTF-16.
    QByteArray title;
    for (const char c : QByteArray("KaveloPAYdesk")) title += QByteArray(1, '\0') + c;
    QVERIFY(bytes.contains("/Title"));
    QVERIFY(bytes.contains(title));
    QVERIFY(bytes.trimmed().endsWith("%%EOF"));
  }

  void aLongReceiptGetsMorePages() {
    QTemporaryDir dir;
    const QString file = dir.filePath("long.pdf");
    desk::QtPrinterSystem printers(file);
    for (int i = 0; i < 300; ++i) QVERIFY(printers.printLine("Linje " + std::to_string(i)));
    QVERIFY(printers.endDocument());
    QFile pdf(file);
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    QVERIFY2(bytes.count("/Type /Page\n") + bytes.count("/Type /Page ") + bytes.count("/Type /Page\r") >= 2,
             "one page only");
  }
};

QTEST_MAIN(PrintingPdfTest)
#include "printing_pdf_test.moc"
