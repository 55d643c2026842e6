#include "support/scripted_dialogs.h"

#include "core/error_report.h"

namespace typhalor::testing {

MsgResult ScriptedDialogs::messageBox(const std::string& text, MsgButtons buttons, MsgIcon icon,
                                      const std::string& title) {
    shown.push_back({text, buttons, icon, title});
    if (!answers.empty()) {
        const MsgResult r = answers.front();
        answers.pop_front();
        return r;
    }
    return buttons == MsgButtons::YesNo ? MsgResult::Yes : MsgResult::Ok;
}

std::optional<std::string> ScriptedDialogs::inputBox(const std::string& prompt, const std::string&,
                                                     const std::string&) {
    prompts.push_back(prompt);
    if (inputs.empty()) return std::nullopt;
    auto r = inputs.front();
    inputs.pop_front();
    return r;
}

std::vector<std::string> ScriptedDialogs::reports() const {
    std::vector<std::string> out;
    for (const auto& s : shown)
        if (s.title == ErrorReportTitle) out.push_back(s.text);
    return out;
}

std::vector<int> ScriptedDialogs::reportLines() const {
    std::vector<int> out;
    for (const auto& text : reports()) {
        const auto at = text.find("at line ");
        out.push_back(at == std::string::npos ? -1 : std::stoi(text.substr(at + 8)));
    }
    return out;
}

std::vector<std::string> ScriptedDialogs::messages() const {
    std::vector<std::string> out;
    for (const auto& s : shown)
        if (s.title != ErrorReportTitle) out.push_back(s.text);
    return out;
}

}  // namespace typhalor::testing
