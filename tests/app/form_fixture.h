#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/form1.h"
#include "app/list_view.h"
#include "app/qt_font_services.h"
#include "app/qt_settings_store.h"
#include "automation/object.h"
#include "core/runtime_error.h"
#include "scripted_shell.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace typhalor::app {

// Keeps QSettings away from the real user's store: both scopes point into a fresh folder.
struct TempSettings {
    testing::TempDir dir;
    TempSettings() {
        for (auto scope : {QSettings::UserScope, QSettings::SystemScope})
            QSettings::setPath(QSettings::NativeFormat, scope, QString::fromStdString(dir.str()));
    }
};

// Sets environment variables for one test and puts the old values back.
class ScopedEnvironment {
public:
    void set(const char* name, const QByteArray& value) {
        if (!saved_.contains(name))
            saved_.insert(name, qEnvironmentVariableIsSet(name)
                                    ? std::optional<QByteArray>(qgetenv(name))
                                    : std::nullopt);
        qputenv(name, value);
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.cbegin(); it != saved_.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }

private:
    QMap<QByteArray, std::optional<QByteArray>> saved_;
};

// A program folder of its own: the cursor and icon files of the built program, plus what a
// test adds (the built one also holds the skin and the samples).
struct ProgramFolder {
    testing::TempDir dir;
    explicit ProgramFolder(const std::string& name = "program") {
        std::filesystem::create_directories(path());
        for (const char* file : {"HAND-M.CUR", "drag.ico", "typhalor.ico"})
            std::filesystem::copy_file(std::filesystem::path(TYPHALOR_PROGRAM_DIR) / file,
                                       std::filesystem::path(path()) / file);
        name_ = name;
    }
    std::filesystem::path path() const { return dir.path() / name_; }
    QString qpath() const { return QString::fromStdString(path().string()); }
    std::string add(const std::string& relative, const std::string& bytes = "x") const {
        const auto p = path() / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }

private:
    std::string name_ = "program";
};

// A window with scripted dialogs, a temporary settings store and no editor installed, loaded
// and shown offscreen.
struct FormTest : ::testing::Test {
    TempSettings temp;
    QtSettingsStore settings;
    testing::ScriptedDialogs dialogs;
    ScriptedShell shell;
    automation::Registry editors;
    QtFontSystem fontSystem;
    std::vector<std::string> fontLocations{"/usr/share/fonts/truetype/dejavu"};
    std::unique_ptr<Form1> form;
    QString applicationTitle;

    ProgramFolder program;

    void SetUp() override { makeForm(program.qpath()); }
    void TearDown() override {
        form.reset();
        qApp->setStyleSheet(QString());  // a skin applies to the whole application
    }
    Form1Services services(const QString& programFolder = {},
                           const QString& desktop = QStringLiteral("/home/user/Desktop")) {
        Form1Services s;
        s.dialogs = &dialogs;
        s.shell = &shell;
        s.settings = &settings;
        s.editors = &editors;
        s.fontSystem = &fontSystem;
        s.programFolder = programFolder.isEmpty() ? program.qpath() : programFolder;
        s.desktopFolder = desktop;
        s.fontLocations = fontLocations;
        s.applicationTitleChanged = [this](const QString& title) { applicationTitle = title; };
        return s;
    }
    void makeForm(const QString& programFolder,
                  const QString& desktop = QStringLiteral("/home/user/Desktop")) {
        makeForm(services(programFolder, desktop));
    }
    void makeForm(const Form1Services& s) {
        form.reset();
        form = std::make_unique<Form1>(s);
        form->Form_Load();
        form->show();
    }
    template <class W>
    W* find(const char* name) const {
        W* w = form->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    std::string stored(const char* key) { return settings.read(key, "<absent>"); }
};

}  // namespace typhalor::app
