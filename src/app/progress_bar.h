#pragma once

#include <QProgressBar>
#include <QString>

namespace typhalor::app {

// ProgressBar1: a progress bar whose text is shown exactly as given. QProgressBar's own text
// is a format in which "%p", "%v" and "%m" are replaced, so a file named "100%mix.psd" would
// show as "100100ix.psd".
class ProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent = nullptr) : QProgressBar(parent) {}
    void setCaption(const QString& caption) {
        caption_ = caption;
        update();
    }
    QString text() const override { return caption_; }

private:
    QString caption_;
};

}  // namespace typhalor::app
