#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "automation/object.h"
#include "core/runtime_error.h"

// The automation layer over COM: objects created by ProgID and driven late-bound through
// IDispatch, as a script would drive them. Windows only.
struct IDispatch;

namespace typhalor::automation::win {

// Enters a single-threaded apartment on the calling thread the first time it is called
// there, for the rest of the thread's life. A thread that is already in an apartment (the
// window's, initialised by the GUI toolkit) is left as it is.
void enterApartment();

// Whether a ProgID is registered on this computer. Starts nothing.
bool isProgIdRegistered(std::string_view progId);

// Creates objects by ProgID with CoCreateInstance: in process, in a local server or in a
// surrogate, whichever the registration offers. Raises 429 with the reason when it cannot.
class ComObjectFactory : public ObjectFactory {
public:
    enum class Where { Any, OutOfProcess };
    explicit ComObjectFactory(Where where = Where::Any);
    ObjectRef createObject(std::string_view progId) override;

private:
    Where where_;
};

// An automation object over an interface pointer; it takes a reference of its own and
// releases it when the last ObjectRef goes.
ObjectRef wrapDispatch(IDispatch* dispatch);

// The run-time error for a failed COM call: the server's own number and text when it gave
// them (EXCEPINFO), the run-time's numbers for the dispatch errors, else "Automation error"
// with the system's text and the HRESULT in hex.
RuntimeError errorFromHresult(std::int32_t hr, std::string_view serverDescription = {},
                              std::int32_t serverCode = 0);

}  // namespace typhalor::automation::win
