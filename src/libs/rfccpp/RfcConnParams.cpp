/*
 * Maps a configured destination field by field to the logon record; nothing is checked here, and a
 * missing router becomes an empty text, which RfcLogonParameters leaves out of the logon list.
 */
#include "rfccpp/RfcConnParams.h"

#include "util/TextConversion.h"

namespace zl::abap::rfccpp {

RfcConnParams toRfcConnParams(const config::DecryptedRfc& rfc)
{
    using util::toBstr;
    RfcConnParams p;
    p.name = toBstr(rfc.name);
    p.router = toBstr(rfc.router.value_or(""));
    p.ashost = toBstr(rfc.hostname);
    p.sysnr = toBstr(rfc.sysnr);
    p.user = toBstr(rfc.username);
    p.passwd = toBstr(rfc.password);
    p.client = toBstr(rfc.client);
    p.lang = toBstr(rfc.language);
    p.unicode = L"true";
    p.maxRetries = rfc.maxretries;
    p.pause = rfc.retrieswait;
    return p;
}

} // namespace zl::abap::rfccpp
