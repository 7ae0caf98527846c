#pragma once
// Test support: the logon record of the test landscape's system QAS.
#include "rfccpp/RfcConnParams.h"
#include "sapsim/TestLandscape.h"

namespace zl::abap::testing {

inline rfccpp::RfcConnParams qasParams()
{
    using platform::sapsim::TestLandscape;
    rfccpp::RfcConnParams p;
    p.name = L"QAS_100";
    p.ashost = L"sapqas";
    p.sysnr = L"00";
    p.user = TestLandscape::kUser;
    p.passwd = TestLandscape::kPassword;
    p.client = TestLandscape::kClient;
    p.lang = L"EN";
    p.unicode = L"true";
    return p;
}

} // namespace zl::abap::testing
