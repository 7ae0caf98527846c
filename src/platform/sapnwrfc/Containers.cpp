// Functions, structures, tables and rows.
#include "sapnwrfc/Handles.h"

using namespace zl::platform::sapnwrfc;
using zl::platform::sapsim::RfcFailure;
namespace sapsim = zl::platform::sapsim;

namespace {

using Kind = ContainerObject::Kind;

// Hands ownership of the object to the handle table and returns its new handle. The owner is the
// id of the handle this one belongs to; callers here pass 0 for containers the program creates or
// clones itself.
DATA_CONTAINER_HANDLE addContainer(std::unique_ptr<ContainerObject> object, std::uintptr_t owner)
{
    return toHandle<DATA_CONTAINER_HANDLE>(handles().add(std::move(object), owner));
}

// Sets only the kind. The caller must fill in the pointers that go with it before the object is
// added, since structureOf picks the pointer to follow by kind.
std::unique_ptr<ContainerObject> newContainer(ContainerObject::Kind kind)
{
    auto object = std::make_unique<ContainerObject>();
    object->kind = kind;
    return object;
}

// The handle of a row of `table`, owned by whatever owns the table handle.
DATA_CONTAINER_HANDLE rowHandle(RFC_TABLE_HANDLE table, std::size_t row)
{
    ContainerObject& t = containerOf(table);
    auto object = newContainer(Kind::Row);
    object->table = t.table;
    // The row is kept as an index, and structureOf looks it up on each use. The handle therefore
    // follows a position in the table, not the record that stood there when the handle was made.
    object->row = row;
    // No earlier handle is searched for: asking twice for the same row adds two handles, unlike
    // functionPart, which reuses the first.
    return addContainer(std::move(object), id(table));
}

// Structure and table parameters of a function get one handle each, owned by the function.
DATA_CONTAINER_HANDLE functionPart(DATA_CONTAINER_HANDLE function, const std::wstring& name, bool wantTable)
{
    FunctionObject& f = functionOf(function);
    const auto index = f.data.description().parameterIndex(name);
    if (!index)
        throw RfcFailure::invalidParameter(L"parameter '" + name + L"' not found in " +
                                           f.data.description().name());
    // The direction alone separates tables from the rest. A scalar parameter asked for as a
    // structure passes this test and is left for f.data.structure to deal with.
    const bool isTable = f.data.description().parameters()[*index].direction == sapsim::Direction::Tables;
    if (isTable != wantTable)
        throw RfcFailure::invalidParameter(L"parameter '" + name + (wantTable ? L"' is not a table"
                                                                             : L"' is not a structure"));
    // A repeated request gets the handle made the first time. The lookup comes after the kind
    // test, so a cached table is not returned to a caller who wants a structure.
    if (const auto it = f.parts.find(name); it != f.parts.end())
        return toHandle<DATA_CONTAINER_HANDLE>(it->second);
    auto object = newContainer(wantTable ? Kind::Table : Kind::Structure);
    if (wantTable) {
        object->table = &f.data.table(name);
    } else {
        // Points into the function's own data, so writes through the handle change the call
        // itself. The function and parameter name go along because RfcSetStructure needs both to
        // mark the parameter as supplied.
        object->record = &f.data.structure(name);
        object->function = &f.data;
        object->parameter = name;
    }
    const auto handle = addContainer(std::move(object), id(function));
    // Remembered last, so a failure while the object is built or added leaves no entry in parts
    // that names a missing handle.
    f.parts.emplace(name, id(handle));
    return handle;
}

// Resolves both kinds of handle that stand for a single record: a structure, and a row of a table.
// A table handle is refused as invalid, because it does not say which row is meant.
sapsim::Record& structureOf(RFC_STRUCTURE_HANDLE handle)
{
    ContainerObject& c = containerOf(handle);
    if (c.kind == Kind::Structure)
        return *c.record;
    if (c.kind == Kind::Row)
        return c.table->row(c.row);
    throw invalidHandle();
}

// Builds a structure that holds its own record. The record pointer refers to it, so code that
// reads through record need not know who owns it, while a filled ownRecord tells destroyOwned that
// the caller may destroy it.
std::unique_ptr<ContainerObject> ownedStructure(sapsim::TypeRef type)
{
    auto object = newContainer(Kind::Structure);
    object->ownRecord = std::make_unique<sapsim::Record>(std::move(type));
    object->record = object->ownRecord.get();
    return object;
}

// The table counterpart of ownedStructure: table points at the object's own storage, and ownTable
// marks it as destroyable.
std::unique_ptr<ContainerObject> ownedTable(sapsim::TypeRef rowType)
{
    auto object = newContainer(Kind::Table);
    object->ownTable = std::make_unique<sapsim::Table>(std::move(rowType));
    object->table = object->ownTable.get();
    return object;
}

// Only what the caller created or cloned may be destroyed by it.
void destroyOwned(DATA_CONTAINER_HANDLE handle, Kind kind)
{
    ContainerObject& c = containerOf(handle);
    // The kind must match exactly, so RfcDestroyTable refuses a structure handle, and row handles
    // are refused by both destroy functions.
    if (c.kind != kind)
        throw invalidHandle();
    // Parts made by functionPart only borrow their data and have both owning pointers empty, which
    // is how they are told apart here.
    if (!c.ownRecord && !c.ownTable)
        throw RfcFailure::illegalState(sapsim::ReturnCode::IllegalState,
                                       L"the container belongs to a function and is destroyed with it");
    handles().remove(id(handle));
}

// Shared body of the relative cursor moves. The target function computes the wanted row from the
// table; it is signed so that -1 can mean a position before the first row. From row 2, a step back
// gives 1; from row 0 it gives -1 and ends in TableMoveBof.
RFC_RC move(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo, std::ptrdiff_t (*target)(const sapsim::Table&))
{
    return guarded(errorInfo, [&] {
        sapsim::Table& t = tableOf(table);
        const std::ptrdiff_t row = target(t);
        if (row < 0)
            throw RfcFailure::illegalState(sapsim::ReturnCode::TableMoveBof, L"before the first row");
        // Only the lower bound is tested above. A row past the end, such as 3 in a table of three
        // rows, goes to moveTo as it is.
        t.moveTo(static_cast<std::size_t>(row));
    });
}

// Maps "no current row" to -1, so that adding one gives 0 and a step forward from there leads to
// the first row.
std::ptrdiff_t cursorOf(const sapsim::Table& t)
{
    return t.cursor() == sapsim::Table::npos ? -1 : static_cast<std::ptrdiff_t>(t.cursor());
}

} // namespace

RFC_FUNCTION_HANDLE RfcCreateFunction(RFC_FUNCTION_DESC_HANDLE description, RFC_ERROR_INFO* errorInfo)
{
    return guardedHandle<RFC_FUNCTION_HANDLE>(errorInfo, [&] {
        auto object = std::make_unique<FunctionObject>(functionDescriptionOf(description));
        return toHandle<RFC_FUNCTION_HANDLE>(handles().add(std::move(object)));
    });
}

RFC_RC RfcDestroyFunction(RFC_FUNCTION_HANDLE function, RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        // Called for its check alone: remove takes a bare id, so the handle has to be proved a
        // function first.
        functionOf(function);
        handles().remove(id(function));
    });
}

RFC_RC RfcGetStructure(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_STRUCTURE_HANDLE* structure,
                       RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        // Tested before functionPart runs, so a call that cannot return its result does not add a
        // handle.
        if (!structure)
            throw RfcFailure::invalidParameter(L"structure is null");
        *structure = functionPart(container, nameOf(name), false);
    });
}

RFC_RC RfcGetTable(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_TABLE_HANDLE* table,
                   RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        if (!table)
            throw RfcFailure::invalidParameter(L"table is null");
        *table = functionPart(container, nameOf(name), true);
    });
}

RFC_RC RfcSetStructure(DATA_CONTAINER_HANDLE container, const SAP_UC* name, RFC_STRUCTURE_HANDLE value,
                       RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        const sapsim::Record& source = structureOf(value);
        ContainerObject& target = containerOf(functionPart(container, nameOf(name), false));
        // The copy comes before the mark, so a parameter whose assignment throws is not marked as
        // supplied.
        target.record->assign(source);
        target.function->markSupplied(target.parameter);
    });
}

RFC_STRUCTURE_HANDLE RfcCreateStructure(RFC_TYPE_DESC_HANDLE type, RFC_ERROR_INFO* errorInfo)
{
    return guardedHandle<RFC_STRUCTURE_HANDLE>(errorInfo,
                                               [&] { return addContainer(ownedStructure(typeDescriptionOf(type)), 0); });
}

RFC_STRUCTURE_HANDLE RfcCloneStructure(RFC_STRUCTURE_HANDLE structure, RFC_ERROR_INFO* errorInfo)
{
    return guardedHandle<RFC_STRUCTURE_HANDLE>(errorInfo, [&] {
        const sapsim::Record& source = structureOf(structure);
        // The source may be a table row as well as a structure; the clone is in either case a
        // structure with its own record, independent of the table. It is added to the handles only
        // once filled, so a failed copy is simply freed.
        auto clone = ownedStructure(source.typeRef());
        clone->record->assign(source);
        return addContainer(std::move(clone), 0);
    });
}

RFC_RC RfcDestroyStructure(RFC_STRUCTURE_HANDLE structure, RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] { destroyOwned(structure, Kind::Structure); });
}

RFC_TABLE_HANDLE RfcCreateTable(RFC_TYPE_DESC_HANDLE rowType, RFC_ERROR_INFO* errorInfo)
{
    return guardedHandle<RFC_TABLE_HANDLE>(errorInfo,
                                           [&] { return addContainer(ownedTable(typeDescriptionOf(rowType)), 0); });
}

RFC_TABLE_HANDLE RfcCloneTable(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo)
{
    return guardedHandle<RFC_TABLE_HANDLE>(errorInfo, [&] {
        const sapsim::Table& source = tableOf(table);
        auto clone = ownedTable(source.rowType());
        for (std::size_t i = 0; i < source.rowCount(); ++i)
            clone->table->appendRow().assign(source.row(i));
        // Appending moves the clone's cursor to the newest row, so the source's position is set
        // again afterwards. With three rows and the source on row 0, the clone stands on row 2
        // after the loop and goes back to 0 here.
        if (source.cursor() != sapsim::Table::npos)
            clone->table->moveTo(source.cursor());
        return addContainer(std::move(clone), 0);
    });
}

RFC_RC RfcDestroyTable(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] { destroyOwned(table, Kind::Table); });
}

RFC_RC RfcGetRowCount(RFC_TABLE_HANDLE table, unsigned* rowCount, RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        if (!rowCount)
            throw RfcFailure::invalidParameter(L"rowCount is null");
        *rowCount = static_cast<unsigned>(tableOf(table).rowCount());
    });
}

RFC_RC RfcMoveTo(RFC_TABLE_HANDLE table, unsigned index, RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] { tableOf(table).moveTo(index); });
}

RFC_RC RfcMoveToFirstRow(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo)
{
    return move(table, errorInfo, [](const sapsim::Table&) -> std::ptrdiff_t { return 0; });
}

RFC_RC RfcMoveToNextRow(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo)
{
    return move(table, errorInfo, [](const sapsim::Table& t) { return cursorOf(t) + 1; });
}

RFC_RC RfcMoveToPreviousRow(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo)
{
    // With no current row the result stays at -1, so the move is refused just as it is from row 0.
    return move(table, errorInfo, [](const sapsim::Table& t) { return cursorOf(t) < 0 ? -1 : cursorOf(t) - 1; });
}

RFC_RC RfcMoveToLastRow(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo)
{
    // The count is made signed before the subtraction. An empty table gives 0 - 1 = -1, which move
    // refuses; in unsigned arithmetic it would wrap to a huge row number.
    return move(table, errorInfo, [](const sapsim::Table& t) { return static_cast<std::ptrdiff_t>(t.rowCount()) - 1; });
}

RFC_STRUCTURE_HANDLE RfcGetCurrentRow(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo)
{
    return guardedHandle<RFC_STRUCTURE_HANDLE>(errorInfo, [&] {
        sapsim::Table& t = tableOf(table);
        // The result is dropped; the call is there to reject a table without a current row before
        // its cursor is used as a row index.
        t.current();
        return rowHandle(table, t.cursor());
    });
}

RFC_STRUCTURE_HANDLE RfcAppendNewRow(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo)
{
    return guardedHandle<RFC_STRUCTURE_HANDLE>(errorInfo, [&] {
        sapsim::Table& t = tableOf(table);
        t.appendRow();
        // Relies on appendRow leaving the cursor on the new row, so the cursor must be read after
        // the append.
        return rowHandle(table, t.cursor());
    });
}

RFC_STRUCTURE_HANDLE RfcInsertNewRow(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo)
{
    return guardedHandle<RFC_STRUCTURE_HANDLE>(errorInfo, [&] {
        sapsim::Table& t = tableOf(table);
        // Inserts at the current row's index, or at 0 when there is no current row. The cursor is
        // read again below for the handle of the new row.
        t.insertRow(t.cursor() == sapsim::Table::npos ? 0 : t.cursor());
        return rowHandle(table, t.cursor());
    });
}

RFC_RC RfcAppendRow(RFC_TABLE_HANDLE table, RFC_STRUCTURE_HANDLE structure, RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        const sapsim::Record& source = structureOf(structure);
        sapsim::Table& t = tableOf(table);
        // The source can be a row of this same table, and appending may move the rows in memory
        // and leave the reference dangling. The staged copy avoids that, and it also lets a
        // failing conversion throw before any row has been added.
        sapsim::Record staged(t.rowType());
        staged.assign(source);
        t.appendRow().assign(staged);
    });
}

RFC_RC RfcDeleteCurrentRow(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] {
        sapsim::Table& t = tableOf(table);
        // As in RfcGetCurrentRow, this call guards the use of the cursor on the next line.
        t.current();
        t.deleteRow(t.cursor());
    });
}

RFC_RC RfcDeleteAllRows(RFC_TABLE_HANDLE table, RFC_ERROR_INFO* errorInfo)
{
    return guarded(errorInfo, [&] { tableOf(table).clear(); });
}
