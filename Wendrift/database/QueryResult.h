#pragma once

// The one definition of a statement's result lives with the query types.
#include "query/QueryResult.h"
