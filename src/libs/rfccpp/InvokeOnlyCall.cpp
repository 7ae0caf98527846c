#include "rfccpp/InvokeOnlyCall.h"

namespace zl::abap::rfccpp {

long InvokeOnlyCall::callInTry()
{
    // Statistics are optional for the caller: a system without the module
    // (invoke's E_FAIL) simply gives none.
    invoke();
    return 0;
}

} // namespace zl::abap::rfccpp
