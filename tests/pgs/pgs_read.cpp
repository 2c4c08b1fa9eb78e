/*
 * Renders recordset rows as plain strings so tests can compare them: read_all walks reset,
 * get_item and next to the end, and value_text turns each field into text, with a row error kept
 * as its detail beside the values.
 */
#include "pgs/pgs_read.hpp"

#include "tk/tk_utils.hpp"

namespace pgs_test {

std::string value_text(const ole_variant& v) {
    if (v.is_null())
        return "NULL";
    if (v.vt() == VT_BSTR)
        return tk_unicode_to_utf8(v.wstr());
    return v.to_string();
}

std::vector<read_row> read_all(udb_recordset& rs) {
    std::vector<read_row> rows;
    rs.reset();
    while (!rs.is_eof()) {
        read_row row;
        udb_record* record = nullptr;
        try {
            record = rs.get_item();
        } catch (const ole_cast_exception& e) {
            row.error = e.detail();
            // After the throw, a second get_item still gives the row's record, so the row's values
            // are copied even when it carries an error.
            record = rs.get_item();
        }
        for (std::size_t i = 0; i < record->size(); ++i)
            row.values.push_back(value_text((*record)[i]));
        rows.push_back(std::move(row));
        rs.next();
    }
    return rows;
}

}  // namespace pgs_test
