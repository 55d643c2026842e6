#pragma once

#include <optional>
#include <string>

namespace typhalor {

enum class MsgIcon { None, Critical, Question, Warning, Information };
enum class MsgButtons { Ok, YesNo };
enum class MsgResult { Ok, Yes, No };

// Every message box and input box of the program goes through this, so that tests answer
// them from a script and nothing ever blocks a test. An empty title means the application
// title.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual MsgResult messageBox(const std::string& text, MsgButtons buttons = MsgButtons::Ok,
                                 MsgIcon icon = MsgIcon::None, const std::string& title = {}) = 0;
    // nullopt when the user cancels.
    virtual std::optional<std::string> inputBox(const std::string& prompt, const std::string& title,
                                                const std::string& defaultText) = 0;
};

}  // namespace typhalor
