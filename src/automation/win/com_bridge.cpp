/*
 * Bridges the Variant-based automation layer to COM. ComObject holds an IDispatch pointer and
 * turns invoke and forEach into IDispatch::Invoke calls, with arguments converted by toVariant
 * into ArgSlots and results brought back by fromVariant. Member names resolve to DISPIDs once per
 * object, cached without regard to ASCII case. Failures become RuntimeErrors through errorOf and
 * errorFromHresult, which prefer the server's own number and text, then the run-time number of a
 * known HRESULT, then "Automation error" with the system's text. isProgIdRegistered and
 * createObject enter the thread's apartment before asking COM anything.
 */
#include "automation/win/com_bridge.h"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
// clang-format on

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "core/ascii.h"
#include "core/utf8.h"
#include "core/win/system_message.h"

namespace typhalor::automation::win {
namespace {

// Entered once per thread and never left: leaving it while the process ends, after main
// returns, can wait forever on the connections to out-of-process servers.
struct Apartment {
    // The result is stored but not checked; a thread already in another kind of apartment gets a
    // failure here and stays where it is.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
};

std::string fromBstr(BSTR s) {
    // A null BSTR reads as an empty string; the length comes from SysStringLen, so embedded NULs
    // survive.
    return s ? wideToUtf8(std::wstring_view(s, SysStringLen(s))) : std::string();
}

BSTR toBstr(const std::string& s) {
    const std::wstring w = utf8ToWide(s);
    // The explicit length keeps embedded NULs; the BSTR belongs to the VARIANT it is stored in and
    // is freed by VariantClear.
    BSTR b = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    if (!b) throw RuntimeError(err::OutOfMemory);
    return b;
}

std::string hex(std::int32_t hr) {
    char buf[16];
    // Casting through DWORD prints a failure code as eight unsigned hex digits, so E_FAIL prints
    // as 0x80004005, not as a negative number.
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(hr)));
    return buf;
}

// Dispatch errors as the run-time numbers them, so reports read as users know them.
int runtimeNumberOf(HRESULT hr) {
    // 0 means no run-time number; errorFromHresult then falls back to the server's text or the
    // system's.
    switch (hr) {
        case DISP_E_MEMBERNOTFOUND:
        case DISP_E_UNKNOWNNAME:
            return err::NoSuchMember;
        case DISP_E_TYPEMISMATCH:
            return err::TypeMismatch;
        case DISP_E_OVERFLOW:
            return err::Overflow;
        case DISP_E_BADPARAMCOUNT:
            return err::WrongNumberOfArguments;
        case DISP_E_PARAMNOTOPTIONAL:
            return err::ArgumentNotOptional;
        case DISP_E_BADINDEX:
            return err::SubscriptOutOfRange;
        case E_OUTOFMEMORY:
            return err::OutOfMemory;
        case E_INVALIDARG:
            return err::InvalidProcedureCall;
        case E_NOTIMPL:
            return err::ActionNotSupported;
        case RPC_E_DISCONNECTED:
        case HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE):
        case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED):
            return err::ServerUnavailable;
        default:
            return 0;
    }
}

class ComObject;

// The VARIANTARG of one argument. A by-reference argument points into `store`, which the
// callee may change; it is read back after the call.
class ArgSlot {
public:
    // VariantInit leaves store_ VT_EMPTY, so the VariantClear in toVariant has nothing to free on
    // first use.
    ArgSlot() { VariantInit(&store_); }
    ~ArgSlot() { VariantClear(&store_); }
    // A copy would free the same BSTR or release the same interface twice.
    ArgSlot(const ArgSlot&) = delete;
    ArgSlot& operator=(const ArgSlot&) = delete;

    VARIANTARG prepare(const Arg& arg);
    Variant result() const;

private:
    VARIANT store_;
};

void toVariant(const Variant& v, VARIANT& out);
Variant fromVariant(const VARIANT& v);

class ComObject : public Object, public std::enable_shared_from_this<ComObject> {
public:
    // The object takes a reference of its own; callers that got the pointer with a reference
    // release theirs.
    explicit ComObject(IDispatch* d) : dispatch_(d) { dispatch_->AddRef(); }
    ~ComObject() override { dispatch_->Release(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    IDispatch* dispatch() const { return dispatch_; }

    // Resolves the name first, so an unknown member raises NoSuchMember before any argument is
    // converted.
    Variant invoke(std::string_view member, Invoke kind, std::span<Arg> args) override {
        const DISPID id = dispidOf(member);
        HRESULT hr = S_OK;
        Variant result;
        if (tryInvoke(id, kind, args, hr, result)) return result;
        // `layers(j)` on an object whose `layers` takes no index: the index goes to the
        // collection's default member, as a script's parentheses would send it.
        if (kind == Invoke::PropertyGet && !args.empty() &&
            (hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_MEMBERNOTFOUND)) {
            // For the fallback, the member is read again with no arguments and must yield an
            // object; if that read fails, its error is raised, not the first one.
            Variant collection;
            std::vector<Arg> none;
            if (!tryInvoke(id, Invoke::PropertyGet, std::span<Arg>(none), hr, collection))
                throw lastError_;
            const ObjectRef object = collection.toObject();
            if (!object) throw RuntimeError(err::ObjectVariableNotSet);
            auto* com = dynamic_cast<ComObject*>(object.get());
            if (!com) throw RuntimeError(err::NoSuchMember);
            // DISPID_VALUE is the default member, so layers(2) becomes layers().Item-like access
            // with the same arguments; its error is raised if it fails too.
            if (com->tryInvoke(DISPID_VALUE, Invoke::PropertyGet, args, hr, result)) return result;
            throw com->lastError_;
        }
        throw lastError_;
    }

    // For Each: the enumerator of DISPID_NEWENUM, read one item at a time.
    void forEach(const std::function<void(const Variant&)>& visit) override {
        // The DISPID_NEWENUM property comes back through the enumerator out-parameter, holding a
        // reference this function owns.
        HRESULT hr = S_OK;
        std::vector<Arg> none;
        Variant unused;
        IEnumVARIANT* items = nullptr;
        if (!tryInvoke(DISPID_NEWENUM, Invoke::PropertyGet, std::span<Arg>(none), hr, unused,
                       &items))
            throw lastError_;
        // Releases the enumerator on every way out, including an exception thrown by visit.
        struct Release {
            IEnumVARIANT* e;
            ~Release() { e->Release(); }
        } release{items};
        for (;;) {
            VARIANT item;
            VariantInit(&item);
            ULONG fetched = 0;
            hr = items->Next(1, &item, &fetched);
            // S_FALSE ends the sequence; S_OK with nothing fetched is also taken as the end.
            if (hr == S_FALSE || (hr == S_OK && fetched == 0)) return;
            if (FAILED(hr)) throw errorFromHresult(hr);
            Variant value;
            try {
                // The item is cleared on both paths, so visit receives an owned Variant and no COM
                // memory is held across the callback.
                value = fromVariant(item);
            } catch (...) {
                VariantClear(&item);
                throw;
            }
            VariantClear(&item);
            visit(value);
        }
    }

private:
    DISPID dispidOf(std::string_view member) {
        // The cache key is lower-cased, so "Name" and "NAME" share one entry, while GetIDsOfNames
        // gets the spelling as given. Only successful lookups are cached; an unknown name asks the
        // server again each time.
        std::string key = asciiLower(member);
        const auto it = ids_.find(key);
        if (it != ids_.end()) return it->second;
        std::wstring name = utf8ToWide(member);
        LPOLESTR names[] = {name.data()};
        DISPID id = DISPID_UNKNOWN;
        const HRESULT hr = dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(hr)) {
            if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND)
                throw RuntimeError(err::NoSuchMember);
            throw errorFromHresult(hr);
        }
        ids_.emplace(std::move(key), id);
        return id;
    }

    // One IDispatch::Invoke. On failure keeps the error in lastError_ and the HRESULT in hr.
    // With `enumerator` the result is an enumerator (an IUnknown, no IDispatch), handed back
    // there instead of in `out`.
    bool tryInvoke(DISPID id, Invoke kind, std::span<Arg> args, HRESULT& hr, Variant& out,
                   IEnumVARIANT** enumerator = nullptr) {
        // A put needs at least the new value.
        if (kind == Invoke::PropertyPut && args.empty())
            throw RuntimeError(err::WrongNumberOfArguments);
        const std::size_t n = args.size();
        // Each slot lives behind a unique_ptr so its store_ keeps its address while the vector
        // grows; by-reference VARIANTARGs point into it.
        std::vector<std::unique_ptr<ArgSlot>> slots;
        std::vector<VARIANTARG> vargs(n);
        // IDispatch takes arguments last first; the new value of a put comes first of all.
        for (std::size_t i = 0; i < n; ++i) {
            slots.push_back(std::make_unique<ArgSlot>());
            // args[0] lands at vargs[n - 1]; for a put with (index, value), vargs is {value,
            // index}, the value first, as the named DISPID_PROPERTYPUT argument requires.
            vargs[n - 1 - i] = slots.back()->prepare(args[i]);
        }
        // named must outlive the Invoke calls, since params points at it.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{vargs.data(), nullptr, static_cast<UINT>(n), 0};
        WORD flags = DISPATCH_METHOD;
        // A get may also be answered by a method, since script syntax does not tell a property
        // from a method taking the same arguments.
        if (kind == Invoke::PropertyGet) flags = DISPATCH_PROPERTYGET | DISPATCH_METHOD;
        if (kind == Invoke::PropertyPut) {
            params.rgdispidNamedArgs = &named;
            params.cNamedArgs = 1;
            // An object is assigned by reference; a server that knows only plain
            // assignment is asked again with that.
            flags = args.back().value.type() == VarType::Object ? DISPATCH_PROPERTYPUTREF
                                                                : DISPATCH_PROPERTYPUT;
        }
        VARIANT result;
        VariantInit(&result);
        EXCEPINFO info{};
        UINT argError = 0;
        hr = dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                               kind == Invoke::PropertyPut ? nullptr : &result, &info, &argError);
        if (hr == DISP_E_MEMBERNOTFOUND && flags == DISPATCH_PROPERTYPUTREF) {
            info = EXCEPINFO{};
            hr = dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params,
                                   nullptr, &info, &argError);
        }
        // On failure, out and the by-reference arguments are left unchanged.
        if (FAILED(hr)) {
            lastError_ = errorOf(hr, info);
            VariantClear(&result);
            return false;
        }
        // slots[i] was pushed for args[i], so each by-reference argument reads back its own slot.
        for (std::size_t i = 0; i < n; ++i)
            if (args[i].byRef) args[i].value = slots[i]->result();
        if (enumerator) {
            *enumerator = nullptr;
            // QueryInterface adds a reference that the caller owns; the result's own reference is
            // freed by the VariantClear that follows.
            const bool isInterface =
                (result.vt == VT_UNKNOWN || result.vt == VT_DISPATCH) && result.punkVal;
            if (isInterface)
                result.punkVal->QueryInterface(IID_IEnumVARIANT,
                                               reinterpret_cast<void**>(enumerator));
            VariantClear(&result);
            if (!*enumerator) throw RuntimeError(err::NoSuchMember);
            return true;
        }
        try {
            // fromVariant may throw, so result is cleared on both paths.
            out = fromVariant(result);
        } catch (...) {
            VariantClear(&result);
            throw;
        }
        VariantClear(&result);
        return true;
    }

    static RuntimeError errorOf(HRESULT hr, EXCEPINFO& info) {
        // Only DISP_E_EXCEPTION fills EXCEPINFO; other failures map from the HRESULT alone.
        if (hr != DISP_E_EXCEPTION) return errorFromHresult(hr);
        // A server may defer filling the fields until this callback asks; the three BSTRs are then
        // the caller's to free.
        if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
        const std::string description = fromBstr(info.bstrDescription);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrHelpFile);
        // scode wins; with only wCode set, S_OK is passed and wCode becomes the number, so wCode 5
        // with text "x" gives RuntimeError(5, "x"); with neither set, E_FAIL.
        const HRESULT code = info.scode ? info.scode : (info.wCode ? S_OK : E_FAIL);
        return errorFromHresult(code, description, info.wCode);
    }

    IDispatch* dispatch_;
    std::map<std::string, DISPID> ids_;
    // Overwritten by each failed tryInvoke and read only just after it.
    RuntimeError lastError_{err::AutomationError};
};

VARIANTARG ArgSlot::prepare(const Arg& arg) {
    toVariant(arg.value, store_);
    // By value, the callee gets a bitwise copy; the slot keeps ownership and its destructor frees
    // whatever store_ holds.
    if (!arg.byRef) {
        // The slot keeps ownership; the callee only reads.
        VARIANTARG v = store_;
        return v;
    }
    VARIANTARG ref;
    // By reference, the callee gets a pointer into store_ typed VT_BYREF plus the held kind, so it
    // can write a new value of the same kind.
    VariantInit(&ref);
    switch (store_.vt) {
        case VT_BOOL:
            ref.pboolVal = &store_.boolVal;
            break;
        case VT_I2:
            ref.piVal = &store_.iVal;
            break;
        case VT_I4:
            ref.plVal = &store_.lVal;
            break;
        case VT_UI1:
            ref.pbVal = &store_.bVal;
            break;
        case VT_R8:
            ref.pdblVal = &store_.dblVal;
            break;
        case VT_BSTR:
            ref.pbstrVal = &store_.bstrVal;
            break;
        case VT_DISPATCH:
            ref.ppdispVal = &store_.pdispVal;
            break;
        // toVariant leaves only VT_EMPTY for this branch; the whole VARIANT is passed by
        // reference, so the callee may store any kind in it.
        default:
            ref.vt = VT_BYREF | VT_VARIANT;
            ref.pvarVal = &store_;
            return ref;
    }
    ref.vt = static_cast<VARTYPE>(VT_BYREF | store_.vt);
    return ref;
}

Variant ArgSlot::result() const {
    // After the call a by-reference slot may hold a different kind, which fromVariant converts
    // like any result.
    return fromVariant(store_);
}

void toVariant(const Variant& v, VARIANT& out) {
    // Frees what the VARIANT held before, so a reused slot does not leak.
    VariantClear(&out);
    switch (v.type()) {
        case VarType::Empty:
            out.vt = VT_EMPTY;
            return;
        case VarType::Bool:
            out.vt = VT_BOOL;
            out.boolVal = v.toBool() ? VARIANT_TRUE : VARIANT_FALSE;
            return;
        case VarType::I2:
            out.vt = VT_I2;
            out.iVal = v.toI2();
            return;
        case VarType::I4:
            out.vt = VT_I4;
            out.lVal = v.toI4();
            return;
        case VarType::UI1:
            out.vt = VT_UI1;
            out.bVal = v.toUI1();
            return;
        case VarType::Double:
            out.vt = VT_R8;
            out.dblVal = v.toDouble();
            return;
        case VarType::String:
            // The BSTR is allocated before vt is set, so an allocation failure leaves out VT_EMPTY
            // after the clear.
            out.bstrVal = toBstr(v.toString());
            out.vt = VT_BSTR;
            return;
        case VarType::Object: {
            // A null ObjectRef goes across as VT_DISPATCH with a null pointer.
            const ObjectRef object = v.toObject();
            IDispatch* d = nullptr;
            if (object) {
                // Only objects of a COM server can be handed to a COM server.
                auto* com = dynamic_cast<ComObject*>(object.get());
                if (!com) throw RuntimeError(err::TypeMismatch);
                d = com->dispatch();
                // The VARIANT owns this reference; VariantClear releases it.
                d->AddRef();
            }
            out.vt = VT_DISPATCH;
            out.pdispVal = d;
            return;
        }
    }
}

Variant fromVariant(const VARIANT& in) {
    VARIANT v;
    VariantInit(&v);
    // By-reference results and the less common kinds become one of ours.
    if (FAILED(VariantCopyInd(&v, const_cast<VARIANT*>(&in))))
        throw RuntimeError(err::TypeMismatch);
    struct Clear {
        VARIANT* v;
        ~Clear() { VariantClear(v); }
    } clear{&v};
    switch (v.vt) {
        case VT_EMPTY:
        // VT_NULL collapses to Empty, since Variant has no separate null.
        case VT_NULL:
            return {};
        case VT_BOOL:
            return Variant(v.boolVal != VARIANT_FALSE);
        case VT_I2:
            return Variant(static_cast<std::int16_t>(v.iVal));
        case VT_I4:
            return Variant(static_cast<std::int32_t>(v.lVal));
        case VT_UI1:
            return Variant(static_cast<std::uint8_t>(v.bVal));
        case VT_R8:
            return Variant(v.dblVal);
        case VT_BSTR:
            return Variant(fromBstr(v.bstrVal));
        case VT_DISPATCH:
            // wrapDispatch takes its own reference; the copy's reference goes with the Clear
            // guard.
            return Variant(v.pdispVal ? wrapDispatch(v.pdispVal) : ObjectRef());
        case VT_UNKNOWN: {
            if (!v.punkVal) return Variant(ObjectRef());
            IDispatch* d = nullptr;
            // QueryInterface adds a reference, released once wrapDispatch has taken its own.
            if (FAILED(v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))))
                throw RuntimeError(err::TypeMismatch);
            ObjectRef object = wrapDispatch(d);
            d->Release();
            return Variant(std::move(object));
        }
        case VT_I1:
        case VT_UI2:
        case VT_INT:
        case VT_ERROR:
            // These integer-like kinds are converted in place to VT_I4; VariantChangeType accepts
            // the same VARIANT as source and destination.
            if (SUCCEEDED(VariantChangeType(&v, &v, 0, VT_I4)))
                return Variant(static_cast<std::int32_t>(v.lVal));
            break;
        default:
            // Every other kind, such as VT_R4 or VT_CY, is tried as a double; a kind that cannot
            // convert raises TypeMismatch.
            if (SUCCEEDED(VariantChangeType(&v, &v, 0, VT_R8))) return Variant(v.dblVal);
            break;
    }
    throw RuntimeError(err::TypeMismatch);
}

}  // namespace

void enterApartment() {
    // A thread_local is constructed on the first call in each thread, so CoInitializeEx runs once
    // per thread.
    thread_local Apartment apartment;
    (void)apartment;
}

bool isProgIdRegistered(std::string_view progId) {
    enterApartment();
    CLSID clsid;
    const std::wstring name = utf8ToWide(progId);
    // An empty ProgID answers false without asking COM.
    return !progId.empty() && SUCCEEDED(CLSIDFromProgID(name.c_str(), &clsid));
}

ComObjectFactory::ComObjectFactory(Where where) : where_(where) {}

ObjectRef ComObjectFactory::createObject(std::string_view progId) {
    enterApartment();
    CLSID clsid;
    const std::wstring name = utf8ToWide(progId);
    // An empty ProgID is treated as an invalid class string, so it gets the same "not registered"
    // message.
    HRESULT hr = progId.empty() ? CO_E_CLASSSTRING : CLSIDFromProgID(name.c_str(), &clsid);
    if (FAILED(hr))
        throw RuntimeError(err::CannotCreateObject, standardDescription(err::CannotCreateObject) +
                                                        " (\"" + std::string(progId) +
                                                        "\" is not registered on this computer)");
    IDispatch* dispatch = nullptr;
    // OutOfProcess allows only a local server; Any lets COM choose in-process, local or remote.
    const DWORD context = where_ == Where::OutOfProcess ? CLSCTX_LOCAL_SERVER : CLSCTX_SERVER;
    hr = CoCreateInstance(clsid, nullptr, context, IID_IDispatch,
                          reinterpret_cast<void**>(&dispatch));
    if (FAILED(hr) || !dispatch) {
        const std::string why = systemMessage(static_cast<std::uint32_t>(hr));
        throw RuntimeError(err::CannotCreateObject, standardDescription(err::CannotCreateObject) +
                                                        " (" + std::string(progId) + ": " +
                                                        (why.empty() ? "" : why + ", ") + hex(hr) +
                                                        ")");
    }
    ObjectRef object = wrapDispatch(dispatch);
    // wrapDispatch took its own reference, so the one from CoCreateInstance is released and the
    // ComObject holds the only one.
    dispatch->Release();
    return object;
}

ObjectRef wrapDispatch(IDispatch* dispatch) {
    if (!dispatch) return {};
    return std::make_shared<ComObject>(dispatch);
}

RuntimeError errorFromHresult(std::int32_t hr, std::string_view serverDescription,
                              std::int32_t serverCode) {
    const std::string given(serverDescription);
    // A server's own number wins over any HRESULT, with the standard text when the server gave
    // none.
    if (serverCode != 0)
        return RuntimeError(serverCode, given.empty() ? standardDescription(serverCode) : given);
    // Errors raised by a control or a script's own Err.Raise carry the run-time's number.
    if (HRESULT_FACILITY(hr) == FACILITY_CONTROL) {
        // A control-facility HRESULT carries the run-time number in its low 16 bits: 0x800A000D
        // gives 13.
        const int number = hr & 0xFFFF;
        return RuntimeError(number, given.empty() ? standardDescription(number) : given);
    }
    if (const int number = runtimeNumberOf(hr))
        return RuntimeError(number, given.empty() ? standardDescription(number) : given);
    // An unmapped HRESULT with server text keeps the raw HRESULT as its number.
    if (!given.empty()) return RuntimeError(hr, given);
    const std::string text = systemMessage(static_cast<std::uint32_t>(hr));
    // Otherwise reads like "Automation error: system text (0x80004005)", with the system text left
    // out when there is none.
    return RuntimeError(hr, standardDescription(err::AutomationError) + ": " +
                                (text.empty() ? "" : text + " ") + "(" + hex(hr) + ")");
}

}  // namespace typhalor::automation::win
