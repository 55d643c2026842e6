#pragma once

#include <QDialog>
#include <QString>

#include "batch/batch_run.h"
#include "core/dialogs.h"

class QPlainTextEdit;
class QPushButton;

namespace typhalor::app {

class ShellDialogs;

inline constexpr const char* RunReportTitle = "Report";
inline constexpr const char* OpenOutputFolderCaption = "Open Output Folder";
inline constexpr const char* CopyReportCaption = "Copy";

// The report after a run: a summary line, then each document with its outcome (saved, failed
// with its errors, saved with warnings), one detail a line, ready to paste into a mail.
QString runReportText(const batch::BatchResult& result, const QString& outputFolder);
// Whether a run's end calls for the report: some document failed or has warnings.
bool runNeedsReport(const batch::BatchResult& result);

// The report window: the text, "Open Output Folder" (the file browser at the run's output
// folder) and "Copy" (the whole text to the clipboard). Not modal: the main window stays
// usable beside it.
class RunReport : public QDialog {
    Q_OBJECT
public:
    RunReport(QWidget* parent, ShellDialogs& shell, Dialogs& dialogs,
              const batch::BatchResult& result, const QString& outputFolder);
    QString text() const;

private:
    ShellDialogs& shell_;
    Dialogs& dialogs_;
    QString outputFolder_;
    QPlainTextEdit* view_ = nullptr;
};

}  // namespace typhalor::app
