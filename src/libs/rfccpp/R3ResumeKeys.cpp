#include "rfccpp/R3ResumeKeys.h"

#include "rfccpp/R3LibExceptions.h"
#include "rfccpp/Select.h"

#include <memory>

namespace zl::abap::rfccpp {

void R3ResumeKeys::clear()
{
    previousNames.clear();
    previousValues.clear();
    lastNames.clear();
    lastValues.clear();
    keyLevel = 0;
}

void makeResumeSelections(R3ResumeKeys& keys, SelectList& resume)
{
    const std::size_t count = keys.lastNames.size();
    // Saved resume data comes back from outside; never index past a list.
    if (keys.previousNames.size() < count || keys.previousValues.size() < count || keys.lastValues.size() < count)
        throw R3LibException(L"R3TableReader::makeResumeSelections. resume key lists differ in length");
    resume.clear();
    for (std::size_t i = 0; i < count; ++i) {
        const _bstr_t& previous = keys.previousValues[i];
        const _bstr_t& last = keys.lastValues[i];
        if (previous.view() == last.view() || i < keys.keyLevel) {
            resume.add(std::make_unique<Select>(keys.previousNames[i], L"EQ", last, L"", L"I", L"R"));
            if (i >= keys.keyLevel)
                ++keys.keyLevel;
            continue;
        }
        const wchar_t* option = previous.view() == kKeyRangeDone ? L"GT" : L"GE";
        resume.add(std::make_unique<Select>(keys.previousNames[i], option, last, L"", L"I", L"R"));
        break;
    }
}

bool leaveKeyLevel(R3ResumeKeys& keys)
{
    if (keys.keyLevel == 0)
        return false;
    --keys.keyLevel;
    if (keys.keyLevel < keys.previousValues.size())
        keys.previousValues[keys.keyLevel] = kKeyRangeDone;
    return true;
}

} // namespace zl::abap::rfccpp
