// Table rows that name the fields they set: C++17 has no designated initialisers, so a row gives its leading fields in
// order and sets the others by name, Changed(Row{"label", ...}, [](Row& r) { r.jobs = 4; }).
#pragma once

#include <utility>

// The row after the change, which sets fields by name on a copy.
template <typename Row, typename Change>
Row Changed(Row row, Change change) {
    change(row);
    return row;
}
