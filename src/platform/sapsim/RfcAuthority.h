#pragma once
// The checks a system makes before a remote call runs: S_RFC for the
// function module (RFC_TYPE FUNC with the module's name, or FUGR with its
// function group; ACTVT 16), and for the add-on's modules the add-on's own
// object /CORVA/OBJ (/CORVA/CMP CORE, ACTVT 16).
#include "sapsim/Authority.h"
#include "sapsim/RfcFailure.h"

#include <string>
#include <string_view>

namespace zl::platform::sapsim {

// The function group that holds a module ("" when the system does not say).
std::string functionGroupOf(std::wstring_view module);

bool mayCallRemotely(const UserAuthorizations& authorizations, std::wstring_view module);

// What the system answers to an RFC the user may not make: an ABAP runtime
// failure with key RFC_ERROR_SYSTEM_FAILURE and the text
// "User <user> has no RFC authorization for function module <module>".
RfcFailure rfcRefused(const UserRef& user, std::wstring_view module);

// Throws rfcRefused when the user lacks S_RFC for the module.
void checkRemoteCall(const UserAuthorizations& authorizations, const UserRef& user, std::wstring_view module);

// Throws the add-on's exception NO_ZEPHLANE_AUTHORIZATION without /CORVA/OBJ.
void checkAddOnAuthority(const UserAuthorizations& authorizations);

} // namespace zl::platform::sapsim
