#include "app/QtHelpViewer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>

#include "app/Prompts.h"

namespace desk {

QtHelpViewer::QtHelpViewer(Prompts& prompts, QString helpFile) : prompts_(prompts), helpFile_(std::move(helpFile)) {}

// The window has no parent to delete it, so the viewer does; the guarded pointer is null if it is
// already gone.
QtHelpViewer::~QtHelpViewer() { delete browser_; }

QString QtHelpViewer::besideProgram() {
  return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QString::fromLatin1(kHelpFileName);
}

QWidget* QtHelpViewer::window() const { return browser_; }

void QtHelpViewer::showContents() { show(QString()); }

void QtHelpViewer::showTopic(int topic) { show(QStringLiteral("topic%1").arg(topic)); }

void QtHelpViewer::show(const QString& fragment) {
  if (!QFileInfo(helpFile_).isFile()) {
    prompts_.message(QStringLiteral("Finner ikke hjelpefilen ") + helpFile_);
    return;
  }
  if (browser_ == nullptr) {
    browser_ = new QTextBrowser;
    browser_->setObjectName(QStringLiteral("helpWindow"));
    browser_->setWindowTitle(QStringLiteral("KaveloPAYdesk - Hjelp"));
    browser_->resize(640, 520);
    // Closing the main window ends the program, help and all.
    browser_->setAttribute(Qt::WA_QuitOnClose, false);
  }
  QUrl url = QUrl::fromLocalFile(QFileInfo(helpFile_).absoluteFilePath());
  browser_->setSource(url);
  if (!fragment.isEmpty()) browser_->scrollToAnchor(fragment);
  browser_->show();
  browser_->raise();
  browser_->activateWindow();
}

}  // namespace desk
