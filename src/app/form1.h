#pragma once

#include <QCursor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <set>

#include "app/event_pump.h"
#include "automation/editor_choice.h"
#include "automation/object.h"
#include "batch/batch_view.h"
#include "core/dialogs.h"
#include "core/settings_store.h"
#include "fonts/font_catalogue.h"
#include "fonts/font_list.h"
#include "fonts/font_system.h"
#include "fs/file_system_object.h"
#include "joblist/filling.h"
#include "joblist/job_list.h"
#include "preview/preview.h"

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace typhalor::app {

class ColorSwatch;
class ListView;
class PreviewWindow;
class ProgressBar;
class RunReport;
class ShellDialogs;
class Skin;
struct SettingKey;

// What the window uses from outside; tests put their own in.
struct Form1Services {
    Dialogs* dialogs = nullptr;
    ShellDialogs* shell = nullptr;  // colour dialog, folder picker, file browser
    SettingsStore* settings = nullptr;
    automation::ObjectFactory* editors = nullptr;
    // Which editor the program chose at start (Photoshop or the built-in one); without it the
    // presence check asks the factory alone.
    std::optional<automation::EditorChoice> editorChoice;
    fonts::FontSystem* fontSystem = nullptr;
    Skin* skin = nullptr;   // the window's own style-sheet skin when none
    QString programFolder;  // where the executable and its companion files are
    QString desktopFolder;  // the output folder offered when nothing was chosen yet
    std::vector<std::string> fontLocations;  // the Fonts folders to list; the platform's when empty
    // The font list's files as read while the program started; none: read at start-up.
    fonts::FontListReadAhead* fontListReadAhead = nullptr;
    // Told the application title derived at start-up (the message boxes show it).
    std::function<void(const QString&)> applicationTitleChanged;
    // Told when the window is being closed, so that no dialog shows after it.
    std::function<void()> windowClosed;
    // Draws changed text layers for the preview window; without one the preview shows the
    // document as it is and says the change cannot be drawn.
    preview::TextRedrawer* textRedrawer = nullptr;
    // The file-system questions of the folder scans and drops; the real ones when empty.
    joblist::FileQueries* files = nullptr;
    std::function<std::unique_ptr<fs::FileSystemObject>()> createFileSystemObject;
};

inline constexpr const char* FormLoadTag = "Kelvane2021/08/31.Form1.Form_Load";
inline constexpr const char* BrowseOutputTag = "Kelvane2021/08/31.Form1.PushButton2_Click";
inline constexpr const char* LoadSamplesTag = "Kelvane2021/08/31.Form1.PushButton9_Click";
inline constexpr const char* ChangeColorTag = "Kelvane2021/08/31.Form1.PushButton10_Click";
inline constexpr const char* HelpTag = "Kelvane2021/08/31.Form1.PushButton16_Click";
inline constexpr const char* ListTooltip =
    "Drag and drop files here. Double-click item to remove it. Move | line to right and out of "
    "window to reveal full names.";
inline constexpr const char* SelectFolderTitle = "Please select folder:";
inline constexpr const char* SkinFile = "x/o.cjs";
inline constexpr const char* StartCaption = "Start Changing Font";
inline constexpr const char* StopCaption = "Stop";

// Twips (1/1440 inch) to pixels at the 96 dpi the layout was drawn for; Qt scales for the
// screen itself.
constexpr int twips(int value) {
    return (value + 7) / 15;
}

// Form1: the one working window.
class Form1 : public QWidget, public batch::BatchView, public joblist::WindowPointer {
    Q_OBJECT
public:
    explicit Form1(Form1Services services, QWidget* parent = nullptr);
    ~Form1() override;

    // The start-up sequence; runs before the window is first shown.
    void Form_Load();

    // The application title derived from the product name.
    static QString applicationTitle(const QString& productName);
    static QString helpText();

    // joblist::WindowPointer: 0 default, 1 arrow, 11 hourglass (busy), 99 the hand image.
    int mousePointer() const override { return mousePointer_; }
    void setMousePointer(int pointerValue) override;
    bool hasHandCursor() const { return handCursor_.has_value(); }

    joblist::JobList& jobList() { return *jobs_; }
    ListView* listView() const { return listView1_; }
    double progressValue() const { return progressValue_; }
    std::int32_t backColor() const { return backColor_; }
    void setBackColor(std::int32_t colour);
    // The PostScript names of the listed fonts, which the editor is sent.
    const fonts::PostScriptNames& editorFontNames() const { return editorFontNames_; }

    // batch::BatchView
    int entryCount() override;
    std::string entryText(int i) override;
    std::string outputFolder() override;
    std::string fontName() override;
    std::string sizeText() override;
    std::int32_t swatchColor() override { return backColor_; }
    std::optional<double> parseLocaleNumber(const std::string& text) override;
    void setProgressValue(double value) override;
    void setProgressText(const std::string& text) override;
    void processEvents() override;
    bool closed() override { return closed_; }
    bool stopRequested() override { return stopRequested_; }
    bool readyToStart() override;
    bool editorWarnings() override;

    // True while a run of "Start Changing Font" works (its button then reads "Stop").
    bool running() const { return running_; }
    // The report window of the last run that had failures or warnings; null when none.
    RunReport* runReport() const;
    // Whether a name typed or picked in the font box is a font this machine has.
    bool fontInstalled(const std::string& name) const;

    // Handlers of the buttons, boxes and the list's drop.
    void PushButton1_Click();
    void PushButton2_Click();
    void PushButton5_Click();
    void PushButton6_Click();
    void PushButton7_Click();
    void PushButton9_Click();
    void PushButton10_Click();
    void PushButton16_Click();
    void Combo1_Change();
    void Combo2_Change();
    void Text2_Change();
    void ListView1_OLEDragDrop(const std::vector<std::string>& paths);
    // Opens the preview window on entry `position` (1-based) with the font, size and colour
    // chosen now.
    void previewEntry(int position);
    PreviewWindow* previewWindow() const { return previewWindow_; }

    // The first-run recording of the samples folder's files.
    void recordSamples();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    // How each control follows a window larger than its first size: the job list takes the
    // extra room, the controls below it keep their places against the bottom edge, and
    // full-width ones stretch (the two columns of buttons share the extra width).
    enum Follow : unsigned {
        Stays = 0,
        Wider = 1,      // takes the extra width
        HalfWider = 2,  // takes half of it
        Right = 4,      // moves right by the extra width
        HalfRight = 8,  // moves right by half of it
        Taller = 16,    // takes the extra height
        Down = 32,      // moves down by the extra height
    };
    void follow(QWidget* w, unsigned how);
    void restoreSize();
    void saveSize();
    void setUpAppearance();
    void hover(int pointerValue);
    std::string setting(const SettingKey& key);
    void store(const SettingKey& key, const std::string& value);
    std::string scrambleKey();
    fs::ScanEnvironment scanEnvironment();
    joblist::FileQueries& files();

    Form1Services services_;
    bool closed_ = false;
    EventPump pump_;
    // Set while a folder scan yields: its yields come by the tens of thousands and let the
    // events run at most once in the pump's interval; the batch run's, one per document,
    // always let them run.
    bool scanYield_ = false;
    int mousePointer_ = 0;
    bool busyPointer_ = false;  // the hourglass is the application's override pointer
    std::optional<QCursor> handCursor_;
    double progressValue_ = 0;
    std::int32_t backColor_ = 0;
    fonts::PostScriptNames editorFontNames_;
    // The listed fonts' names, so that a name in any case or as family and style is found.
    fonts::FontCatalogue catalogue_{{}};
    bool running_ = false;
    bool stopRequested_ = false;
    QPointer<RunReport> runReport_;
    std::unique_ptr<Skin> ownSkin_;
    std::set<std::string> changeFailuresReported_;
    joblist::FileQueries realFiles_;

    ListView* listView1_ = nullptr;
    QPushButton* pushButton16_ = nullptr;
    ProgressBar* progressBar1_ = nullptr;
    QPushButton* pushButton1_ = nullptr;
    QPushButton* pushButton6_ = nullptr;
    QPushButton* pushButton5_ = nullptr;
    QPushButton* pushButton9_ = nullptr;
    QPushButton* pushButton7_ = nullptr;
    QGroupBox* frame1_ = nullptr;
    QComboBox* combo1_ = nullptr;
    QComboBox* combo2_ = nullptr;
    ColorSwatch* picture1_ = nullptr;
    QPushButton* pushButton10_ = nullptr;
    QLabel* label1_ = nullptr;
    QLabel* label2_ = nullptr;
    QLabel* label3_ = nullptr;
    QGroupBox* frame2_ = nullptr;
    QLineEdit* text2_ = nullptr;
    QPushButton* pushButton2_ = nullptr;
    std::unique_ptr<joblist::JobList> jobs_;
    PreviewWindow* previewWindow_ = nullptr;
    struct Following {
        QWidget* widget;
        QRect first;
        unsigned how;
    };
    std::vector<Following> following_;
    QSize firstSize_;
};

// A colour value as text: decimal, no separators; and back, raising Type mismatch (13) for
// text that is no integer and Overflow (6) beyond 32 bits.
std::string colorText(std::int32_t colour);
std::int32_t colorFromText(const std::string& text);

}  // namespace typhalor::app
