#pragma once
// A call whose module takes what the caller set and whose answer, if any, the
// caller reads itself: one attempt only invokes, and answers 0 even when the
// system lacks the module.
#include "rfccpp/GenericCall.h"

namespace zl::abap::rfccpp {

class InvokeOnlyCall : public GenericCall {
public:
    using GenericCall::GenericCall;

    long callInTry() override;
};

} // namespace zl::abap::rfccpp
