#pragma once

// The query result record has one definition, with the query types.
#include "query/QueryResult.h"
