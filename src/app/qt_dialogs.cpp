#include "app/qt_dialogs.h"

#include <QInputDialog>
#include <QMessageBox>

namespace typhalor::app {

MsgResult QtDialogs::messageBox(const std::string& text, MsgButtons buttons, MsgIcon icon,
                                const std::string& title) {
    if (windowClosed_) return buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Ok;
    QMessageBox box(parent_);
    box.setWindowTitle(title.empty() ? title_ : QString::fromStdString(title));
    // The error report separates its lines with CR LF and CR; Qt breaks lines only at LF.
    QString body = QString::fromStdString(text);
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    box.setText(body);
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
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent_, title.empty() ? title_ : QString::fromStdString(title),
                              QString::fromStdString(prompt), QLineEdit::Normal,
                              QString::fromStdString(defaultText), &ok);
    if (!ok) return std::nullopt;
    return text.toStdString();
}

}  // namespace typhalor::app
