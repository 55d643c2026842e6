#include "app/qt_dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

namespace typhalor::app {
namespace {

// The program's texts separate their lines with CR LF or CR; Qt breaks lines only at LF.
QString withLineBreaks(const std::string& text) {
    QString out = QString::fromStdString(text);
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

// While the window is busy its hourglass is the whole application's pointer; a box waits for
// the user, so it shows the ordinary one.
class OrdinaryPointer {
public:
    OrdinaryPointer() {
        if (busy_) QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~OrdinaryPointer() {
        if (busy_) QApplication::restoreOverrideCursor();
    }
    OrdinaryPointer(const OrdinaryPointer&) = delete;
    OrdinaryPointer& operator=(const OrdinaryPointer&) = delete;

private:
    const bool busy_ = QApplication::overrideCursor() != nullptr;
};

}  // namespace

MsgResult QtDialogs::messageBox(const std::string& text, MsgButtons buttons, MsgIcon icon,
                                const std::string& title) {
    if (windowClosed_) return buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Ok;
    const OrdinaryPointer pointer;
    QMessageBox box(parent_);
    box.setWindowTitle(title.empty() ? title_ : QString::fromStdString(title));
    box.setText(withLineBreaks(text));
    switch (icon) {
        case MsgIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MsgIcon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
        case MsgIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case MsgIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case MsgIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
    }
    if (buttons == MsgButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? MsgResult::Yes : MsgResult::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MsgResult::Ok;
}

std::optional<std::string> QtDialogs::inputBox(const std::string& prompt, const std::string& title,
                                               const std::string& defaultText) {
    if (windowClosed_) return std::nullopt;
    const OrdinaryPointer pointer;
    bool ok = false;
    const QString text = QInputDialog::getText(
        parent_, title.empty() ? title_ : QString::fromStdString(title), withLineBreaks(prompt),
        QLineEdit::Normal, QString::fromStdString(defaultText), &ok);
    if (!ok) return std::nullopt;
    return text.toStdString();
}

}  // namespace typhalor::app
