#pragma once
// Reading a recordset the way the conversion run does, into plain texts.

#include <string>
#include <vector>

#include "udb/udb_db.hpp"

namespace pgs_test {

struct read_row {
    std::vector<std::string> values;  // "NULL", text as UTF-8, else to_string()
    std::string error;                // the row error's detail, empty when none
};

std::string value_text(const ole_variant& v);
// reset, then get_item / next to the end; a row error is recorded and the
// row's record taken with a second get_item.
std::vector<read_row> read_all(udb_recordset& rs);

}  // namespace pgs_test
