#pragma once

#include <deque>
#include <string>
#include <vector>

#include "core/dialogs.h"

namespace typhalor::testing {

// Dialogs for tests: records every box shown and answers from a queue (Ok / Yes by default
// when the queue is empty, cancel for input boxes).
class ScriptedDialogs : public Dialogs {
public:
    struct Shown {
        std::string text;
        MsgButtons buttons;
        MsgIcon icon;
        std::string title;
    };

    MsgResult messageBox(const std::string& text, MsgButtons buttons, MsgIcon icon,
                         const std::string& title) override;
    std::optional<std::string> inputBox(const std::string& prompt, const std::string& title,
                                        const std::string& defaultText) override;

    std::vector<Shown> shown;
    std::deque<MsgResult> answers;
    std::deque<std::optional<std::string>> inputs;
    std::vector<std::string> prompts;

    // The texts of the error reports shown, in order.
    std::vector<std::string> reports() const;
    // The statement numbers of the error reports shown, in order ("at line N").
    std::vector<int> reportLines() const;
    // Plain messages (not error reports), in order.
    std::vector<std::string> messages() const;
};

}  // namespace typhalor::testing
