#pragma once
// The one error type of the simulated system: what a failed step reports to
// the SDK layer (return code, error group, key and message).
#include "sapsim/RfcTypes.h"

#include <stdexcept>
#include <string>

namespace zl::platform::sapsim {

class RfcFailure : public std::runtime_error {
public:
    RfcFailure(ReturnCode rc, ErrorGroup group, std::wstring key, std::wstring message);

    ReturnCode rc() const noexcept { return rc_; }
    ErrorGroup group() const noexcept { return group_; }
    const std::wstring& key() const noexcept { return key_; }
    const std::wstring& message() const noexcept { return message_; }

    // An ABAP exception raised by a function module (group 1).
    static RfcFailure abapException(std::wstring key, std::wstring message = {});
    // An ABAP runtime error such as TIME_OUT (group 2).
    static RfcFailure abapRuntimeError(std::wstring key, std::wstring message = {});
    // An ABAP message of type E or A (group 2).
    static RfcFailure abapMessage(std::wstring key, std::wstring message);
    static RfcFailure communication(std::wstring message);
    static RfcFailure logon(std::wstring message);
    static RfcFailure invalidParameter(std::wstring message);
    static RfcFailure conversion(std::wstring message);
    static RfcFailure bufferTooSmall(std::wstring message);
    static RfcFailure illegalState(ReturnCode rc, std::wstring message);
    // A scripted or configured failure: the return code follows from the group.
    static RfcFailure ofGroup(ErrorGroup group, std::wstring key, std::wstring message);

private:
    ReturnCode rc_;
    ErrorGroup group_;
    std::wstring key_;
    std::wstring message_;
};

} // namespace zl::platform::sapsim
