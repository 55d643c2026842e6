#include "app/qt_font_services.h"

#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QString>

namespace typhalor::app {

std::string QtFontSystem::resolveFaceName(const std::string& requested) {
    if (const auto it = resolved_.find(requested); it != resolved_.end()) return it->second;
    QFont font(QString::fromStdString(requested));
    const std::string family = QFontInfo(font).family().toStdString();
    resolved_.emplace(requested, family);
    return family;
}

bool QtFontSystem::addFontFile(const std::string& path) {
    const int id = QFontDatabase::addApplicationFont(QString::fromStdString(path));
    if (id < 0) return false;
    applicationFonts_[path] = id;
    resolved_.clear();
    return true;
}

void QtFontSystem::removeFontFile(const std::string& path) {
    const auto it = applicationFonts_.find(path);
    if (it == applicationFonts_.end()) return;
    QFontDatabase::removeApplicationFont(it->second);
    applicationFonts_.erase(it);
    resolved_.clear();
}

std::int32_t QtFontSystem::systemDefaultLocale() {
    return fonts::lcidFromLocaleName(QLocale::system().name().toStdString());
}

std::vector<std::string> qtFontLocations() {
    std::vector<std::string> out;
    for (const QString& p : QStandardPaths::standardLocations(QStandardPaths::FontsLocation))
        out.push_back(p.toStdString());
    return out;
}

void ComboFontBox::AddItem(const std::string& text) {
    box_->addItem(QString::fromStdString(text));
}

}  // namespace typhalor::app
