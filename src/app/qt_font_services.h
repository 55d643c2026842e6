#pragma once

#include <QStringList>
#include <map>
#include <string>
#include <vector>

#include "fonts/font_list.h"
#include "fonts/font_system.h"

class QComboBox;

namespace typhalor::app {

// The font reader's platform services on Qt: the face name the font database really uses
// for a requested name (QFontInfo), application fonts for files that are not installed, the
// locale of the system, and Windows-1252 for 8-bit names. The Windows program uses
// fonts::WinFontSystem instead, which adds files to the system font table and asks that table.
class QtFontSystem : public fonts::FontSystem {
public:
    // Files in `systemFontFolders` are the system's own fonts: adding one makes nothing new
    // available, so it is not added again.
    explicit QtFontSystem(std::vector<std::string> systemFontFolders = {})
        : systemFontFolders_(std::move(systemFontFolders)) {}
    std::string resolveFaceName(const std::string& requested) override;
    bool addFontFile(const std::string& path) override;
    void removeFontFile(const std::string& path) override;
    std::int32_t systemDefaultLocale() override;

private:
    // The font database's families (case-folded name -> spelling), read once, and those of the
    // files added here, counted per file that brings them.
    struct ApplicationFamily {
        std::string spelling;
        int files = 0;
    };
    std::vector<std::string> systemFontFolders_;
    bool familiesRead_ = false;
    std::map<std::string, std::string> systemFamilies_;
    std::map<std::string, ApplicationFamily> applicationFamilies_;
    std::string fallback_;
    std::map<std::string, int> applicationFonts_;  // path -> id of addApplicationFont
};

// Qt's standard font locations (QStandardPaths::FontsLocation), user's first.
std::vector<std::string> qtFontLocations();

// Appends the font list's entries to a combo box, all at once when flushed (or destroyed):
// hundreds of single insertions into a combo box cost more than reading the fonts.
class ComboFontBox : public fonts::FontBox {
public:
    explicit ComboFontBox(QComboBox& box) : box_(&box) {}
    ~ComboFontBox() override { flush(); }
    ComboFontBox(const ComboFontBox&) = delete;
    ComboFontBox& operator=(const ComboFontBox&) = delete;
    void AddItem(const std::string& text) override;
    void flush();

private:
    QComboBox* box_;
    QStringList pending_;
};

}  // namespace typhalor::app
