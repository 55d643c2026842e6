#pragma once

#include <QString>
#include <QWidget>

#include "core/dialogs.h"

namespace typhalor::app {

// Message and input boxes as Qt dialogs, with the application title unless a box has its own.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    void setApplicationTitle(const QString& title) { title_ = title; }
    // Once the window has been closed nothing more is shown: a message box answers OK (a
    // question No, so that nothing acts on it) and an input box is cancelled.
    void setWindowClosed(bool closed) { windowClosed_ = closed; }
    const QString& applicationTitle() const { return title_; }

    MsgResult messageBox(const std::string& text, MsgButtons buttons, MsgIcon icon,
                         const std::string& title) override;
    std::optional<std::string> inputBox(const std::string& prompt, const std::string& title,
                                        const std::string& defaultText) override;

private:
    QWidget* parent_;
    QString title_ = QStringLiteral("Typhalor");
    bool windowClosed_ = false;
};

}  // namespace typhalor::app
