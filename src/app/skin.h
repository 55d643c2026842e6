#pragma once

#include <QString>

class QWidget;

namespace typhalor::app {

// The skin component: start-up loads the skin file, sets the options and switches, and applies
// it to the window, in that order. Tests put a recording one in.
class Skin {
public:
    // Options bit: style the program's dialogs and message boxes too, not only the window.
    static constexpr int StyleDialogs = 1;

    virtual ~Skin() = default;
    // Raises RuntimeError when the file cannot be read as a skin.
    virtual void loadSkin(const QString& path, const QString& section) = 0;
    virtual int options() const = 0;
    virtual void setOptions(int options) = 0;
    // Windows opened later (dialogs, message boxes) take the skin as well.
    virtual void setApplyToNewWindows(bool on) = 0;
    // The skin is drawn at all; off, applyWindow changes nothing.
    virtual void setEnabled(bool on) = 0;
    virtual void applyWindow(QWidget* window) = 0;
};

// A skin file is a Qt style sheet (UTF-8). Applied to the application when dialogs or new
// windows are to take it, else to the window alone.
class StyleSheetSkin : public Skin {
public:
    void loadSkin(const QString& path, const QString& section) override;
    int options() const override { return options_; }
    void setOptions(int options) override { options_ = options; }
    void setApplyToNewWindows(bool on) override { newWindows_ = on; }
    void setEnabled(bool on) override { enabled_ = on; }
    void applyWindow(QWidget* window) override;
    const QString& styleSheet() const { return sheet_; }

private:
    QString sheet_;
    int options_ = 0;
    bool newWindows_ = false;
    bool enabled_ = false;
};

}  // namespace typhalor::app
