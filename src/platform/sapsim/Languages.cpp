#include "sapsim/Languages.h"

#include <algorithm>
#include <cctype>

namespace zl::platform::sapsim {

std::optional<Language> findLanguage(const std::string& keyOrIso)
{
    static const Language languages[] = {
        {"0", "SR"}, {"1", "ZH"}, {"2", "TH"}, {"3", "KO"}, {"4", "RO"}, {"5", "SL"}, {"6", "HR"}, {"7", "MS"},
        {"8", "UK"}, {"9", "ET"}, {"A", "AR"}, {"B", "HE"}, {"C", "CS"}, {"D", "DE"}, {"E", "EN"}, {"F", "FR"},
        {"G", "EL"}, {"H", "HU"}, {"I", "IT"}, {"J", "JA"}, {"K", "DA"}, {"L", "PL"}, {"M", "ZF"}, {"N", "NL"},
        {"O", "NO"}, {"P", "PT"}, {"Q", "SK"}, {"R", "RU"}, {"S", "ES"}, {"T", "TR"}, {"U", "FI"}, {"V", "SV"},
        {"W", "BG"}, {"X", "LT"}, {"Y", "LV"},
    };
    std::string wanted = keyOrIso;
    std::transform(wanted.begin(), wanted.end(), wanted.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    for (const auto& l : languages)
        if (l.key == wanted || l.iso == wanted)
            return l;
    return std::nullopt;
}

} // namespace zl::platform::sapsim
