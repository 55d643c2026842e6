// The yardstick of the start-up benchmark: a bare Qt window of Typhalor's size with one line
// of text (any window shows some, and the first text starts Qt's font database), which says
// "shown" once it has painted itself and then quits.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {
class Window : public QWidget {
protected:
    bool event(QEvent* e) override {
        const bool handled = QWidget::event(e);
        if (e->type() == QEvent::Paint && !said_) {
            said_ = true;
            QTimer::singleShot(0, this, [] {
                std::puts("shown");
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return handled;
    }

private:
    bool said_ = false;
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Window w;
    w.setWindowTitle(QStringLiteral("Bare"));
    w.resize(536, 479);
    QLabel label(QStringLiteral("A bare window"), &w);
    label.move(20, 20);
    w.show();
    return QApplication::exec();
}
