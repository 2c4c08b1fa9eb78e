/*
 * Checks and repairs names of databases, tables, fields and indexes for a MySQL destination, and
 * quotes identifiers for SQL text. Two families of validators build on udb_validator. The new
 * family, rooted in sql_new_validator, limits names to 64 characters and refuses edge spaces,
 * characters beyond the BMP, set punctuation and control characters; for table names it adds an
 * on-disk file-name budget and refuses the old-server prefix. The old family, rooted in
 * sql_old_validator, allows only letters, digits, '_' and '$', refuses all-digit names and
 * restricts the reserved words. The sql_engine factory methods pick a family by is_old_version()
 * and pass in the names already in use; each is_acceptable and get_safe_name runs its own steps
 * first and then defers to its parent.
 */
#include "sql/sql_vali.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/text_locale.hpp"
#include "sql/sql_engine.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

constexpr std::array<wchar_t, 14> sql_forbidden_chars = {
    L'`', L'"', L'\'', L'^', L'*', L'\\', L';', L'+', L'|', L':', L'<', L'>', L'?', L'/'};

// Words copied into restricted_names by the sql_old_validator constructor, which every old-style
// validator runs; the new-style validators never use this list.
constexpr std::array<const wchar_t*, 167> sql_reserved_words = {L"add",
                                                                L"all",
                                                                L"alter",
                                                                L"and",
                                                                L"as",
                                                                L"asc",
                                                                L"between",
                                                                L"bigint",
                                                                L"binary",
                                                                L"blob",
                                                                L"both",
                                                                L"by",
                                                                L"cascade",
                                                                L"case",
                                                                L"char",
                                                                L"character",
                                                                L"change",
                                                                L"column",
                                                                L"columns",
                                                                L"constraint",
                                                                L"create",
                                                                L"cross",
                                                                L"current_date",
                                                                L"current_time",
                                                                L"current_timestamp",
                                                                L"database",
                                                                L"databases",
                                                                L"day_hour",
                                                                L"day_minute",
                                                                L"day_second",
                                                                L"dec",
                                                                L"decimal",
                                                                L"default",
                                                                L"delayed",
                                                                L"delete",
                                                                L"desc",
                                                                L"describe",
                                                                L"distinct",
                                                                L"distinctrow",
                                                                L"double",
                                                                L"drop",
                                                                L"else",
                                                                L"escaped",
                                                                L"enclosed",
                                                                L"explain",
                                                                L"exists",
                                                                L"fields",
                                                                L"float",
                                                                L"float4",
                                                                L"float8",
                                                                L"foreign",
                                                                L"from",
                                                                L"for",
                                                                L"grant",
                                                                L"group",
                                                                L"having",
                                                                L"high_priority",
                                                                L"hour_minute",
                                                                L"hour_second",
                                                                L"ignore",
                                                                L"in",
                                                                L"index",
                                                                L"infile",
                                                                L"inner",
                                                                L"insert",
                                                                L"insert_id",
                                                                L"int",
                                                                L"int1",
                                                                L"int2",
                                                                L"int3",
                                                                L"int4",
                                                                L"int8",
                                                                L"integer",
                                                                L"interval",
                                                                L"into",
                                                                L"if",
                                                                L"is",
                                                                L"join",
                                                                L"key",
                                                                L"keys",
                                                                L"kill",
                                                                L"last_insert_id",
                                                                L"leading",
                                                                L"left",
                                                                L"like",
                                                                L"lines",
                                                                L"limit",
                                                                L"load",
                                                                L"lock",
                                                                L"long",
                                                                L"longblob",
                                                                L"longtext",
                                                                L"low_priority",
                                                                L"match",
                                                                L"mediumblob",
                                                                L"mediumtext",
                                                                L"mediumint",
                                                                L"middleint",
                                                                L"minute_second",
                                                                L"natural",
                                                                L"numeric",
                                                                L"not",
                                                                L"null",
                                                                L"on",
                                                                L"optimize",
                                                                L"option",
                                                                L"optionally",
                                                                L"or",
                                                                L"order",
                                                                L"outer",
                                                                L"outfile",
                                                                L"partial",
                                                                L"precision",
                                                                L"primary",
                                                                L"procedure",
                                                                L"privileges",
                                                                L"read",
                                                                L"real",
                                                                L"regexp",
                                                                L"rename",
                                                                L"replace",
                                                                L"restrict",
                                                                L"returns",
                                                                L"revoke",
                                                                L"rlike",
                                                                L"select",
                                                                L"set",
                                                                L"show",
                                                                L"smallint",
                                                                L"soname",
                                                                L"sql_big_tables",
                                                                L"sql_big_selects",
                                                                L"sql_low_priority_updates",
                                                                L"sql_log_off",
                                                                L"sql_log_update",
                                                                L"sql_select_limit",
                                                                L"sql_small_result",
                                                                L"sql_big_result",
                                                                L"sql_warnings",
                                                                L"straight_join",
                                                                L"starting",
                                                                L"table",
                                                                L"tables",
                                                                L"terminated",
                                                                L"then",
                                                                L"tinyblob",
                                                                L"tinytext",
                                                                L"tinyint",
                                                                L"trailing",
                                                                L"to",
                                                                L"usage",
                                                                L"use",
                                                                L"using",
                                                                L"unique",
                                                                L"unlock",
                                                                L"unsigned",
                                                                L"update",
                                                                L"values",
                                                                L"varchar",
                                                                L"varying",
                                                                L"varbinary",
                                                                L"with",
                                                                L"write",
                                                                L"when",
                                                                L"where",
                                                                L"year_month",
                                                                L"zerofill"};

// Covers the C0 controls below 0x20 plus DEL and the C1 range, 0x7F to 0x9F; everything from 0xA0
// upward counts as printable.
bool is_control(wchar_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// MySQL keeps identifiers in utf8mb3: a character beyond the Basic
// Multilingual Plane is refused ("Invalid utf8mb4 character string") even
// where the data is utf8mb4.
bool beyond_bmp(wchar_t c) {
    // The test can only be true where wchar_t holds whole code points in 32 bits; with a 16-bit
    // wchar_t the cast value never exceeds 0xFFFF, so a character beyond the BMP arrives as two
    // surrogate units and neither unit is caught here.
    return static_cast<std::uint32_t>(c) > 0xFFFF;
}

bool is_old_name_char(wchar_t c) {
    // '_' and '$' are the only punctuation an old-style name keeps. The BMP test runs before
    // platform::is_alnum_any, so a letter beyond the BMP is refused even where that function would
    // accept it.
    return c == L'_' || c == L'$' || (!beyond_bmp(c) && platform::is_alnum_any(c));
}

// The characters MySQL writes in a file name as '@' and two characters
// (its "filename" character set); any other besides ASCII letters, digits
// and '_' takes '@' and four hexadecimal digits.
constexpr std::pair<char32_t, char32_t> short_file_codes[] = {
    {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x012F}, {0x0131, 0x01BE}, {0x01C4, 0x01C4},
    {0x01C6, 0x01C7}, {0x01C9, 0x01CA}, {0x01CC, 0x01F1}, {0x01F3, 0x01F6}, {0x01F8, 0x0241},
    {0x0250, 0x02AF}, {0x0386, 0x0386}, {0x0388, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1},
    {0x03A3, 0x03CE}, {0x03D0, 0x03D7}, {0x03D9, 0x03F3}, {0x03F5, 0x03F6}, {0x03F8, 0x03F8},
    {0x03FB, 0x0481}, {0x048A, 0x04CE}, {0x04D0, 0x04F9}, {0x0500, 0x050F}, {0x0531, 0x0555},
    {0x0561, 0x0585}, {0x1E00, 0x1E9B}, {0x1EA0, 0x1EF9}, {0x1F00, 0x1F15}, {0x1F18, 0x1F1D},
    {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57}, {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B},
    {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4}, {0x1FB6, 0x1FBC}, {0x1FC2, 0x1FC4},
    {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3}, {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF3},
    {0x1FF6, 0x1FFC}, {0x2160, 0x217F}, {0x24B6, 0x24E9}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A},
};

// Bytes that one character takes in MySQL's on-disk file name: 1 for an ASCII letter, digit or
// '_', 3 for a character inside a short_file_codes range, 5 for any other. For example "a b" costs
// 1 + 5 + 1 = 7 bytes, since a space is written as '@' and four hexadecimal digits.
std::size_t file_char_bytes(wchar_t c) {
    if ((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') ||
        c == L'_')
        return 1;
    const auto code = static_cast<char32_t>(c);
    // A linear scan over the ranges; the ranges are sorted, but the loop does not depend on that,
    // and it stops at the first range that holds the character.
    for (const auto& [first, last] : short_file_codes)
        if (code >= first && code <= last)
            return 3;
    // Every other character, spaces and ASCII punctuation included, falls through to the five-byte
    // form.
    return 5;
}

// The longest file name (Linux, Windows, macOS), less the 4 bytes of the
// engine's suffix (".ibd", ".frm", ".MYD").
constexpr std::size_t max_file_name_bytes = 255 - 4;
// A table name that starts with this prefix is refused by sql_new_tn_validator::is_acceptable, and
// sql_new_tn_validator::get_safe_name turns its leading '#' into '_'.
constexpr std::wstring_view old_name_prefix = L"#mysql50#";

// An empty name counts as all digits, because std::all_of is true on an empty range.
// sql_old_validator::is_acceptable therefore refuses "" here even if the base lets it through,
// while get_safe_name tests for empty first so it never indexes copy[0] on an empty string.
bool all_digits(const std::wstring& name) {
    return std::all_of(name.begin(), name.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

}  // namespace

// The base gets 64, the same limit that is_acceptable checks itself. Both families stay under the
// 64-character identifier limit MySQL applies.
sql_new_validator::sql_new_validator(bool all_chars) : udb_validator(64) {
    tk_logger::write(tk_log_entry, "sql_new_validator::ctor");
    // Eight characters for field and index names, fourteen when all_chars is set, for table and
    // database names.
    illegal_chars.assign(sql_forbidden_chars.begin(),
                         sql_forbidden_chars.begin() + (all_chars ? 14 : 8));
    // Control characters are illegal too: the base then refuses them and
    // replaces them by '_' in a safe name.
    for (wchar_t c = 0; c <= 0x9F; ++c) {
        // Only values up to 0x9F are scanned, because is_control is false from 0xA0 upward; this
        // appends 32 + 33 = 65 characters.
        if (is_control(c))
            illegal_chars.push_back(c);
    }
}

// The checks run from cheapest to most specific (length, edge spaces, characters beyond the BMP)
// before the base's own checks, and each refusal logs its reason.
bool sql_new_validator::is_acceptable(const std::wstring& name) {
    tk_logger::write(tk_log_entry, "sql_new_validator::is_acceptable(%s)", name);
    // Length is counted in wchar_t units, so with a 16-bit wchar_t a character beyond the BMP
    // takes two of the 64.
    if (name.empty() || name.size() > 64) {
        tk_logger::write(tk_log_detail, "Invalid length");
        return false;
    }
    // Only the plain space is tested here; tabs and other controls reach the base through
    // illegal_chars.
    if (name.front() == L' ' || name.back() == L' ') {
        tk_logger::write(tk_log_detail, "ID cannot starts or ends with ' '");
        return false;
    }
    if (std::any_of(name.begin(), name.end(), beyond_bmp)) {
        tk_logger::write(tk_log_detail, "A character beyond the BMP");
        return false;
    }
    return udb_validator::is_acceptable(name);
}

std::wstring sql_new_validator::get_safe_name(const std::wstring& name) {
    tk_logger::write(tk_log_entry, "sql_new_validator::get_safe_name(%s)", name);
    // Trimming comes first, so the later steps and the base only see the trimmed text.
    std::wstring trimmed = tk_trim(name);
    // Characters beyond the BMP become '_' instead of being dropped, so the name keeps its length
    // and the positions of its other characters.
    std::replace_if(trimmed.begin(), trimmed.end(), beyond_bmp, L'_');
    // A name that was empty, or trimmed away to nothing, becomes "_", so the base always receives
    // at least one character.
    if (trimmed.empty())
        trimmed = L"_";
    return udb_validator::get_safe_name(trimmed);
}

// Table names use the full forbidden set (all_chars true). Both lists are registered as names
// already in use, in the order given.
sql_new_tn_validator::sql_new_tn_validator(const std::vector<std::wstring>& first,
                                           const std::vector<std::wstring>& second)
    : sql_new_validator(true) {
    tk_logger::write(tk_log_entry, "sql_new_tn_validator::ctor");
    for (const auto& n : first)
        add_existing_name(n);
    for (const auto& n : second)
        add_existing_name(n);
}

bool sql_new_tn_validator::is_acceptable(const std::wstring& name) {
    // Checked before anything else, so such a name is refused even when it would otherwise pass.
    if (name.starts_with(old_name_prefix)) {
        tk_logger::write(tk_log_detail, "The prefix of an old server's name");
        return false;
    }
    // Compares the estimated on-disk size, not the character count: 60 spaces would pass the
    // 64-character limit but take 300 bytes, more than the 251 allowed.
    if (sql_file_name_bytes(name) > max_file_name_bytes) {
        tk_logger::write(tk_log_detail, "File name too long");
        return false;
    }
    return sql_new_validator::is_acceptable(name);
}

// First the prefix, then the byte budget, then the parent's trimming and beyond-BMP replacement;
// because the budget loop runs before trimming, a leading or trailing space it replaces becomes
// '_' and is no longer trimmed.
std::wstring sql_new_tn_validator::get_safe_name(const std::wstring& name) {
    std::wstring safe = name;
    // "#mysql50#t" becomes "_mysql50#t", which no longer carries the prefix.
    if (safe.starts_with(old_name_prefix))
        safe[0] = L'_';
    std::size_t bytes = sql_file_name_bytes(safe);
    // Walks from the front, turning each multi-byte character into '_' (one byte) until the total
    // fits. For 60 characters of 5 bytes, 300 bytes, each replacement saves 4: after 12 the total
    // is 252, still too big, and the 13th brings it to 248, so the loop stops there and the
    // remaining 47 characters are kept.
    for (std::size_t i = 0; i < safe.size() && bytes > max_file_name_bytes; ++i) {
        if (const std::size_t each = file_char_bytes(safe[i]); each > 1) {
            safe[i] = L'_';
            // Keeps the running total exact without re-measuring: a 3-byte character saves 2, a
            // 5-byte one saves 4.
            bytes -= each - 1;
        }
    }
    return sql_new_validator::get_safe_name(safe);
}

// The sum of file_char_bytes over the name; an empty name gives 0. Shared by the table-name check
// and its repair, so both measure the same way.
std::size_t sql_file_name_bytes(const std::wstring& name) {
    std::size_t bytes = 0;
    for (const wchar_t c : name)
        bytes += file_char_bytes(c);
    return bytes;
}

// Field names use the short forbidden set, so characters such as ':' and '/' stay allowed; every
// schema entry's name is registered as already in use.
sql_new_fn_validator::sql_new_fn_validator(const udb_schema& schema) : sql_new_validator(false) {
    tk_logger::write(tk_log_entry, "sql_new_fn_validator::ctor( const udb_schema& )");
    tk_logger::write(tk_log_entry, "Schema size=%d", schema.size());
    for (std::size_t i = 0; i < schema.size(); ++i) {
        tk_logger::write(tk_log_detail, "Process schema[%d]", i);
        add_existing_name(schema[i].name);
    }
    tk_logger::write(tk_log_detail, "sql_new_fn_validator::ctor - end");
}

// Registers the names of a record's fields the same way the schema constructor does.
sql_new_fn_validator::sql_new_fn_validator(const udb_record& record) : sql_new_validator(false) {
    tk_logger::write(tk_log_entry, "sql_new_fn_validator::ctor( const udb_record& )");
    tk_logger::write(tk_log_entry, "Record size=%d", record.size());
    for (std::size_t i = 0; i < record.size(); ++i) {
        tk_logger::write(tk_log_detail, "Process record[%d]", i);
        add_existing_name(record[i].name);
    }
    tk_logger::write(tk_log_detail, "sql_new_fn_validator::ctor - end");
}

// Index names also use the short forbidden set; each existing index name is registered.
sql_new_in_validator::sql_new_in_validator(const udb_indexes& indexes) : sql_new_validator(false) {
    tk_logger::write(tk_log_entry, "sql_new_in_validator::ctor");
    for (const auto& index : indexes)
        add_existing_name(index.name);
}

// The base gets the same 64 as the new family; the reserved words go into restricted_names, and no
// illegal_chars are set here, since is_acceptable and get_safe_name test characters with
// is_old_name_char.
sql_old_validator::sql_old_validator() : udb_validator(64) {
    tk_logger::write(tk_log_entry, "sql_old_validator::ctor");
    restricted_names.assign(sql_reserved_words.begin(), sql_reserved_words.end());
}

bool sql_old_validator::is_acceptable(const std::wstring& name) {
    tk_logger::write(tk_log_entry, "sql_old_validator::is_acceptable(%s)", name);
    // The base runs first, so length, reserved words and existing names are tested there before
    // the character and all-digit checks below.
    if (!udb_validator::is_acceptable(name))
        return false;
    for (wchar_t c : name) {
        if (!is_old_name_char(c)) {
            tk_logger::write(tk_log_entry, "Name contains invalid symbol: '%c'", c);
            return false;
        }
    }
    // "123" is refused while "1a" passes; together with the order above, this also refuses an
    // empty name.
    if (all_digits(name)) {
        tk_logger::write(tk_log_entry, "Name consists of digits only");
        return false;
    }
    return true;
}

// Replaces every character outside is_old_name_char with '_', then fixes empty and all-digit
// results before the base finishes the name.
std::wstring sql_old_validator::get_safe_name(const std::wstring& name) {
    tk_logger::write(tk_log_entry, "sql_old_validator::get_safe_name(%s)", name);
    std::wstring copy = name;
    for (wchar_t& c : copy) {
        if (!is_old_name_char(c))
            c = L'_';
    }
    // The empty test must come before all_digits, which is true on "" and would lead to writing
    // copy[0] of an empty string.
    if (copy.empty())
        copy = L"_";
    else if (all_digits(copy))
        copy[0] = L'_';
    return udb_validator::get_safe_name(copy);
}

sql_old_dn_validator::sql_old_dn_validator() {
    tk_logger::write(tk_log_entry, "sql_old_dn_validator::ctor");
}

// Database names also may not begin with a digit, so "1a" passes the old field rules but is
// refused here.
bool sql_old_dn_validator::is_acceptable(const std::wstring& name) {
    tk_logger::write(tk_log_entry, "sql_old_dn_validator::is_acceptable(%s)", name);
    if (!sql_old_validator::is_acceptable(name))
        return false;
    // front() is safe because sql_old_validator::is_acceptable has already refused an empty name
    // through all_digits.
    return !(name.front() >= L'0' && name.front() <= L'9');
}

// Registers both lists of existing table names on top of the default sql_old_validator setup.
sql_old_tn_validator::sql_old_tn_validator(const std::vector<std::wstring>& first,
                                           const std::vector<std::wstring>& second) {
    tk_logger::write(tk_log_entry, "sql_old_tn_validator::ctor");
    for (const auto& n : first)
        add_existing_name(n);
    for (const auto& n : second)
        add_existing_name(n);
}

// Registers each schema field name as already in use.
sql_old_fn_validator::sql_old_fn_validator(const udb_schema& schema) {
    tk_logger::write(tk_log_entry, "sql_old_fn_validator::ctor( const udb_schema& )");
    for (std::size_t i = 0; i < schema.size(); ++i)
        add_existing_name(schema[i].name);
}

// Registers each field name of the record as already in use.
sql_old_fn_validator::sql_old_fn_validator(const udb_record& record) {
    tk_logger::write(tk_log_entry, "sql_old_fn_validator::ctor( const udb_schema& )");
    for (std::size_t i = 0; i < record.size(); ++i)
        add_existing_name(record[i].name);
}

// Registers each existing index name as already in use.
sql_old_in_validator::sql_old_in_validator(const udb_indexes& indexes) {
    tk_logger::write(tk_log_entry, "sql_old_in_validator::ctor");
    for (const auto& index : indexes)
        add_existing_name(index.name);
}

namespace {

// Wraps the name in backquotes and doubles each backquote inside it, so "a`b" becomes "`a``b`"; an
// empty name gives "``".
std::wstring backquoted(const std::wstring& name) {
    std::wstring quoted = L"`";
    for (wchar_t c : name) {
        if (c == L'`')
            quoted += L'`';
        quoted += c;
    }
    return quoted + L"`";
}

}  // namespace

// sql_engine::instance() is called and its result is not used. A name over 64 characters is cut to
// its first 63 before quoting, so 70 characters become 63; backquotes are doubled after the cut,
// so the result can hold more than 65 characters.
std::wstring mysql_quote_name(const std::wstring& name) {
    sql_engine::instance();
    return backquoted(name.size() > 64 ? name.substr(0, 63) : name);
}

// For an old server the name is returned bare, so it must already satisfy the old rules; otherwise
// it is backquoted with no length cut, unlike mysql_quote_name.
std::wstring mysql_quote_by_version(const std::wstring& name) {
    const sql_engine& engine = sql_engine::instance();
    tk_logger::write(tk_log_detail, "is_old_version(%08X)", engine.server_version);
    return engine.is_old_version() ? name : backquoted(name);
}

// Text meant for an SQL comment is passed through tk_control_safe unchanged otherwise.
std::wstring sql_comment_safe(const std::wstring& text) {
    return tk_control_safe(text);
}

// The factory methods below share one shape: log the server version, then build the old or the new
// family by is_old_version(). The caller owns the result through the returned unique_ptr.
std::unique_ptr<udb_validator> sql_engine::create_tn_validator(
    const std::vector<std::wstring>& first, const std::vector<std::wstring>& second) {
    tk_logger::write(tk_log_detail, "sql_engine::create_tn_validator");
    tk_logger::write(tk_log_detail, "is_old_version(%08X)", server_version);
    if (is_old_version())
        return std::make_unique<sql_old_tn_validator>(first, second);
    return std::make_unique<sql_new_tn_validator>(first, second);
}

// A new server's database names get the full forbidden set through sql_new_validator(true), but
// not the file-name budget or prefix checks of the table-name validator; no existing names are
// registered.
std::unique_ptr<udb_validator> sql_engine::create_dn_validator() {
    tk_logger::write(tk_log_detail, "sql_engine::create_dn_validator");
    tk_logger::write(tk_log_detail, "is_old_version(%08X)", server_version);
    if (is_old_version())
        return std::make_unique<sql_old_dn_validator>();
    return std::make_unique<sql_new_validator>(true);
}

// Both fn overloads differ only in where the existing field names come from.
std::unique_ptr<udb_validator> sql_engine::create_fn_validator(const udb_schema& schema) {
    tk_logger::write(tk_log_detail, "sql_engine::create_fn_validator( const udb_schema& )");
    tk_logger::write(tk_log_detail, "is_old_version(%08X)", server_version);
    if (is_old_version())
        return std::make_unique<sql_old_fn_validator>(schema);
    return std::make_unique<sql_new_fn_validator>(schema);
}

std::unique_ptr<udb_validator> sql_engine::create_fn_validator(const udb_record& record) {
    tk_logger::write(tk_log_detail, "sql_engine::create_fn_validator( const udb_record& )");
    tk_logger::write(tk_log_detail, "is_old_version(%08X)", server_version);
    if (is_old_version())
        return std::make_unique<sql_old_fn_validator>(record);
    return std::make_unique<sql_new_fn_validator>(record);
}

// Index names go to the old or new index validator, each seeded with the existing index names.
std::unique_ptr<udb_validator> sql_engine::create_in_validator(const udb_indexes& indexes) {
    tk_logger::write(tk_log_detail, "sql_engine::create_in_validator");
    tk_logger::write(tk_log_detail, "is_old_version(%08X)", server_version);
    if (is_old_version())
        return std::make_unique<sql_old_in_validator>(indexes);
    return std::make_unique<sql_new_in_validator>(indexes);
}
