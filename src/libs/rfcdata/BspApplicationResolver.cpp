#include "CallTableRows.h"
#include "WebAppResolvers.h"
#include "WebPathText.h"

#include "rfccpp/GenericCall.h"
#include "util/ILogger.h"
#include "util/TextConversion.h"

namespace zl::abap::rfcdata {

namespace {

constexpr std::wstring_view kBspWebDynproPrefix = L"BSPWD";

// An id of at least five characters ending in a blank and "T" or "R" names
// its application before that blank.
_bstr_t entryKey(const _bstr_t& entryId)
{
    const std::wstring_view id = entryId.view();
    const std::size_t n = id.size();
    if (n >= 5 && id[n - 2] == L' ' && (id[n - 1] == L'T' || id[n - 1] == L'R'))
        return collapseWhitespace(util::toBstr(std::wstring(id.substr(0, n - 2))));
    return entryId;
}

// The base name of the file a path ends with; the whole last segment when
// its last "." stands before the last "/".
std::wstring_view fioriKey(std::wstring_view path)
{
    const std::size_t slash = path.rfind(L'/');
    const std::size_t dot = path.rfind(L'.');
    if (path.size() < 2 || slash == std::wstring_view::npos || dot == std::wstring_view::npos)
        return {};
    if (dot > slash)
        return path.substr(slash + 1, dot - slash - 1);
    return path.substr(slash + 1);
}

} // namespace

void BspApplicationResolver::loadBspApplications()
{
    loadColumnOnce(bspLoaded_, L"O2APPL", L"APPLNAME", [&](const _bstr_t& name) {
        if (name.length() > 0)
            bspApplications_.insert(name);
    });
}

void BspApplicationResolver::loadFioriApplications()
{
    if (fioriLoaded_)
        return;
    rfccpp::GenericCall call(connection_, logger_->getLogger());
    call.setFunctionName(L"/CORVA/RFC_GET_FIORI_DESCS", true);
    if (call.call() < 0) {
        // The add-on of this system has no Fiori descriptions.
        logger_->debug("No Fiori applications: /CORVA/RFC_GET_FIORI_DESCS is not available");
        fioriLoaded_ = true;
        return;
    }
    rfccpp::RfcCallTable& rows = *call.getRfcCallTable(L"OUT_O2APPL");
    forEachCallRow(rows, *logger_, [&](unsigned) {
        const _bstr_t bspName = rows.getCharField(L"WAPA_NAME");
        const _bstr_t fioriId = rows.getCharField(L"FIORI_ID");
        if (bspName.length() > 0 && fioriId.length() > 0)
            fioriApplications_[fioriId] = bspName;
    });
    fioriLoaded_ = true;
}

std::optional<_bstr_t> BspApplicationResolver::findByEntryId(const _bstr_t& entryId) const
{
    const _bstr_t key = entryKey(entryId);
    if (bspApplications_.contains(key))
        return key;
    const std::wstring_view keyText = key.view();
    if (keyText.size() > kBspWebDynproPrefix.size() + 1 && keyText.starts_with(kBspWebDynproPrefix)) {
        const _bstr_t unprefixed = util::toBstr(std::wstring(keyText.substr(kBspWebDynproPrefix.size())));
        if (bspApplications_.contains(unprefixed))
            return unprefixed;
    }
    if (const auto name = splitBspPath(key); name && bspApplications_.contains(*name))
        return name;
    return std::nullopt;
}

std::optional<_bstr_t> BspApplicationResolver::findByPath(const _bstr_t& path) const
{
    if (path.length() == 0)
        return std::nullopt;
    const std::wstring upperPath = upperCase(path.view());
    for (const _bstr_t& name : bspApplications_)
        if (upperPath.find(upperCase(name.view())) != std::wstring::npos)
            return name;
    const std::wstring_view key = fioriKey(path.view());
    if (key.empty())
        return std::nullopt;
    const auto fiori = fioriApplications_.find(util::toBstr(std::wstring(key)));
    if (fiori == fioriApplications_.end() || fiori->second.length() == 0)
        return std::nullopt;
    return fiori->second;
}

} // namespace zl::abap::rfcdata
