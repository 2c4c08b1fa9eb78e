#include "sql/sql_vali.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/text_locale.hpp"
#include "sql/sql_engine.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

constexpr std::array<wchar_t, 14> sql_forbidden_chars = {
    L'`', L'"', L'\'', L'^', L'*', L'\\', L';', L'+', L'|', L':', L'<', L'>', L'?', L'/'};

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

bool is_control(wchar_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// MySQL keeps identifiers in utf8mb3: a character beyond the Basic
// Multilingual Plane is refused ("Invalid utf8mb4 character string") even
// where the data is utf8mb4.
bool beyond_bmp(wchar_t c) {
    return static_cast<std::uint32_t>(c) > 0xFFFF;
}

bool is_old_name_char(wchar_t c) {
    return c == L'_' || c == L'$' || (!beyond_bmp(c) && platform::is_alnum_any(c));
}

bool all_digits(const std::wstring& name) {
    return std::all_of(name.begin(), name.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

}  // namespace

sql_new_validator::sql_new_validator(bool all_chars) : udb_validator(64) {
    tk_logger::write(tk_log_entry, "sql_new_validator::ctor");
    illegal_chars.assign(sql_forbidden_chars.begin(),
                         sql_forbidden_chars.begin() + (all_chars ? 14 : 8));
    // Control characters are illegal too: the base then refuses them and
    // replaces them by '_' in a safe name.
    for (wchar_t c = 0; c <= 0x9F; ++c) {
        if (is_control(c))
            illegal_chars.push_back(c);
    }
}

bool sql_new_validator::is_acceptable(const std::wstring& name) {
    tk_logger::write(tk_log_entry, "sql_new_validator::is_acceptable(%s)", name);
    if (name.empty() || name.size() > 64) {
        tk_logger::write(tk_log_detail, "Invalid length");
        return false;
    }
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
    std::wstring trimmed = tk_trim(name);
    std::replace_if(trimmed.begin(), trimmed.end(), beyond_bmp, L'_');
    if (trimmed.empty())
        trimmed = L"_";
    return udb_validator::get_safe_name(trimmed);
}

sql_new_tn_validator::sql_new_tn_validator(const std::vector<std::wstring>& first,
                                           const std::vector<std::wstring>& second)
    : sql_new_validator(true) {
    tk_logger::write(tk_log_entry, "sql_new_tn_validator::ctor");
    for (const auto& n : first)
        add_existing_name(n);
    for (const auto& n : second)
        add_existing_name(n);
}

sql_new_fn_validator::sql_new_fn_validator(const udb_schema& schema) : sql_new_validator(false) {
    tk_logger::write(tk_log_entry, "sql_new_fn_validator::ctor( const udb_schema& )");
    tk_logger::write(tk_log_entry, "Schema size=%d", schema.size());
    for (std::size_t i = 0; i < schema.size(); ++i) {
        tk_logger::write(tk_log_detail, "Process schema[%d]", i);
        add_existing_name(schema[i].name);
    }
    tk_logger::write(tk_log_detail, "sql_new_fn_validator::ctor - end");
}

sql_new_fn_validator::sql_new_fn_validator(const udb_record& record) : sql_new_validator(false) {
    tk_logger::write(tk_log_entry, "sql_new_fn_validator::ctor( const udb_record& )");
    tk_logger::write(tk_log_entry, "Record size=%d", record.size());
    for (std::size_t i = 0; i < record.size(); ++i) {
        tk_logger::write(tk_log_detail, "Process record[%d]", i);
        add_existing_name(record[i].name);
    }
    tk_logger::write(tk_log_detail, "sql_new_fn_validator::ctor - end");
}

sql_new_in_validator::sql_new_in_validator(const udb_indexes& indexes) : sql_new_validator(false) {
    tk_logger::write(tk_log_entry, "sql_new_in_validator::ctor");
    for (const auto& index : indexes)
        add_existing_name(index.name);
}

sql_old_validator::sql_old_validator() : udb_validator(64) {
    tk_logger::write(tk_log_entry, "sql_old_validator::ctor");
    restricted_names.assign(sql_reserved_words.begin(), sql_reserved_words.end());
}

bool sql_old_validator::is_acceptable(const std::wstring& name) {
    tk_logger::write(tk_log_entry, "sql_old_validator::is_acceptable(%s)", name);
    if (!udb_validator::is_acceptable(name))
        return false;
    for (wchar_t c : name) {
        if (!is_old_name_char(c)) {
            tk_logger::write(tk_log_entry, "Name contains invalid symbol: '%c'", c);
            return false;
        }
    }
    if (all_digits(name)) {
        tk_logger::write(tk_log_entry, "Name consists of digits only");
        return false;
    }
    return true;
}

std::wstring sql_old_validator::get_safe_name(const std::wstring& name) {
    tk_logger::write(tk_log_entry, "sql_old_validator::get_safe_name(%s)", name);
    std::wstring copy = name;
    for (wchar_t& c : copy) {
        if (!is_old_name_char(c))
            c = L'_';
    }
    if (copy.empty())
        copy = L"_";
    else if (all_digits(copy))
        copy[0] = L'_';
    return udb_validator::get_safe_name(copy);
}

sql_old_dn_validator::sql_old_dn_validator() {
    tk_logger::write(tk_log_entry, "sql_old_dn_validator::ctor");
}

bool sql_old_dn_validator::is_acceptable(const std::wstring& name) {
    tk_logger::write(tk_log_entry, "sql_old_dn_validator::is_acceptable(%s)", name);
    if (!sql_old_validator::is_acceptable(name))
        return false;
    return !(name.front() >= L'0' && name.front() <= L'9');
}

sql_old_tn_validator::sql_old_tn_validator(const std::vector<std::wstring>& first,
                                           const std::vector<std::wstring>& second) {
    tk_logger::write(tk_log_entry, "sql_old_tn_validator::ctor");
    for (const auto& n : first)
        add_existing_name(n);
    for (const auto& n : second)
        add_existing_name(n);
}

sql_old_fn_validator::sql_old_fn_validator(const udb_schema& schema) {
    tk_logger::write(tk_log_entry, "sql_old_fn_validator::ctor( const udb_schema& )");
    for (std::size_t i = 0; i < schema.size(); ++i)
        add_existing_name(schema[i].name);
}

sql_old_fn_validator::sql_old_fn_validator(const udb_record& record) {
    tk_logger::write(tk_log_entry, "sql_old_fn_validator::ctor( const udb_schema& )");
    for (std::size_t i = 0; i < record.size(); ++i)
        add_existing_name(record[i].name);
}

sql_old_in_validator::sql_old_in_validator(const udb_indexes& indexes) {
    tk_logger::write(tk_log_entry, "sql_old_in_validator::ctor");
    for (const auto& index : indexes)
        add_existing_name(index.name);
}

namespace {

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

std::wstring mysql_quote_name(const std::wstring& name) {
    sql_engine::instance();
    return backquoted(name.size() > 64 ? name.substr(0, 63) : name);
}

std::wstring mysql_quote_by_version(const std::wstring& name) {
    const sql_engine& engine = sql_engine::instance();
    tk_logger::write(tk_log_detail, "is_old_version(%08X)", engine.server_version);
    return engine.is_old_version() ? name : backquoted(name);
}

std::wstring sql_comment_safe(const std::wstring& text) {
    return tk_control_safe(text);
}

std::unique_ptr<udb_validator> sql_engine::create_tn_validator(
    const std::vector<std::wstring>& first, const std::vector<std::wstring>& second) {
    tk_logger::write(tk_log_detail, "sql_engine::create_tn_validator");
    tk_logger::write(tk_log_detail, "is_old_version(%08X)", server_version);
    if (is_old_version())
        return std::make_unique<sql_old_tn_validator>(first, second);
    return std::make_unique<sql_new_tn_validator>(first, second);
}

std::unique_ptr<udb_validator> sql_engine::create_dn_validator() {
    tk_logger::write(tk_log_detail, "sql_engine::create_dn_validator");
    tk_logger::write(tk_log_detail, "is_old_version(%08X)", server_version);
    if (is_old_version())
        return std::make_unique<sql_old_dn_validator>();
    return std::make_unique<sql_new_validator>(true);
}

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

std::unique_ptr<udb_validator> sql_engine::create_in_validator(const udb_indexes& indexes) {
    tk_logger::write(tk_log_detail, "sql_engine::create_in_validator");
    tk_logger::write(tk_log_detail, "is_old_version(%08X)", server_version);
    if (is_old_version())
        return std::make_unique<sql_old_in_validator>(indexes);
    return std::make_unique<sql_new_in_validator>(indexes);
}
