#include "app/run_report.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell_dialogs.h"
#include "core/runtime_error.h"

namespace typhalor::app {

bool runNeedsReport(const batch::BatchResult& result) {
    for (const batch::DocumentReport& d : result.documents)
        if (!d.errors.empty() || !d.warnings.empty()) return true;
    return result.failed > 0;
}

QString runReportText(const batch::BatchResult& result, const QString& outputFolder) {
    int saved = 0;
    int failed = 0;
    int warned = 0;
    for (const batch::DocumentReport& d : result.documents) {
        if (!d.errors.empty())
            ++failed;
        else if (d.saved)
            ++saved;
        if (!d.warnings.empty()) ++warned;
    }
    QStringList lines;
    QString summary = result.stopped ? QStringLiteral("Stopped after %1 of %2 documents: ")
                                           .arg(result.documents.size())
                                           .arg(result.total)
                                     : QStringLiteral("%1 documents: ").arg(result.total);
    summary +=
        QStringLiteral("%1 saved, %2 failed, %3 with warnings.").arg(saved).arg(failed).arg(warned);
    lines << summary << QStringLiteral("Output folder: %1").arg(outputFolder) << QString();
    for (const batch::DocumentReport& d : result.documents) {
        const QString path = QString::fromStdString(d.path);
        QString outcome;
        if (!d.errors.empty())
            outcome = d.saved ? QStringLiteral("Saved with errors") : QStringLiteral("Failed");
        else if (d.saved)
            outcome = d.warnings.empty() ? QStringLiteral("Saved")
                                         : QStringLiteral("Saved with warnings");
        else
            outcome = QStringLiteral("Not saved");
        lines << outcome + QStringLiteral(": ") + path;
        // Errors and warnings often name their document, which the line above already does.
        const std::string own = d.path + ": ";
        const auto item = [&](const std::string& text) {
            return QString::fromStdString(text.rfind(own, 0) == 0 ? text.substr(own.size()) : text);
        };
        for (const std::string& e : d.errors) lines << QStringLiteral("    error: ") + item(e);
        for (const std::string& w : d.warnings) lines << QStringLiteral("    warning: ") + item(w);
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

RunReport::RunReport(QWidget* parent, ShellDialogs& shell, Dialogs& dialogs,
                     const batch::BatchResult& result, const QString& outputFolder)
    : QDialog(parent), shell_(shell), dialogs_(dialogs), outputFolder_(outputFolder) {
    setObjectName(QStringLiteral("RunReport"));
    setWindowTitle(QString::fromLatin1(RunReportTitle));
    setModal(false);
    resize(640, 420);
    auto* layout = new QVBoxLayout(this);
    view_ = new QPlainTextEdit(this);
    view_->setObjectName(QStringLiteral("ReportText"));
    view_->setReadOnly(true);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    view_->setPlainText(runReportText(result, outputFolder));
    layout->addWidget(view_);
    auto* buttons = new QHBoxLayout;
    auto* open = new QPushButton(QString::fromLatin1(OpenOutputFolderCaption), this);
    open->setObjectName(QStringLiteral("OpenOutputFolder"));
    auto* copy = new QPushButton(QString::fromLatin1(CopyReportCaption), this);
    copy->setObjectName(QStringLiteral("CopyReport"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("CloseReport"));
    buttons->addWidget(open);
    buttons->addWidget(copy);
    buttons->addStretch();
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(open, &QPushButton::clicked, this, [this] {
        try {
            shell_.openFolder(outputFolder_.toStdString());
        } catch (const RuntimeError& e) {
            dialogs_.messageBox("The output folder could not be opened: " + e.description(),
                                MsgButtons::Ok, MsgIcon::Warning);
        }
    });
    connect(copy, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(view_->toPlainText()); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

QString RunReport::text() const {
    return view_->toPlainText();
}

}  // namespace typhalor::app
