#pragma once
// One import of a transport request into a system image: the import history and
// object list that /CORVA/RFC_GET_IMPORTED_TRS reports, and the repository
// changes the request stands for in TADIR, TFDIR and TMDIR.
#include "sapsim/SystemImage.h"

#include <string>
#include <vector>

namespace zl::platform::sapsim {

// One entry of a request's object list.
struct TransportEntry {
    std::string object;   // PROG, CLAS, FUGR, FUNC, METH, REPS, CINC, TABU, ...
    std::string name;     // METH: the class padded to 30 characters, then the method
    std::string masterType;
    std::string masterName; // TABU: the table; FUNC: its function group
    std::string function;   // "D": the entry deletes its object
};

struct FunctionChange {
    std::string function;
    std::string group; // empty for a removal
};

struct TransportImport {
    std::string request;
    std::string time; // YYYYMMDDhhmmss in the system's local time
    std::string user;
    std::string package = "$TMP"; // of the objects the request creates
    std::vector<TransportEntry> entries;
    // Function modules a request carrying only their group removes or adds.
    std::vector<FunctionChange> functionChanges;
};

// Records the import (defining the stores where missing; a request imported
// again keeps one object list, the last) and applies its repository changes,
// all in one transaction:
// - an entry marked "D" removes its object: a TADIR object's row (with a class's
//   TMDIR rows and a function group's TFDIR rows), a method's TMDIR row, a
//   function module's TFDIR row;
// - any other entry adds what is missing: a TADIR object (in `package`), a
//   method (METH), a function module (FUNC with its group as master);
// - `functionChanges` remove or add TFDIR rows.
// Entries of other types (REPS, CINC, TABU, ...) change no repository table.
// Throws std::invalid_argument for a time that is no date and time, an empty
// request, or a change to a repository table the image does not define.
void importTransport(SystemImage& image, const TransportImport& import);

} // namespace zl::platform::sapsim
