#pragma once

#include <map>
#include <string>
#include <vector>

#include "fonts/font_list.h"
#include "fonts/font_system.h"

class QComboBox;

namespace typhalor::app {

// The font reader's platform services on Qt: the face name the font database really uses
// for a requested name (QFontInfo), application fonts for files that are not installed, the
// locale of the system, and Windows-1252 for 8-bit names.
class QtFontSystem : public fonts::FontSystem {
public:
    std::string resolveFaceName(const std::string& requested) override;
    bool addFontFile(const std::string& path) override;
    void removeFontFile(const std::string& path) override;
    std::int32_t systemDefaultLocale() override;

private:
    // Resolving a name costs a font match; the answers are kept until the set of fonts
    // changes.
    std::map<std::string, std::string> resolved_;
    std::map<std::string, int> applicationFonts_;  // path -> id of addApplicationFont
};

// Qt's standard font locations (QStandardPaths::FontsLocation), user's first.
std::vector<std::string> qtFontLocations();

// Appends the font list's entries to a combo box.
class ComboFontBox : public fonts::FontBox {
public:
    explicit ComboFontBox(QComboBox& box) : box_(&box) {}
    void AddItem(const std::string& text) override;

private:
    QComboBox* box_;
};

}  // namespace typhalor::app
