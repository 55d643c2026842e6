/* Typhalor's skin: a Qt style sheet. Calm blue-grey surfaces, one accent colour.
   Relative url() paths are taken from this file's folder. */

QWidget#Form1 {
    background-color: #eef1f5;
}

QGroupBox {
    background-color: #f8f9fb;
    border: 1px solid #c9d1dc;
    border-radius: 6px;
    margin-top: 9px;
    padding-top: 4px;
    color: #2b3a4a;
}
QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 10px;
    padding: 0 4px;
    color: #2f5d8a;
}

QLabel {
    background-color: transparent;
    color: #2b3a4a;
}

QPushButton {
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #e6ebf1);
    border: 1px solid #b4bfcc;
    border-radius: 5px;
    color: #22384f;
    padding: 0 8px;
}
QPushButton:hover {
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #dbe6f3);
    border-color: #5b8ec2;
}
QPushButton:pressed {
    background-color: #d2deec;
}
QPushButton:focus {
    border-color: #3c7bbf;
}
QPushButton#PushButton7 {
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #4c8fd6, stop:1 #2f6fb5);
    border: 1px solid #275f9c;
    color: #ffffff;
}
QPushButton#PushButton7:hover {
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5a9de3, stop:1 #3779c1);
}
QPushButton#PushButton7:pressed {
    background-color: #2a649f;
}

QTreeWidget#ListView1 {
    background-color: #ffffff;
    alternate-background-color: #f5f8fb;
    border: 1px solid #b4bfcc;
    border-radius: 4px;
    color: #1f2d3a;
    selection-background-color: #3c7bbf;
    selection-color: #ffffff;
}
QHeaderView::section {
    background-color: #e3e9f0;
    border: none;
    border-bottom: 1px solid #c9d1dc;
    padding: 2px 6px;
    color: #2f5d8a;
}

QComboBox, QLineEdit {
    background-color: #ffffff;
    border: 1px solid #b4bfcc;
    border-radius: 4px;
    padding: 1px 6px;
    color: #1f2d3a;
    selection-background-color: #3c7bbf;
}
QComboBox:focus, QLineEdit:focus {
    border-color: #3c7bbf;
}
QComboBox::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: top right;
    width: 20px;
    border-left: 1px solid #d5dce5;
}
QComboBox::down-arrow {
    image: url(arrow-down.png);
    width: 10px;
    height: 6px;
}
QComboBox QAbstractItemView {
    background-color: #ffffff;
    border: 1px solid #b4bfcc;
    selection-background-color: #3c7bbf;
    selection-color: #ffffff;
}

QFrame#Picture1 {
    border: 1px solid #8a97a6;
    border-radius: 4px;
}

QProgressBar {
    background-color: #ffffff;
    border: 1px solid #b4bfcc;
    border-radius: 5px;
    color: #22384f;
    text-align: center;
}
QProgressBar::chunk {
    background-color: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #8fc1ee, stop:1 #5a9de3);
    border-radius: 4px;
}

QToolTip {
    background-color: #ffffe8;
    border: 1px solid #b4bfcc;
    color: #1f2d3a;
}

QMessageBox, QColorDialog, QFileDialog, QInputDialog {
    background-color: #f8f9fb;
}
QMessageBox QPushButton, QDialog QPushButton {
    min-width: 76px;
    min-height: 26px;
}
QMessageBox QLabel {
    color: #1f2d3a;
}
