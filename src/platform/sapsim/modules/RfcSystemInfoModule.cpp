// RFC_SYSTEM_INFO: the partner's system data in the structure RFCSI_EXPORT.
// Values come from the image's system_info table where set, otherwise from
// the system's attributes.
#include "sapsim/ModuleRegistry.h"

#include "win/Unicode.h"

namespace zl::platform::sapsim {

namespace {

// Builds the system description in three steps: defaults from the system's attributes, then the
// image's own values laid over them, then a copy into the export structure. The values travel in a
// map keyed by field name, and the structure's type decides which of them are delivered and how
// long they may be. A new field therefore needs an entry in the type here, and one in the defaults
// if it should be filled without help from the image.
TypeRef rfcsiType()
{
    return std::make_shared<const TypeDescription>(
        L"RFCSI", std::vector<FieldSpec>{
                      {L"RFCPROTO", RfcType::Char, 3},   {L"RFCCHARTYP", RfcType::Char, 4},
                      {L"RFCINTTYP", RfcType::Char, 3},  {L"RFCFLOTYP", RfcType::Char, 3},
                      {L"RFCDEST", RfcType::Char, 32},   {L"RFCHOST", RfcType::Char, 8},
                      {L"RFCSYSID", RfcType::Char, 8},   {L"RFCDATABS", RfcType::Char, 8},
                      {L"RFCDBHOST", RfcType::Char, 32}, {L"RFCDBSYS", RfcType::Char, 10},
                      {L"RFCSAPRL", RfcType::Char, 4},   {L"RFCMACH", RfcType::Char, 5},
                      {L"RFCOPSYS", RfcType::Char, 10},  {L"RFCTZONE", RfcType::Char, 6},
                      {L"RFCDAYST", RfcType::Char, 1},   {L"RFCIPADDR", RfcType::Char, 15},
                      {L"RFCKERNRL", RfcType::Char, 4},  {L"RFCHOST2", RfcType::Char, 32},
                      {L"RFCSI_RESV", RfcType::Char, 12}, {L"RFCIPV6ADDR", RfcType::Char, 45},
                  });
}

std::map<std::string, std::string> defaultValues(const SystemAttributes& s)
{
    // The first host stands for the system, and "localhost" steps in when none is listed. With
    // host "app1", system id "ABC" and number "00", RFCDEST becomes "app1_ABC_00".
    const std::string host = s.hosts.empty() ? std::string("localhost") : s.hosts.front();
    return {
        {"RFCPROTO", "011"},
        {"RFCCHARTYP", s.codepage},
        {"RFCINTTYP", "LIT"},
        {"RFCFLOTYP", "IE3"},
        {"RFCDEST", host + "_" + s.sysId + "_" + s.sysnr},
        {"RFCHOST", host},
        {"RFCSYSID", s.sysId},
        {"RFCDATABS", s.sysId},
        {"RFCDBHOST", s.dbHost.empty() ? host : s.dbHost},
        {"RFCDBSYS", s.dbSystem},
        {"RFCSAPRL", s.release},
        {"RFCMACH", "AMD64"},
        {"RFCOPSYS", s.opSystem},
        {"RFCTZONE", "0"},
        {"RFCIPADDR", s.ipAddress},
        {"RFCKERNRL", s.kernelRelease},
        {"RFCHOST2", host},
        {"RFCIPV6ADDR", s.ipAddress},
    };
}

void systemInfo(CallContext& call)
{
    auto values = defaultValues(call.system);
    // This has to follow the defaults: an image value replaces the default of the same name, even
    // when it is empty. Names that are no field of the structure are never picked up by the loop
    // below.
    for (auto& [field, value] : call.image.systemInfo())
        values[field] = value;
    Record& rfcsi = call.data.structure(L"RFCSI_EXPORT");
    for (std::size_t i = 0; i < rfcsi.type().fields().size(); ++i) {
        const auto& field = rfcsi.type().fields()[i];
        const auto it = values.find(wideToUtf8(field.name));
        // A field without a value, such as RFCDAYST when the image sets none, is left as it is.
        // The cut comes after the conversion to wide text, so it counts characters and not UTF-8
        // bytes: host "application01" gives "applicat" in RFCHOST, which holds 8, and stays whole
        // in RFCHOST2, which holds 32.
        if (it != values.end())
            rfcsi.setText(i, utf8ToWide(it->second).substr(0, field.charLength())); // the structure cuts long values
    }
    call.data.setExportInt(L"CURRENT_RESOURCES", 10);
    call.data.setExportInt(L"MAXIMAL_RESOURCES", 10);
    call.data.setExportInt(L"RECOMMENDED_DELAY", 0);
}

} // namespace

void registerModuleRfcSystemInfo(ModuleRegistry& registry)
{
    registry.add({std::make_shared<const FunctionDescription>(
                      L"RFC_SYSTEM_INFO",
                      std::vector<ParameterSpec>{
                          {L"DESTINATION", Direction::Import, FieldSpec{L"", RfcType::Char, 32}, true},
                          {L"CURRENT_RESOURCES", Direction::Export, FieldSpec{L"", RfcType::Int}},
                          {L"MAXIMAL_RESOURCES", Direction::Export, FieldSpec{L"", RfcType::Int}},
                          {L"RECOMMENDED_DELAY", Direction::Export, FieldSpec{L"", RfcType::Int}},
                          {L"RFCSI_EXPORT", Direction::Export, rfcsiType()},
                          {L"S4_HANA", Direction::Export, FieldSpec{L"", RfcType::Char, 1}, true},
                      }),
                  systemInfo});
}

} // namespace zl::platform::sapsim
