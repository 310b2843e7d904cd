#pragma once
// Rows written as JSON, for tests and benchmarks that store them, held as the
// cells an import's converter makes.

#include "core/json.hpp"
#include "store/row_batch.hpp"

namespace morvane::test {

// The objects of the JSON array `rows` as one batch: the columns in the order
// their keys are first seen, a key a row lacks a null cell. Nulls, booleans,
// integers, floats and texts become cells of their kind (an integer beyond
// the signed range a float, as SQLite would hold it); arrays and objects
// become their compact JSON text.
store::RowBatch row_batch(const core::Json& rows);

}  // namespace morvane::test
