#include "app/qt_font_services.h"

#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QString>

#include "core/ascii.h"
#include "fs/path_helpers.h"

namespace typhalor::app {
namespace {

// Qt's case folding, which for ASCII text is plain lower case: the font list asks about a few
// names for each of hundreds of files, nearly all of them ASCII.
std::string caseFolded(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return QString::fromStdString(text).toCaseFolded().toStdString();
        c = asciiLower(c);
    }
    return out;
}

}  // namespace

std::string QtFontSystem::resolveFaceName(const std::string& requested) {
    // Qt uses a requested family as it is when its font database holds it (matching case
    // insensitively and answering with the database's spelling), and a fallback face
    // otherwise. Looking the name up in the database's family list gives that answer without
    // a font match per name (about a millisecond each, three names per font file), which over
    // hundreds of fonts would hold up the window at start-up.
    if (!familiesRead_) {
        for (const QString& family : QFontDatabase::families())
            systemFamilies_.emplace(family.toCaseFolded().toStdString(), family.toStdString());
        fallback_ = QFontInfo(QFont()).family().toStdString();
        familiesRead_ = true;
    }
    const std::string key = caseFolded(requested);
    if (const auto it = applicationFamilies_.find(key); it != applicationFamilies_.end())
        return it->second.spelling;
    if (const auto it = systemFamilies_.find(key); it != systemFamilies_.end()) return it->second;
    return fallback_ == requested ? std::string() : fallback_;
}

bool QtFontSystem::addFontFile(const std::string& path) {
    // A file in one of the system's font folders is available to the process already (the
    // font configuration lists those folders); adding it again would only cost a parse of
    // the file and a rebuild of the font database when it is withdrawn.
    for (const auto& folder : systemFontFolders_)
        if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == fs::Separator)
            return true;
    const int id = QFontDatabase::addApplicationFont(QString::fromStdString(path));
    if (id < 0) return false;
    applicationFonts_[path] = id;
    // The families the file brings; kept here so that a removal does not make the whole
    // database be read again.
    for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
        auto& entry = applicationFamilies_[family.toCaseFolded().toStdString()];
        entry.spelling = family.toStdString();
        ++entry.files;
    }
    return true;
}

void QtFontSystem::removeFontFile(const std::string& path) {
    const auto it = applicationFonts_.find(path);
    if (it == applicationFonts_.end()) return;
    for (const QString& family : QFontDatabase::applicationFontFamilies(it->second)) {
        const auto f = applicationFamilies_.find(family.toCaseFolded().toStdString());
        if (f != applicationFamilies_.end() && --f->second.files <= 0)
            applicationFamilies_.erase(f);
    }
    QFontDatabase::removeApplicationFont(it->second);
    applicationFonts_.erase(it);
}

std::int32_t QtFontSystem::systemDefaultLocale() {
#ifdef _WIN32
    // The system's default, not the user's: font names are picked in the language the
    // machine was set up with.
    return fonts::systemDefaultLcid();
#else
    return fonts::lcidFromLocaleName(QLocale::system().name().toStdString());
#endif
}

std::vector<std::string> qtFontLocations() {
    std::vector<std::string> out;
    for (const QString& p : QStandardPaths::standardLocations(QStandardPaths::FontsLocation))
        out.push_back(p.toStdString());
    return out;
}

void ComboFontBox::AddItem(const std::string& text) {
    pending_.append(QString::fromStdString(text));
}

void ComboFontBox::flush() {
    if (pending_.isEmpty()) return;
    box_->addItems(pending_);
    pending_.clear();
}

}  // namespace typhalor::app
