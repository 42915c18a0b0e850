// The about box: caption, version and fixed texts; OK and Esc close it; the
// system information program looked up through the registry stand-in, with
// each way to the "unavailable" message; how a queried value becomes text.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <optional>

#include "FakeSeams.h"
#include "ScopedEnv.h"
#include "app/RegValueText.h"
#include "app/frmAbout.h"

using namespace kp::platform;
using desktest::FakePrompts;
using desktest::ScopedEnv;

namespace {

constexpr const char* kSysInfoKey = "SOFTWARE\\Microsoft\\Shared Tools\\MSINFO";
// Its MSINFO value names a folder, to which the dialog adds the program's name, whereas PATH under
// the other key names the program itself.
constexpr const char* kLocationKey = "SOFTWARE\\Microsoft\\Shared Tools Location";
// Serves both as the longest wait for a started program's mark and as the time after which a
// dialog that stays open is closed by force.
constexpr int kStartWaitMs = 5000;

// Creates the key when it is missing and returns false if either the creation or the write fails.
bool setString(const char* key, const char* name, const std::string& value) {
  HKEY hKey = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &hKey,
                     nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // The size counts the terminating NUL, so "abc" is stored as four bytes. The result is kept in
  // rc so that the key is closed on failure too.
  const LSTATUS rc = RegSetValueEx(hKey, name, 0, REG_SZ, reinterpret_cast<const unsigned char*>(value.c_str()),
                                   static_cast<DWORD>(value.size() + 1));
  RegCloseKey(hKey);
  return rc == ERROR_SUCCESS;
}

// Stores the four bytes in the machine's own order: on a little-endian machine 0x12345678 becomes
// 78 56 34 12.
bool setNumber(const char* key, const char* name, DWORD value) {
  HKEY hKey = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &hKey,
                     nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LSTATUS rc = RegSetValueEx(hKey, name, 0, REG_DWORD, reinterpret_cast<const unsigned char*>(&value), 4);
  RegCloseKey(hKey);
  return rc == ERROR_SUCCESS;
}

// A program that leaves a mark when it runs.
bool writeProgram(const QString& path, const QString& mark) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // The shell's empty command with a redirection does nothing but create the mark file. The quotes
  // keep a path with spaces in one piece.
  file.write("#!/bin/sh\n: > '" + QFile::encodeName(mark) + "'\n");
  file.close();
  // Without the execute permission the script could not be started, and the rows that expect a
  // start would fail.
  return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

class FrmAboutTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(registryDir_.isValid());
    // Must be set before any registry call. init() runs only after this slot, so its deletion
    // already works on the temporary folder.
    env_ = std::make_unique<ScopedEnv>("KAVELO_REGISTRY_DIR", QFile::encodeName(registryDir_.path()));
  }

  void cleanupTestCase() { env_.reset(); }

  // Runs before each test and each data row. Both keys used here lie below this one, so a PATH
  // left by one row cannot decide the next. The result is ignored because at first there is
  // nothing to delete.
  void init() { RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft"); }

  void captionVersionAndTexts() {
    FakePrompts messages;
    desk::frmAbout about(nullptr, messages);
    QCOMPARE(about.windowTitle(), QStringLiteral("About KaveloPAYdesk"));
    QCOMPARE(label(about, "lblTitle")->text(), QStringLiteral("KaveloPAYdesk"));
    QCOMPARE(label(about, "lblVersion")->text(), QStringLiteral("Version %1.%2.%3")
                                                     .arg(KP_DESK_VERSION_MAJOR)
                                                     .arg(KP_DESK_VERSION_MINOR)
                                                     .arg(KP_DESK_VERSION_REVISION));
    QCOMPARE(label(about, "lblDescription")->text(), QStringLiteral("Terminall\u00F8sning for kortbasert betaling."));
    QCOMPARE(label(about, "lblDisclaimer")->text(), QStringLiteral("Warning: ..."));
    QCOMPARE(button(about, "cmdOK")->text(), QStringLiteral("OK"));
    QVERIFY(button(about, "cmdOK")->isDefault());
    QCOMPARE(button(about, "cmdSysInfo")->text(), QStringLiteral("&System Info..."));
    QCOMPARE(about.size(), QSize(426, 237));
    const QColor background(236, 124, 24);
    QCOMPARE(about.palette().color(QPalette::Window), background);
    QCOMPARE(label(about, "lblTitle")->palette().color(QPalette::Window), background);
  }

  void okAndEscCloseIt_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("OK") << false;
    QTest::newRow("Esc") << true;
  }

  void okAndEscCloseIt() {
    QFETCH(bool, escape);
    FakePrompts messages;
    desk::frmAbout about(nullptr, messages);
    bool guardClosed = false;
    // exec() blocks until the dialog closes, so the action is queued beforehand and fires once the
    // dialog's event loop runs.
    QTimer::singleShot(0, &about, [&] {
      if (escape) {
        QTest::keyClick(&about, Qt::Key_Escape);
      } else {
        button(about, "cmdOK")->click();
      }
    });
    // Should neither way close the dialog, this ends exec() so that the test fails instead of
    // hanging. With the dialog as context, the timer is dropped when the dialog is destroyed.
    QTimer::singleShot(kStartWaitMs, &about, [&] {
      guardClosed = about.isVisible();
      about.done(QDialog::Rejected);
    });
    about.exec();
    QVERIFY(!guardClosed);
    QVERIFY(about.isHidden());
  }

  void systemInformation_data() {
    QTest::addColumn<QString>("path");      // PATH value; "-": none
    QTest::addColumn<QString>("location");  // MSINFO value; "-": none
    QTest::addColumn<bool>("locationProgram");
    QTest::addColumn<bool>("started");
    // $D is the test's folder.
    QTest::newRow("no keys") << "-" << "-" << false << false;
    QTest::newRow("location without the program") << "-" << "$D/tools" << false << false;
    QTest::newRow("path that cannot be started") << "$D/missing/msinfo" << "-" << false << false;
    QTest::newRow("path to a file that is no program") << "$D/notes.txt" << "-" << false << false;
    // An empty PATH is not the same as "-": the value is written, but as an empty string.
    QTest::newRow("empty path") << "" << "-" << false << false;
    // A PATH that is present decides alone. The location is not tried afterwards, even though its
    // program exists, so the message appears.
    QTest::newRow("path wins over the location") << "$D/missing/msinfo" << "$D/tools" << true << false;
    QTest::newRow("path starts the program") << "$D/msinfo.sh" << "-" << false << true;
    QTest::newRow("location with the program") << "-" << "$D/tools" << true << true;
  }

  void systemInformation() {
    QFETCH(QString, path);
    QFETCH(QString, location);
    QFETCH(bool, locationProgram);
    QFETCH(bool, started);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mark = dir.filePath(QStringLiteral("started"));
    QVERIFY(writeProgram(dir.filePath(QStringLiteral("msinfo.sh")), mark));
    QFile notes(dir.filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
    // Only the folder is made here. The backslash in the program's path is an ordinary character
    // in a Unix file name, so that file lies beside the folder and not in it.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("tools")));
    // The registered folder, a backslash and the program's name.
    if (locationProgram) QVERIFY(writeProgram(dir.filePath(QStringLiteral("tools\\MSINFO32.EXE")), mark));
    // Works on a copy, since replace() changes the string it is called on.
    auto expand = [&](const QString& text) {
      return QFile::encodeName(QString(text).replace(QStringLiteral("$D"), dir.path())).toStdString();
    };
    if (path != QStringLiteral("-")) QVERIFY(setString(kSysInfoKey, "PATH", expand(path)));
    if (location != QStringLiteral("-")) QVERIFY(setString(kLocationKey, "MSINFO", expand(location)));

    FakePrompts messages;
    desk::frmAbout about(nullptr, messages);
    // The click works without showing the dialog, and the handler has returned before the next
    // line, so a message would already be recorded.
    button(about, "cmdSysInfo")->click();
    if (started) {
      QVERIFY(messages.shown.empty());
      // The program runs as a process of its own and may write its mark later, so the file is
      // waited for.
      QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(mark), kStartWaitMs);
    } else {
      QCOMPARE(messages.texts(), QStringList{QStringLiteral("System Information Is Unavailable At This Time")});
    }
  }

  void getKeyValue() {
    QVERIFY(setString(kSysInfoKey, "PATH", "C:\\Programmer\\msinfo32.exe"));
    QVERIFY(setString(kSysInfoKey, "Empty", ""));
    QVERIFY(setNumber(kSysInfoKey, "Number", 0x12345678));
    // Filled beforehand so that the empty results below prove that the value was overwritten and
    // not merely left alone.
    std::string value = "old";
    QVERIFY(desk::frmAbout::GetKeyValue(HKEY_LOCAL_MACHINE, kSysInfoKey, "PATH", value));
    QCOMPARE(value, std::string("C:\\Programmer\\msinfo32.exe"));
    QVERIFY(desk::frmAbout::GetKeyValue(HKEY_LOCAL_MACHINE, kSysInfoKey, "Empty", value));
    QCOMPARE(value, std::string());
    QVERIFY(desk::frmAbout::GetKeyValue(HKEY_LOCAL_MACHINE, kSysInfoKey, "Number", value));
    QCOMPARE(value, std::string("&h12345678"));
    value = "old";
    // A missing value returns false and also empties the output; a missing key does the same.
    QVERIFY(!desk::frmAbout::GetKeyValue(HKEY_LOCAL_MACHINE, kSysInfoKey, "Missing", value));
    QCOMPARE(value, std::string());
    value = "old";
    QVERIFY(!desk::frmAbout::GetKeyValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Nothing", "PATH", value));
    QCOMPARE(value, std::string());
  }

  void regValueText_data() {
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<uint>("size");
    QTest::addColumn<uint>("type");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("text without its NUL is whole") << QByteArray("abc") << 3u << REG_SZ << true << QByteArray("abc");
    QTest::newRow("text loses its NUL") << QByteArray("abc\0", 4) << 4u << REG_SZ << true << QByteArray("abc");
    // Only one NUL is removed: four bytes in, three out, the last of them still a NUL.
    QTest::newRow("only the last NUL goes")
        << QByteArray("ab\0\0", 4) << 4u << REG_SZ << true << QByteArray("ab\0", 3);
    // The returned size counts, not the buffer's length: of seven bytes the first four are taken,
    // and then their NUL goes.
    QTest::newRow("cut at the returned size")
        << QByteArray("abc\0XYZ", 7) << 4u << REG_SZ << true << QByteArray("abc");
    // A size of zero still counts as read and gives an empty text, unlike an unsupported type,
    // which gives no result at all.
    QTest::newRow("nothing returned") << QByteArray("\0\0", 2) << 0u << REG_SZ << true << QByteArray();
    QTest::newRow("number, last byte first") << QByteArray("\x78\x56\x34\x12", 4) << 4u << REG_DWORD << true
                                             << QByteArray("&h12345678");
    // The last byte is zero and is cut like a text's NUL. The other three, from last to first and
    // without padding, give A, 0 and 5.
    QTest::newRow("number, no leading zeros, a high NUL cut")
        << QByteArray("\x05\x00\x0A\x00", 4) << 4u << REG_DWORD << true << QByteArray("&hA05");
    // Here the last byte is not zero and stays: 80, 0, 1 and FF are joined to 8001FF.
    QTest::newRow("number with a high byte") << QByteArray("\xFF\x01\x00\x80", 4) << 4u << REG_DWORD << true
                                             << QByteArray("&h8001FF");
    QTest::newRow("other type leaves the text") << QByteArray("abc") << 3u << 3u << false << QByteArray();
  }

  void regValueText() {
    QFETCH(QByteArray, buffer);
    QFETCH(uint, size);
    QFETCH(uint, type);
    QFETCH(bool, read);
    QFETCH(QByteArray, text);
    // The view gets an explicit length because several buffers contain NULs, at which a plain C
    // string would end.
    const std::optional<std::string> result =
        desk::RegValueText(std::string_view(buffer.constData(), static_cast<std::size_t>(buffer.size())), size, type);
    QCOMPARE(result.has_value(), read);
    if (read) QCOMPARE(QByteArray::fromStdString(*result), text);
  }

 private:
  // Finds a child by object name and gives null when there is none, so renaming a widget in the
  // dialog breaks these tests.
  static QLabel* label(const QWidget& form, const char* name) {
    return form.findChild<QLabel*>(QString::fromLatin1(name));
  }
  static QPushButton* button(const QWidget& form, const char* name) {
    return form.findChild<QPushButton*>(QString::fromLatin1(name));
  }

  // Declared before env_ and therefore destroyed after it, so the folder outlives the setting that
  // names it.
  QTemporaryDir registryDir_;
  std::unique_ptr<ScopedEnv> env_;
};

QTEST_MAIN(FrmAboutTest)
#include "frmabout_test.moc"
