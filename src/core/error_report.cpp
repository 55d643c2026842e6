#include "core/error_report.h"

#include "core/product.h"

namespace typhalor {

std::string errorReportText(const std::string& description, const std::string& tag, int line) {
    return description + "\r\n" + "in " + tag + " " + "at line " + std::to_string(line) + "\r\r" +
           "Please email screenshot of this message to " + product::SupportEmail;
}

void Statements::fail(int line, std::exception_ptr failure) {
    ++failures_;
    const RuntimeError e = toRuntimeError(failure);
    if (observer_) observer_(line, e);
    if (!dialogs_) return;
    try {
        dialogs_->messageBox(errorReportText(e.description(), tag_, line), MsgButtons::Ok,
                             MsgIcon::Warning, ErrorReportTitle);
    } catch (...) {
        // A report that cannot be shown must not end the handler.
    }
}

}  // namespace typhalor
