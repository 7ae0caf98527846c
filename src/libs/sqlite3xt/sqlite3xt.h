#pragma once
// The database wrapper, its SQL text helpers and statement builders.
#include "SqlFunctions.h"
#include "SqlText.h"
#include "SqliteCpp.h"
#include "SqliteTypes.h"
#include "StatementBuilders.h"
