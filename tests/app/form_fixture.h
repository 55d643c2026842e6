#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "app/form1.h"
#include "app/list_view.h"
#include "app/qt_font_services.h"
#include "automation/object.h"
#include "support/scripted_dialogs.h"

namespace typhalor::app {

// A window with scripted dialogs and no editor installed, loaded and shown offscreen.
struct FormTest : ::testing::Test {
    testing::ScriptedDialogs dialogs;
    automation::Registry editors;
    QtFontSystem fontSystem;
    std::vector<std::string> fontLocations{"/usr/share/fonts/truetype/dejavu"};
    std::unique_ptr<Form1> form;

    void SetUp() override { makeForm(QStringLiteral(TYPHALOR_PROGRAM_DIR)); }
    QString applicationTitle;
    Form1Services services(const QString& programFolder = QStringLiteral(TYPHALOR_PROGRAM_DIR),
                           const QString& desktop = QStringLiteral("/home/user/Desktop")) {
        Form1Services s;
        s.dialogs = &dialogs;
        s.editors = &editors;
        s.fontSystem = &fontSystem;
        s.programFolder = programFolder;
        s.desktopFolder = desktop;
        s.fontLocations = fontLocations;
        s.applicationTitleChanged = [this](const QString& title) { applicationTitle = title; };
        return s;
    }
    void makeForm(const QString& programFolder,
                  const QString& desktop = QStringLiteral("/home/user/Desktop")) {
        form = std::make_unique<Form1>(services(programFolder, desktop));
        form->Form_Load();
        form->show();
    }
    template <class W>
    W* find(const char* name) const {
        W* w = form->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
};

}  // namespace typhalor::app
