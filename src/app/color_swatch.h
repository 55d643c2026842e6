#pragma once

#include <QColor>
#include <QFrame>
#include <QPainter>

namespace typhalor::app {

// Picture1: the font colour swatch. It paints its colour itself, so that a skin's style sheet
// (which takes over widget backgrounds) cannot hide it.
class ColorSwatch : public QFrame {
    Q_OBJECT
public:
    explicit ColorSwatch(QWidget* parent = nullptr) : QFrame(parent) {}
    void setColor(const QColor& color) {
        color_ = color;
        QPalette pal = palette();
        pal.setColor(QPalette::Window, color);
        setPalette(pal);
        update();
    }
    const QColor& color() const { return color_; }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter(this).fillRect(contentsRect(), color_);
        QFrame::paintEvent(event);
    }

private:
    QColor color_ = Qt::black;
};

}  // namespace typhalor::app
