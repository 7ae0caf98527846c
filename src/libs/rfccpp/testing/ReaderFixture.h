#pragma once
// Test support: the contract landscape with the table-data modules installed,
// small tables defined and filled in the image, and a full read through the
// batched reader with the rows decoded field by field.
#include "rfccpp/MetadataRow.h"
#include "rfccpp/R3ReadOptions.h"
#include "rfccpp/R3TableReader.h"
#include "rfccpp/RfcFieldValue.h"
#include "rfccpp/Select.h"
#include "rfccpp/testing/ContractFixture.h"
#include "sapsim/Dictionary.h"
#include "sapsim/SqliteDb.h"
#include "util/TextConversion.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

namespace zl::abap::testing {

class ReaderFixture : public ContractFixture {
protected:
    using Row = std::vector<std::string>;

    rfccpp::R3ReadOptions options;
    rfccpp::SelectList selects;
    std::vector<_bstr_t> columns;

    void SetUp() override
    {
        ContractFixture::SetUp();
        auto image = landscape.image();
        image.setModule("/CORVA/RFC_GET_TABLE_DATA", true);
        image.setModule("/CORVA/RFC_GET_TABLE_DATA2", true);
    }

    // A new connection with these logon parameters (the partner's attributes are read at logon).
    void reconnect(const rfccpp::RfcConnParams& params)
    {
        conn = std::make_unique<rfccpp::RfcConn>(log.logger());
        conn->setSleeper([this](std::chrono::milliseconds d) { waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(d)); });
        conn->setConnectionParams(params);
    }

    static platform::sapsim::DictField field(const wchar_t* name, bool key, wchar_t inttype, const wchar_t* datatype,
                                             unsigned leng)
    {
        return {name, key, inttype, datatype, leng, 0, L""};
    }

    void define(const wchar_t* table, std::vector<platform::sapsim::DictField> fields, bool clientDependent = false)
    {
        landscape.image().defineTable({table, clientDependent, std::move(fields)});
    }

    void fill(const wchar_t* table, const std::vector<Row>& rows)
    {
        auto image = landscape.image();
        platform::sapsim::SqlTransaction tx(image.database());
        auto writer = image.rowWriter(table);
        for (const Row& row : rows)
            writer.add(row);
        tx.commit();
    }

    static std::string keyText(int i) { return fmt::format("{:06}", i); }

    // ZONE: key K (NUMC 6), VAL (CHAR 10) and NOTE (CHAR 40), with the client
    // first when client-dependent; rows K = 000001 ... count in client 100.
    void defineZone(int count, bool clientDependent = false)
    {
        std::vector<platform::sapsim::DictField> fields{field(L"K", true, L'N', L"NUMC", 6),
                                                        field(L"VAL", false, L'C', L"CHAR", 10),
                                                        field(L"NOTE", false, L'C', L"CHAR", 40)};
        if (clientDependent)
            fields.insert(fields.begin(), field(L"MANDT", true, L'C', L"CLNT", 3));
        define(L"ZONE", fields, clientDependent);
        std::vector<Row> rows;
        for (int i = 1; i <= count; ++i) {
            Row row{keyText(i), "V" + std::to_string(i), "note " + std::to_string(i)};
            if (clientDependent)
                row.insert(row.begin(), platform::sapsim::TestLandscape::kClient);
            rows.push_back(row);
        }
        fill(L"ZONE", rows);
    }

    // The key column of rows 1 ... count of ZONE.
    static std::vector<Row> zoneKeys(int count)
    {
        std::vector<Row> rows;
        for (int i = 1; i <= count; ++i)
            rows.push_back({keyText(i)});
        return rows;
    }

    // A reader set up as the SAP table sets it up, not yet started.
    std::unique_ptr<rfccpp::R3TableReader> makeReader(const wchar_t* table)
    {
        auto reader = std::make_unique<rfccpp::R3TableReader>(conn.get(), log.iLogger());
        reader->setReadOptions(&options);
        reader->setSysId(conn->sysId());
        reader->setTableName(table);
        reader->setSelects(&selects);
        reader->setColsToRead(&columns);
        reader->initCalls();
        return reader;
    }

    // The texts of the named fields of one delivered row.
    Row decode(rfccpp::R3TableReader& reader, const unsigned char* row, const std::vector<std::wstring>& fields)
    {
        Row values;
        for (const std::wstring& name : fields) {
            const auto index = reader.metadata()->indexOf(name.c_str());
            if (!index) {
                values.emplace_back("<missing>");
                continue;
            }
            values.push_back(util::toUtf8(rfccpp::getRfcFieldValue(row, reader.getLineLength(),
                                                                   reader.metadata()->fast_at(*index),
                                                                   conn->unicodePartner(), conn->codepage0120())));
        }
        return values;
    }

    // Every row a new reader delivers, decoded.
    std::vector<Row> readAll(const wchar_t* table, const std::vector<std::wstring>& fields)
    {
        auto reader = makeReader(table);
        reader->startRead();
        std::vector<Row> rows;
        while (const unsigned char* row = reader->getNextRowFromR3())
            rows.push_back(decode(*reader, row, fields));
        return rows;
    }

    // Calls of one module in the image's log, in order.
    std::vector<platform::sapsim::CallLogEntry> callsOf(const std::string& module) const
    {
        std::vector<platform::sapsim::CallLogEntry> calls;
        for (auto& entry : landscape.image().callLog())
            if (entry.module == module)
                calls.push_back(std::move(entry));
        return calls;
    }

    // The value of one "NAME=value" line of a logged call ("NAME:" for a
    // structure's fields); "<none>" when it was not sent.
    static std::string param(const platform::sapsim::CallLogEntry& entry, const std::string& name)
    {
        const std::string key = name.ends_with(':') ? name : name + "=";
        std::size_t pos = 0;
        while (pos < entry.params.size()) {
            const std::size_t end = entry.params.find('\n', pos);
            const std::string line = entry.params.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            if (line.starts_with(key))
                return line.substr(key.size());
            if (end == std::string::npos)
                break;
            pos = end + 1;
        }
        return "<none>";
    }

    // One parameter of every logged call of the module, in call order.
    std::vector<std::string> paramOfEach(const std::string& module, const std::string& name) const
    {
        std::vector<std::string> values;
        for (const auto& call : callsOf(module))
            values.push_back(param(call, name));
        return values;
    }
};

inline constexpr const char* kTableData = "/CORVA/RFC_GET_TABLE_DATA";
inline constexpr const char* kTableData2 = "/CORVA/RFC_GET_TABLE_DATA2";

} // namespace zl::abap::testing
