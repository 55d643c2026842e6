#include "support/fake_view.h"

#include <charconv>

#include "core/runtime_error.h"

namespace typhalor::testing {

int FakeView::entryCount() {
    ++countReads;
    return static_cast<int>(entries.size());
}

std::string FakeView::entryText(int i) {
    if (i < 1 || i > static_cast<int>(entries.size())) throw RuntimeError(err::SubscriptOutOfRange);
    return entries[static_cast<std::size_t>(i - 1)];
}

std::string FakeView::outputFolder() {
    ++folderReads;
    return folder;
}

std::string FakeView::fontName() {
    ++fontReads;
    return font;
}

std::string FakeView::sizeText() {
    ++sizeReads;
    return size;
}

std::int32_t FakeView::swatchColor() {
    ++colourReads;
    return colour;
}

std::optional<double> FakeView::parseLocaleNumber(const std::string& text) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

void FakeView::setProgressValue(double value) {
    values.push_back(value);
    log.push_back("value");
}

void FakeView::setProgressText(const std::string& text) {
    texts.push_back(text);
    log.push_back("text " + text);
}

void FakeView::setMousePointer(int pointer) {
    pointers.push_back(pointer);
    log.push_back("pointer " + std::to_string(pointer));
}

void FakeView::processEvents() {
    log.push_back("events");
    if (onEvents) onEvents(*this);
}

}  // namespace typhalor::testing
