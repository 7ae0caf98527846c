#include "sapsim/RfcFailure.h"

#include "win/Unicode.h"

namespace zl::platform::sapsim {

RfcFailure::RfcFailure(ReturnCode rc, ErrorGroup group, std::wstring key, std::wstring message)
    : std::runtime_error(wideToUtf8(key) + ": " + wideToUtf8(message)), rc_(rc), group_(group), key_(std::move(key)),
      message_(std::move(message))
{
}

RfcFailure RfcFailure::abapException(std::wstring key, std::wstring message)
{
    if (message.empty())
        message = key;
    return {ReturnCode::AbapException, ErrorGroup::AbapApplicationFailure, std::move(key), std::move(message)};
}

RfcFailure RfcFailure::abapRuntimeError(std::wstring key, std::wstring message)
{
    if (message.empty())
        message = key;
    return {ReturnCode::AbapRuntimeFailure, ErrorGroup::AbapRuntimeFailure, std::move(key), std::move(message)};
}

RfcFailure RfcFailure::abapMessage(std::wstring key, std::wstring message)
{
    return {ReturnCode::AbapMessage, ErrorGroup::AbapRuntimeFailure, std::move(key), std::move(message)};
}

RfcFailure RfcFailure::communication(std::wstring message)
{
    return {ReturnCode::CommunicationFailure, ErrorGroup::CommunicationFailure, L"RFC_ERROR_COMMUNICATION",
            std::move(message)};
}

RfcFailure RfcFailure::logon(std::wstring message)
{
    return {ReturnCode::LogonFailure, ErrorGroup::LogonFailure, L"RFC_ERROR_LOGON_FAILURE", std::move(message)};
}

RfcFailure RfcFailure::invalidParameter(std::wstring message)
{
    return {ReturnCode::InvalidParameter, ErrorGroup::ExternalRuntimeFailure, L"RFC_INVALID_PARAMETER",
            std::move(message)};
}

RfcFailure RfcFailure::conversion(std::wstring message)
{
    return {ReturnCode::ConversionFailure, ErrorGroup::ExternalRuntimeFailure, L"RFC_CONVERSION_FAILURE",
            std::move(message)};
}

RfcFailure RfcFailure::bufferTooSmall(std::wstring message)
{
    return {ReturnCode::BufferTooSmall, ErrorGroup::ExternalRuntimeFailure, L"RFC_BUFFER_TOO_SMALL",
            std::move(message)};
}

RfcFailure RfcFailure::illegalState(ReturnCode rc, std::wstring message)
{
    return {rc, ErrorGroup::ExternalRuntimeFailure, L"RFC_ILLEGAL_STATE", std::move(message)};
}

RfcFailure RfcFailure::ofGroup(ErrorGroup group, std::wstring key, std::wstring message)
{
    // Every failure carries a key and a message, scripted ones too.
    if (key.empty())
        key = group == ErrorGroup::AbapApplicationFailure ? L"ABAP_EXCEPTION"
              : group == ErrorGroup::AbapRuntimeFailure   ? L"SYSTEM_FAILURE"
              : group == ErrorGroup::LogonFailure         ? L"RFC_ERROR_LOGON_FAILURE"
              : group == ErrorGroup::CommunicationFailure ? L"RFC_ERROR_COMMUNICATION"
                                                          : L"RFC_EXTERNAL_FAILURE";
    if (message.empty())
        message = key;
    switch (group) {
    case ErrorGroup::AbapApplicationFailure:
        return abapException(std::move(key), std::move(message));
    case ErrorGroup::AbapRuntimeFailure:
        return abapRuntimeError(std::move(key), std::move(message));
    case ErrorGroup::LogonFailure:
        return {ReturnCode::LogonFailure, group, std::move(key), std::move(message)};
    case ErrorGroup::CommunicationFailure:
        return {ReturnCode::CommunicationFailure, group, std::move(key), std::move(message)};
    default:
        return {ReturnCode::ExternalFailure, group, std::move(key), std::move(message)};
    }
}

} // namespace zl::platform::sapsim
