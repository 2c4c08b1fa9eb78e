/*
 * Turns MySQL C API results into the toolkit's records. sql_record makes one sql_field per column
 * of a fetched row, either as UTF-8 text or as the server's raw value, depending on the column's
 * effective flags. sql_tmp_recordset reads a whole streamed result when it is built. sql_recordset
 * counts the rows with COUNT(*) and fills its schema from the metadata of the first LIMIT page. It
 * then walks the rows one page at a time, loading the next page when next() passes the last slot.
 * A table's pages follow its primary key order when it has one.
 */
#include "sql/sql_recs.hpp"

#include "sql/sql_db.hpp"
#include "sql/sql_util.hpp"
#include "sql/sql_vali.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

// MySQL C API field type codes, compared against MYSQL_FIELD::type in describe_columns.
constexpr int type_decimal = 0;
constexpr int type_timestamp = 7;
constexpr int type_longlong = 8;
constexpr int type_date = 10;
constexpr int type_time = 11;
constexpr int type_datetime = 12;
constexpr int type_newdecimal = 246;

// Type codes 249 through 254 inclusive count as string types here. They decide both the width
// conversion below and whether a value is read as UTF-8 text.
bool is_string_type(int type) {
    return type >= 249 && type <= 254;
}

// Characters per column width: the width counts bytes of the result's
// character set.
std::uint32_t width_in_characters(const MYSQL_FIELD& column) {
    // Binary strings and non-string columns report a width that is used as it is. For a text
    // column, the byte width is divided by the width of the connection character set's longest
    // character: a VARCHAR(10) reported as 40 bytes under a 4-byte set gives 10.
    if (column.charsetnr == sql_binary_charset || !is_string_type(column.type))
        return static_cast<std::uint32_t>(column.length);
    // Results arrive in the connection's character set.
    MY_CHARSET_INFO info{};
    // Stays 1 when there is no connection or the set reports no maximum, so the length comes back
    // unchanged and is never divided by zero.
    unsigned per_char = 1;
    if (MYSQL* mysql = sql_engine::instance().connection()) {
        mysql_get_character_set_info(mysql, &info);
        if (info.mbmaxlen > 0)
            per_char = info.mbmaxlen;
    }
    return static_cast<std::uint32_t>(column.length / per_char);
}

}  // namespace

// The server's BINARY bit is cleared and set again only for character set 63. A text column with a
// binary collation therefore reads as text, and a binary string column always carries the bit.
unsigned sql_effective_flags(const MYSQL_FIELD& column) {
    unsigned flags = column.flags & ~sql_flag_binary;
    if (column.charsetnr == sql_binary_charset)
        flags |= sql_flag_binary;
    return flags;
}

// The value is a variant of the UTF-8 text; `type` appears only in the log line and `flags` plays
// no part at all.
sql_field::sql_field(std::wstring name_, int type, unsigned long length, unsigned flags,
                     const std::string& utf8_text)
    : udb_field(std::move(name_), static_cast<std::int32_t>(length), ole_variant(utf8_text), false,
                false) {
    (void)flags;
    tk_logger::write(tk_log_detail, "sql_field::ctor1(%s,%d,%d)", name, type, length);
}

// get_variant turns the server's bytes into a variant by type, length and flags. This constructor
// serves binary strings, non-string types and NULLs.
sql_field::sql_field(std::wstring name_, int type, unsigned long length, unsigned flags,
                     const char* data)
    : udb_field(std::move(name_), static_cast<std::int32_t>(length),
                get_variant(type, length, flags, data), false, false) {
    tk_logger::write(tk_log_detail, "sql_field::ctor2(%s,%d,%d)", name, type, length);
}

sql_record::sql_record(unsigned count, const MYSQL_FIELD* columns, const unsigned long* lengths,
                       MYSQL_ROW row) {
    tk_logger::write(tk_log_detail, "sql_record::ctor (n_fields=%d)", count);
    // A null column array is an internal error, raised before any field is made. `row` and
    // `lengths` are taken to hold `count` entries each.
    if (!columns)
        throw tk_mail_assertion("sql_rec", 17);
    // Read once per row, so every column of the row follows the same setting.
    const bool blob_as_text = sql_engine::instance().blob_as_text != 0;
    for (unsigned i = 0; i < count; ++i) {
        const MYSQL_FIELD& column = columns[i];
        const unsigned flags = sql_effective_flags(column);
        tk_logger::write(tk_log_detail, "field #%d has type %d", i, column.type);
        tk_logger::write(tk_log_detail, "BINARY FLAG=%d", flags & sql_flag_binary);
        std::wstring name = tk_utf8_to_unicode(std::string(column.name, column.name_length));
        const char* value = row[i];
        // Text is made only from a present value of a string type that is either not binary or
        // read as text because BLOBs are; the explicit length keeps embedded NULs. A null value, a
        // binary string without that setting, and every other type go through the raw constructor.
        if (value && is_string_type(column.type) && (!(flags & sql_flag_binary) || blob_as_text)) {
            tk_logger::write(tk_log_detail, "Extract as Unicode");
            push_back(std::make_unique<sql_field>(std::move(name), column.type, lengths[i], flags,
                                                  std::string(value, lengths[i])));
        } else {
            tk_logger::write(tk_log_detail, "Extract as ANSI");
            push_back(std::make_unique<sql_field>(std::move(name), column.type, lengths[i], flags,
                                                  value));
        }
    }
}

// Rows are fetched one at a time. mysql_fetch_lengths is called inside the loop because it
// describes the row fetched last.
sql_tmp_recordset::sql_tmp_recordset(sql_result_ptr result) : udb_recordset(L"", 1) {
    tk_logger::write(tk_log_detail, "sql_tmp_recordset::sql_tmp_recordset");
    tk_logger::write(tk_log_detail, "sql_tmp_recordset::initialize");
    if (!result)
        throw tk_mail_assertion("sql_recs", 293);
    const unsigned count = mysql_num_fields(result.get());
    const MYSQL_FIELD* columns = mysql_fetch_fields(result.get());
    // mysql_fetch_row returns null both at the end and on a read error, which is why the error
    // number is checked after the loop.
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        records.push_back(
            std::make_unique<sql_record>(count, columns, mysql_fetch_lengths(result.get()), row));
        ++n_records;
    }
    // A streamed result ends early on a read error, without a row to tell.
    if (sql_engine::instance().get_last_errno() != 0)
        throw sql_exception();
}

sql_tmp_recordset::~sql_tmp_recordset() = default;

// Rows here come only from the server's result; appending one is an internal error.
void sql_tmp_recordset::append_record(udb_record&) {
    throw tk_mail_assertion("sql_recs", 286);
}

// Null once position is negative or past the last row read.
udb_record* sql_tmp_recordset::get_item() {
    if (position < 0 || position >= n_records)
        return nullptr;
    return records[static_cast<std::size_t>(position)].get();
}

// The primary key order is found before the first page query, so every page uses the same ORDER
// BY. The count is taken before any row is read. The first page's result gives both the column
// descriptors and the rows moved into `page`, which starts with page_size empty slots.
sql_recordset::sql_recordset(sql_database& database_, const std::wstring& table,
                             std::vector<udb_relationship>* fk_cache_)
    : udb_recordset(table, 1), database(&database_), fk_cache(fk_cache_), page(page_size) {
    tk_logger::write(tk_log_entry, "sql_recordset::sql_recordset1");
    find_page_order();
    n_records = get_rec_count();
    tk_logger::write(tk_log_detail, "get_rec_count returns %d", n_records);
    sql_database::sql_limited_query first(*database, name, 0, page_size, false, page_order);
    describe_columns(first.result.get());
    first.store_to(&page);
}

// A SELECT gets no page_order: it is paged in whatever order it yields. The fifth argument is the
// same is_query() flag that load_page passes.
sql_recordset::sql_recordset(sql_database& database_, const std::wstring& name_,
                             const std::wstring& select, std::vector<udb_relationship>* fk_cache_)
    : udb_recordset(name_, select, 1), database(&database_), fk_cache(fk_cache_), page(page_size) {
    tk_logger::write(tk_log_entry, "sql_recordset::sql_recordset2");
    n_records = get_rec_count();
    tk_logger::write(tk_log_detail, "get_rec_count returns %d", n_records);
    sql_database::sql_limited_query first(*database, query, 0, page_size, true);
    describe_columns(first.result.get());
    first.store_to(&page);
}

// A page of zero rows is used only for its metadata, to describe the columns. No count is taken,
// and `page` keeps its empty slots.
sql_recordset::sql_recordset(sql_database& database_, const std::wstring& table,
                             std::vector<udb_relationship>* fk_cache_, structure_only)
    : udb_recordset(table, 1), database(&database_), fk_cache(fk_cache_), page(page_size) {
    tk_logger::write(tk_log_entry, "sql_recordset::sql_recordset1 (structure only)");
    sql_database::sql_limited_query none(*database, name, 0, 0, false);
    describe_columns(none.result.get());
}

sql_recordset::~sql_recordset() {
    tk_logger::write(tk_log_detail, "sql_recordset::dtor");
    clean();
}

// Frees each record but keeps the page's length. get_item then returns null for a freed slot
// instead of reading out of range.
void sql_recordset::clean() noexcept {
    tk_logger::write(tk_log_entry, "sql_recordset::clean");
    for (auto& place : page)
        place.reset();
}

// Joins the quoted columns of the PRIMARY key in the order SHOW INDEX lists them. A table without
// a primary key gets an empty order, and a failed query leaves page_order as it was.
void sql_recordset::find_page_order() {
    // Without an order the server may hand out the rows of two LIMIT pages
    // in different orders.
    auto keys = database->query(L"SHOW INDEX FROM " + mysql_quote_name(name));
    if (!keys)
        return;
    std::wstring order;
    for (keys->reset(); !keys->is_eof(); keys->next()) {
        udb_record& row = *keys->get_item();
        if (row.get_field(L"Key_name").to_wstring() != L"PRIMARY")
            continue;
        order += (order.empty() ? L"" : L", ") +
                 mysql_quote_name(row.get_field(L"Column_name").to_wstring());
    }
    page_order = order;
}

// Returns -1 when the statement gives no result, no row, or a count that to_long cannot convert. A
// SELECT is wrapped as a derived table so COUNT(*) counts the rows the SELECT itself returns.
std::int32_t sql_recordset::get_rec_count() {
    tk_logger::write(tk_log_entry, "sql_recordset::get_rec_count");
    const std::wstring statement = is_query()
                                       ? L"SELECT COUNT(*) FROM (" + query + L") as query"
                                       : L"SELECT COUNT(*) FROM " + mysql_quote_by_version(name);
    auto result = database->query(statement);
    if (!result || result->is_eof())
        return -1;
    try {
        return (*result->get_item())[0].to_long();
    } catch (const ole_cast_exception&) {
        return -1;
    }
}

// Fills the schema in result column order. dw_reserved carries detail for each type: a temporal
// kind with its fraction digits, 1 or 2 for a signed or unsigned BIGINT, or, for a DECIMAL, the
// scale in the low byte and the precision above it.
void sql_recordset::describe_columns(MYSQL_RES* result) {
    tk_logger::write(tk_log_entry, "sql_recordset::initialize");
    if (!result)
        return;
    const unsigned count = mysql_num_fields(result);
    const MYSQL_FIELD* columns = mysql_fetch_fields(result);
    for (unsigned i = 0; i < count; ++i) {
        const MYSQL_FIELD& column = columns[i];
        const unsigned flags = sql_effective_flags(column);
        tk_logger::write(tk_log_detail, "Processing field #%d", i + 1);
        std::int32_t reserved = 0;
        switch (column.type) {
            // A temporal column's decimals are its digits below the second.
            case type_timestamp:
            case type_datetime:
                reserved = udb_date_kind(udb_date_time, static_cast<int>(column.decimals));
                break;
            case type_date:
                reserved = udb_date_only;
                break;
            case type_time:
                reserved = udb_date_kind(udb_time_only, static_cast<int>(column.decimals));
                break;
            case type_longlong:
                reserved = (flags & sql_flag_unsigned) ? 2 : 1;
                break;
            default:
                break;
        }
        const std::string raw_name(column.name, column.name_length);
        tk_logger::write(tk_log_entry, "GOT FIELD: name=%s, type=%d, size=%d", raw_name,
                         column.type, column.length);
        ole_vartype vt = mysql_field_to_vartype(column.type, flags);
        auto descriptor = std::make_unique<t_ftd>(
            width_in_characters(column), tk_utf8_to_unicode(raw_name), vt,
            (column.flags & NOT_NULL_FLAG) != 0, (column.flags & AUTO_INCREMENT_FLAG) != 0,
            ole_variant(), reserved, L"");
        // A BLOB is described as text unless it is binary and BLOBs are not read as text. The
        // flags tested here are the effective ones, while NOT NULL and AUTO_INCREMENT come from
        // the server's own flags.
        if (vt == VT_BLOB && (sql_engine::instance().blob_as_text || !(flags & sql_flag_binary))) {
            tk_logger::write(tk_log_entry, "Change type from BLOB to TEXT");
            descriptor->vartype = VT_BSTR;
        } else if (column.type == type_decimal || column.type == type_newdecimal) {
            tk_logger::write(tk_log_detail, "Scale/precision: (%d,%d)", column.decimals,
                             column.length);
            // The width counts the sign and, with decimals, the point.
            const auto precision =
                static_cast<std::int32_t>(column.length) - (column.decimals == 0 ? 1 : 2);
            // For example, DECIMAL(10,2) is reported with length 12. That gives precision 12 - 2 =
            // 10, so dw_reserved is 2 | 10<<8 = 2562.
            descriptor->dw_reserved = static_cast<std::int32_t>(column.decimals) | (precision << 8);
        }
        schema.push_back(std::move(descriptor));
    }
}

// `offset` is the absolute number of the page's first row. Using the same order as the first page
// keeps pages from overlapping.
void sql_recordset::load_page(std::int64_t offset) {
    sql_database::sql_limited_query next_page(*database, is_query() ? query : name, offset,
                                              page_size, is_query(), page_order);
    next_page.store_to(&page);
}

void sql_recordset::append_record(udb_record&) {
    tk_logger::write(tk_log_detail, "sql_recordset::append_record");
    throw tk_mail_assertion("sql_recs", 172);
}

// Null past the filled part of the page, or in a slot that clean has freed.
udb_record* sql_recordset::get_item() {
    if (page_index < 0 || static_cast<std::size_t>(page_index) >= page.size())
        return nullptr;
    return page[static_cast<std::size_t>(page_index)].get();
}

bool sql_recordset::is_eof() {
    // An unknown count (-1) ends where the rows end.
    if (n_records < 0)
        return get_item() == nullptr;
    return position >= n_records;
}

// Within a page, only the indices move. Past the page's last slot, the page is freed and reloaded
// from the next absolute row: with page_size 65536, position 65535 at page_index 65535 loads
// offset 65536 and carries on at page_index 0.
void sql_recordset::next() {
    tk_logger::write(tk_log_detail, "sql_recordset::next");
    if (static_cast<std::size_t>(page_index) + 1 < page_size) {
        ++position;
        ++page_index;
        return;
    }
    clean();
    load_page(static_cast<std::int64_t>(position) + 1);
    page_index = 0;
    ++position;
}

// At the first row nothing moves. Otherwise only the loaded page is used: at page_index 0 only
// position decreases, and no earlier page is loaded.
void sql_recordset::prev() {
    tk_logger::write(tk_log_detail, "sql_recordset::prev");
    if (position == 0)
        return;
    if (page_index > 0)
        --page_index;
    --position;
}

// Rewinds both counters and reloads the first page, since the page held may be a later one.
void sql_recordset::reset() {
    tk_logger::write(tk_log_detail, "sql_recordset::reset");
    position = 0;
    page_index = 0;
    load_page(0);
}
