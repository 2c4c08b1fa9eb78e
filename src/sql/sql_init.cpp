#include "sql/sql_init.hpp"

#include <algorithm>
#include <cstdlib>

#include "sql/sql_engine.hpp"
#include "sql/sql_util.hpp"
#include "sql/sql_vali.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

constexpr std::size_t max_key_columns = 16;
constexpr std::uint32_t old_key_size_limit = 256;  // characters, servers before 4.1.0
constexpr std::size_t old_key_count = 15;
constexpr std::size_t new_key_count = 31;
constexpr std::uint32_t bytes_per_char = 4;  // utf8mb4

bool is_blob_kind(ole_vartype vt) {
    return vt == VT_BLOB || vt == VT_BLOB_OBJECT;
}

bool contains(const std::vector<std::wstring>& list, const std::wstring& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The column's MySQL type is one of the TEXT types: a text of unknown length
// or of more than 255 characters that no key turned into a VARCHAR.
bool has_text_type(const t_ftd& column) {
    if (column.vartype != VT_BSTR)
        return false;
    const std::wstring type =
        column.native_type.empty() ? get_sql_native_type(column, true) : column.native_type;
    return type.find(L"TEXT") != std::wstring::npos;
}

// The DEFAULT clause inside a comment only MariaDB 10.2.1 and later run. A
// "*/" in the literal would end the comment early: its '/' is written "\/",
// which the literal reads as '/'.
std::wstring mariadb_only_default(const std::wstring& literal) {
    static_assert(sql_ver_mariadb_text_defaults == 0x0A0201, "the comment names 10.2.1");
    std::wstring text = L"/*M!100201 DEFAULT ";
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == L'/' && i > 0 && literal[i - 1] == L'*')
            text += L'\\';
        text += literal[i];
    }
    return text + L"*/";
}

// The final names of the columns that `indexes` (source names) use.
std::vector<std::wstring> key_column_names(const udb_indexes& indexes, const t_names_map& renames);

}  // namespace

sql_schema_initializer::sql_schema_initializer(const std::wstring& table, const udb_schema& source,
                                               const udb_indexes& indexes,
                                               std::wstring& auto_column)
    : table_(table),
      auto_column_(auto_column),
      indexes_(indexes),
      validator_(sql_engine::instance().create_fn_validator(source)),
      source_(source) {
    tk_logger::write(tk_log_entry, "sql_schema_initializer::ctor");
    for (std::size_t i = 0; i < source.size(); ++i) {
        const t_ftd& column = source[i];
        const bool accepted = validator_->is_acceptable(column.name);
        const std::wstring name = accepted ? column.name : validator_->get_safe_name(column.name);
        auto copy = column.clone();
        copy->name = name;
        tk_logger::write(tk_log_entry, L"GOT FIELD: name=%s, type=%d, flags=%d, description=%s",
                         name, copy->vartype, copy->dw_reserved, copy->comment);
        schema_.push_back(std::move(copy));
        if (!accepted) {
            tk_logger::write(tk_log_entry, L"Store generated column name '%s'", name);
            validator_->add_existing_name(name);
            validator_->add_mapped_pair(column.name, name);
        }
        // A later column of the same name in any letter case gets a safe name.
        validator_->restricted_names.push_back(name);
    }
}

sql_schema_initializer::~sql_schema_initializer() = default;

t_names_map sql_schema_initializer::renames() const {
    t_names_map map;
    for (const auto& [source, mapped] : validator_->mapped_pairs)
        map.add(source, mapped);
    return map;
}

bool sql_schema_initializer::can_have_auto_num(const t_ftd* column) {
    tk_logger::write(tk_log_detail, "sql_schema_initializer::can_have_auto_num");
    if (!column)
        throw tk_mail_assertion("..\\SQL/sql_init", 64);
    return ole_variant::is_integral(column->vartype);
}

bool sql_schema_initializer::can_have_def_value(const t_ftd* column) {
    tk_logger::write(tk_log_detail, "sql_schema_initializer::can_have_def_value");
    if (!column)
        throw tk_mail_assertion("..\\SQL/sql_init", 78);
    if (column->auto_increment) {
        tk_logger::write(tk_log_entry,
                         "WARNING: auto_increment columns cannot have default value!");
        return false;
    }
    if (is_blob_kind(column->vartype))
        return false;
    if (has_text_type(*column))
        return sql_engine::instance().text_defaults != sql_text_defaults::left_out;
    return true;
}

void sql_schema_initializer::get_init_chunks(std::vector<std::wstring>& chunks) {
    tk_logger::write(tk_log_entry, "sql_schema_initializer::get_init_chunks(n_columns=%d)",
                     schema_.size());
    auto_column_.clear();
    const sql_engine& engine = sql_engine::instance();
    for (std::size_t i = 0; i < schema_.size(); ++i) {
        const t_ftd& column = schema_[i];
        tk_logger::write(tk_log_detail, L"Processing field '%s'", column.name);
        std::wstring clause = mysql_quote_by_version(column.name) + L" ";
        clause +=
            column.native_type.empty() ? get_sql_native_type(column, false) : column.native_type;
        if (!engine.is_old_version() &&
            ((column.native_type.empty() && column.vartype == VT_BSTR) ||
             column.native_type.find(L"CHAR") != std::wstring::npos ||
             column.native_type.find(L"TEXT") != std::wstring::npos)) {
            clause += L" CHARACTER SET " + engine.charset;
            // A binary collation: keys compare values as PostgreSQL does.
            if (!engine.collation.empty())
                clause += L" COLLATE " + engine.collation;
        }
        const std::wstring& source_name = source_[i].name;
        if (column.b_not_null || column.auto_increment || indexes_.is_idx_field(source_name, true))
            clause += L" NOT NULL";
        else if (engine.server_version != 0 && engine.server_version < sql_ver_not_null_keys &&
                 indexes_.is_idx_field(source_name, false))
            clause += L" NOT NULL";
        if (can_have_def_value(&column)) {
            const std::wstring def = make_mysql_def_val(column);
            tk_logger::write(tk_log_detail, L"got def value: %s", def);
            if (!def.empty()) {
                const bool comment = engine.text_defaults == sql_text_defaults::mariadb_comment &&
                                     has_text_type(column);
                clause += comment ? L" " + mariadb_only_default(def) : L" DEFAULT " + def;
            }
        } else if (!column.default_value.is_null() && has_text_type(column)) {
            tk_logger::write(tk_log_milestone,
                             L"Default value of column '%s' is left out: the server takes no "
                             L"default for a TEXT column",
                             column.name);
        }
        if (column.auto_increment && can_have_auto_num(&column)) {
            if (!auto_column_.empty())
                throw tk_mail_assertion("sql_init", 138);
            auto_column_ = column.name;
            clause += L" AUTO_INCREMENT";
        }
        if (!column.comment.empty()) {
            tk_logger::write(tk_log_detail, L"Setting column's comment: '%s'", column.comment);
            clause += L" COMMENT " + sql_quote_text(std::wstring_view(column.comment));
        }
        chunks.push_back(std::move(clause));
    }
}

sql_indexes_initializer::sql_indexes_initializer(udb_schema& schema, const udb_indexes& source,
                                                 const std::wstring& auto_column,
                                                 const t_names_map& renames)
    : auto_column_(auto_column), schema_(schema), renames_(renames) {
    tk_logger::write(tk_log_detail, "sql_indexes_initializer::ctor");
    auto validator = sql_engine::instance().create_in_validator(source);
    for (const udb_index& index : source) {
        const bool accepted = validator->is_acceptable(index.name);
        const std::wstring name = accepted ? index.name : validator->get_safe_name(index.name);
        std::vector<std::wstring> fields;
        for (const std::wstring& field : index.fields) {
            // Exact first: `Name` and `name` may be two columns, and only
            // one of them renamed.
            if (renames_.count(field) || schema_.get_field1(field).name == field)
                fields.push_back(renames_.get_mapped_name(field, true));
            else
                fields.push_back(renames_.get_mapped_name(field, false));
        }
        indexes_.push_back(udb_index(name, index.unique, index.primary, fields));
        if (!accepted) {
            tk_logger::write(tk_log_entry, L"Store generated index name '%s'", name);
            validator->add_existing_name(name);
        }
        validator->restricted_names.push_back(name);
    }
    if (!sql_engine::instance().is_old_version())
        widen_key_columns();
}

std::uint32_t sql_indexes_initializer::key_byte_limit() {
    const std::wstring engine = sql_engine::instance().get_engine();
    return tk_wstring::compare_nocase(engine, L"InnoDB") == 0 ? 3072 : 1000;
}

bool sql_indexes_initializer::is_considered(std::size_t position) const {
    const std::size_t limit =
        sql_engine::instance().is_old_version() ? old_key_count : new_key_count;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < indexes_.size() && counted < limit; ++i) {
        const std::size_t n = indexes_[i].fields.size();
        if (n == 0 || n > max_key_columns)
            continue;
        if (i == position)
            return true;
        ++counted;
    }
    return false;
}

void sql_indexes_initializer::widen_key_columns() {
    const std::uint32_t limit = key_byte_limit();
    std::vector<std::pair<std::wstring, std::uint32_t>> widths;  // column -> characters
    for (std::size_t k = 0; k < indexes_.size(); ++k) {
        if (!is_considered(k))
            continue;
        std::uint32_t fixed = 0;
        std::vector<std::wstring> unknown;
        bool possible = true;
        for (const std::wstring& field : indexes_[k].fields) {
            t_ftd* column = schema_.find(field);
            if (!column || is_blob_kind(column->vartype)) {
                possible = false;
                break;
            }
            if (column->vartype != VT_BSTR)
                fixed += column->size;
            else if (column->size == 0)
                unknown.push_back(column->name);
            else
                fixed += column->size * bytes_per_char;
        }
        if (!possible || fixed > limit)
            continue;
        for (const std::wstring& field : indexes_[k].fields) {
            const t_ftd* column = schema_.find(field);
            if (column->vartype == VT_BSTR && column->size > 255)
                widths.emplace_back(column->name, column->size);
        }
        if (unknown.empty())
            continue;
        const std::uint32_t each =
            (limit - fixed) / (bytes_per_char * static_cast<std::uint32_t>(unknown.size()));
        if (each == 0)
            continue;
        for (const auto& name : unknown)
            widths.emplace_back(name, each);
    }
    // A column in several keys takes the narrowest width, so every key fits.
    for (const auto& [name, width] : widths) {
        t_ftd* column = schema_.find(name);
        const std::uint32_t current = contains(widened_, column->name) ? column->size : 0;
        if (current != 0 && current <= width)
            continue;
        column->size = width;
        column->native_type = L"VARCHAR(" + std::to_wstring(width) + L")";
        if (!contains(widened_, column->name))
            widened_.push_back(column->name);
        tk_logger::write(tk_log_entry, L"Key column '%s' becomes VARCHAR(%d)", column->name, width);
    }
}

void sql_indexes_initializer::get_init_chunks(std::vector<std::wstring>& chunks) {
    tk_logger::write(tk_log_detail, "sql_indexes_initializer::get_init_chunks(n_indexes=%d)",
                     indexes_.size());
    const sql_engine& engine = sql_engine::instance();
    const bool old_rules = engine.is_old_version();
    const std::uint32_t limit = old_rules ? old_key_size_limit : key_byte_limit();
    const std::size_t max_count = old_rules ? old_key_count : new_key_count;
    bool auto_covered = false;
    std::size_t count = 0;
    for (const udb_index& index : indexes_) {
        tk_logger::write(tk_log_entry, L"Process index '%s'", index.name);
        if (index.fields.empty()) {
            tk_logger::write(tk_log_detail, L"Skip index '%s' as it is built on empty fields list",
                             index.name);
            continue;
        }
        if (index.fields.size() > max_key_columns) {
            tk_logger::write(tk_log_entry, "Max number of indexes has been reached");
            continue;
        }
        std::wstring clause = index.primary  ? L"PRIMARY KEY"
                              : index.unique ? L"UNIQUE " + mysql_quote_name(index.name)
                                             : L"INDEX " + mysql_quote_name(index.name);
        clause += L" (";
        std::uint32_t key_size = 0;
        std::wstring dropped;
        for (std::size_t i = 0; i < index.fields.size() && dropped.empty(); ++i) {
            const std::wstring& field = index.fields[i];
            if (i > 0)
                clause += L", ";
            tk_logger::write(tk_log_detail, L"Process idx.field %s", field);
            if (!auto_covered && !auto_column_.empty() &&
                tk_wstring::compare_nocase(field, auto_column_) == 0) {
                tk_logger::write(tk_log_entry, "Got index for auto_increment field");
                auto_covered = true;
            }
            clause += mysql_quote_name(field);
            const t_ftd* column = schema_.find(field);
            if (!column) {
                tk_logger::write(tk_log_entry, L"Index column '%s' is not found", field);
                dropped = L"its column '" + field + L"' is not in the table";
                break;
            }
            const bool text = column->vartype == VT_BSTR;
            const bool keyable_text = text && (contains(widened_, column->name) ||
                                               (column->size >= 1 && column->size <= 255));
            if (is_blob_kind(column->vartype) || (text && !keyable_text)) {
                tk_logger::write(tk_log_entry, "Indexes on BLOBs are not allowed");
                dropped = L"no key type holds its column '" + field + L"'";
                break;
            }
            // The old servers count characters; the new rules count bytes,
            // as the table engine's key length limit does.
            key_size += (text && !old_rules) ? column->size * bytes_per_char : column->size;
            tk_logger::write(tk_log_detail, "is_old_version(%08X)", engine.server_version);
            if (key_size > limit) {
                tk_logger::write(tk_log_entry, "Index is too big");
                dropped = L"its columns exceed the key length limit of " + std::to_wstring(limit) +
                          (old_rules ? L" characters" : L" bytes");
                break;
            }
        }
        if (dropped.empty()) {
            clause += L")";
            chunks.push_back(std::move(clause));
        } else {
            dropped_.push_back(L"The key '" + index.name + L"' was not created: " + dropped);
        }
        ++count;
        tk_logger::write(tk_log_detail, "is_old_version(%08X)", engine.server_version);
        if (count >= max_count)
            break;
    }
    if (!auto_column_.empty() && !auto_covered) {
        tk_logger::write(tk_log_entry, "Creating index for auto-field");
        auto in_validator = sql_engine::instance().create_in_validator(indexes_);
        // Not the name of another key either: the server refuses two keys
        // of one name.
        const std::wstring name =
            in_validator->is_acceptable(auto_column_) && !in_validator->is_duplicated(auto_column_)
                ? auto_column_
                : in_validator->get_safe_name(auto_column_);
        chunks.push_back(L"INDEX " + mysql_quote_name(name) + L" (" +
                         mysql_quote_name(auto_column_) + L")");
    }
}

std::wstring sql_table_definition::body(const std::wstring& line_end) const {
    std::wstring text;
    auto add = [&](const std::vector<std::wstring>& clauses) {
        for (const auto& clause : clauses) {
            if (!text.empty())
                text += L"," + line_end;
            text += L"  " + clause;
        }
    };
    add(column_clauses);
    add(index_clauses);
    return text;
}

std::wstring sql_table_definition::auto_increment_option() const {
    return auto_increment_start > 1 ? L" AUTO_INCREMENT=" + std::to_wstring(auto_increment_start)
                                    : std::wstring();
}

sql_table_definition sql_build_table_definition(const std::wstring& table, const udb_schema& source,
                                                const udb_indexes& indexes,
                                                const std::wstring& table_engine) {
    sql_table_definition definition;
    std::wstring auto_column;
    sql_schema_initializer columns(table, source, indexes, auto_column);
    definition.renames = columns.renames();
    sql_indexes_initializer keys(columns.schema(), indexes, auto_column, definition.renames);
    definition.engine =
        sql_fit_row_size(table, columns.schema(), key_column_names(indexes, definition.renames),
                         table_engine.empty() ? sql_engine::instance().get_engine() : table_engine);
    columns.get_init_chunks(definition.column_clauses);
    keys.get_init_chunks(definition.index_clauses);
    definition.dropped_keys = keys.dropped_keys();
    definition.columns = columns.schema();
    if (!auto_column.empty())
        definition.auto_increment_start = source.seed;
    return definition;
}

namespace {

// The bytes a column takes in the server's row (`server`, the 65,535-byte
// rule, where a BLOB or TEXT counts its pointer) and in InnoDB's DYNAMIC
// record (`innodb`, where a value that can go off the page counts its
// 20-byte pointer and length); `text` for a VARCHAR that TEXT can replace.
struct row_bytes {
    std::uint32_t server = 0;
    std::uint32_t innodb = 0;
    bool varchar = false;
};

std::uint32_t number_in(const std::wstring& type, std::size_t from) {
    return static_cast<std::uint32_t>(std::wcstoul(type.c_str() + from, nullptr, 10));
}

std::uint32_t decimal_bytes(std::uint32_t digits) {
    static constexpr std::uint32_t leftover[] = {0, 1, 1, 2, 2, 3, 3, 4, 4};
    return digits / 9 * 4 + leftover[digits % 9];
}

row_bytes bytes_of(const t_ftd& column) {
    constexpr std::uint32_t off_page = 22;  // 20-byte pointer, 2 length bytes
    const std::wstring type =
        column.native_type.empty() ? get_sql_native_type(column, false) : column.native_type;
    const auto open = type.find(L'(');
    const std::wstring bare = type.substr(0, open);
    const std::uint32_t arg = open == std::wstring::npos ? 0 : number_in(type, open + 1);
    auto var = [&](std::uint32_t bytes, bool varchar) {
        const std::uint32_t length = bytes > 255 ? 2 : 1;
        return row_bytes{bytes + length, bytes > 255 ? off_page : bytes + length, varchar};
    };
    auto fixed = [](std::uint32_t bytes) { return row_bytes{bytes, bytes, false}; };
    if (bare.find(L"TEXT") != std::wstring::npos || bare.find(L"BLOB") != std::wstring::npos) {
        const std::uint32_t pointer = bare.starts_with(L"TINY")     ? 9
                                      : bare.starts_with(L"MEDIUM") ? 11
                                      : bare.starts_with(L"LONG")   ? 12
                                                                    : 10;
        return {pointer, off_page, false};
    }
    if (bare.starts_with(L"VARCHAR"))
        return var(arg * bytes_per_char, true);
    if (bare.starts_with(L"VARBINARY"))
        return var(arg, false);
    if (bare.starts_with(L"CHAR"))
        return var(arg * bytes_per_char, false);
    if (bare.starts_with(L"BINARY"))
        return fixed(std::max<std::uint32_t>(arg, 1));
    if (bare.starts_with(L"DECIMAL")) {
        const std::uint32_t precision = open == std::wstring::npos ? 10 : arg;
        const auto comma = type.find(L',', open == std::wstring::npos ? 0 : open);
        const std::uint32_t scale = comma == std::wstring::npos ? 0 : number_in(type, comma + 1);
        return fixed(decimal_bytes(precision - std::min(scale, precision)) + decimal_bytes(scale));
    }
    const std::uint32_t fraction = (arg + 1) / 2;
    if (bare.starts_with(L"DATETIME"))
        return fixed(5 + fraction);
    if (bare.starts_with(L"TIMESTAMP"))
        return fixed(4 + fraction);
    if (bare.starts_with(L"TIME"))
        return fixed(3 + fraction);
    if (bare.starts_with(L"DATE"))
        return fixed(3);
    if (bare.starts_with(L"TINYINT") || bare.starts_with(L"BIT"))
        return fixed(1);
    if (bare.starts_with(L"SMALLINT"))
        return fixed(2);
    if (bare.starts_with(L"INT") || bare.starts_with(L"FLOAT"))
        return fixed(4);
    return fixed(8);  // BIGINT, DOUBLE, and the widest of anything else
}

std::vector<std::wstring> key_column_names(const udb_indexes& indexes, const t_names_map& renames) {
    std::vector<std::wstring> names;
    for (const udb_index& index : indexes)
        for (const std::wstring& field : index.fields)
            names.push_back(renames.count(field) ? renames.get_mapped_name(field, true) : field);
    return names;
}

}  // namespace

std::wstring sql_fit_row_size(const std::wstring& table, udb_schema& schema,
                              const std::vector<std::wstring>& key_columns,
                              const std::wstring& table_engine) {
    if (sql_engine::instance().is_old_version())
        return table_engine;
    auto refuse = [&](const std::wstring& why) {
        throw tk_exception(L"Table '" + table + L"' was not created: " + why, tk_level_continue);
    };
    std::wstring engine = table_engine;
    bool innodb = tk_wstring::compare_nocase(engine, L"InnoDB") == 0;
    if (schema.size() > sql_myisam_max_columns)
        refuse(tk::format(L"its %d columns are more than any MySQL table engine holds (%d)",
                          schema.size(), sql_myisam_max_columns));
    if (innodb && schema.size() > sql_innodb_max_columns) {
        tk_logger::write(tk_log_milestone,
                         L"Table '%s' has %d columns, more than InnoDB holds: created as MyISAM",
                         table, schema.size());
        engine = L"MyISAM";
        innodb = false;
    }
    auto is_key = [&](const std::wstring& name) {
        for (const auto& key : key_columns)
            if (tk_wstring::compare_nocase(key, name) == 0)
                return true;
        return false;
    };
    std::vector<row_bytes> sizes;
    std::uint32_t nullable = 0;
    for (std::size_t i = 0; i < schema.size(); ++i) {
        sizes.push_back(bytes_of(schema[i]));
        if (!schema[i].b_not_null && !is_key(schema[i].name))
            ++nullable;
    }
    // The NULL flags; InnoDB adds its record header and hidden row id,
    // transaction id and roll pointer.
    const std::uint32_t flags = (nullable + 7) / 8;
    auto total = [&](bool in_innodb) {
        std::uint64_t sum = flags + (in_innodb ? 5 + 19 : 1);
        for (const auto& size : sizes)
            sum += in_innodb ? size.innodb : size.server;
        return sum;
    };
    // The widest VARCHAR outside every key whose move shrinks the row.
    auto widest = [&](bool in_innodb) {
        std::size_t best = schema.size();
        for (std::size_t i = 0; i < schema.size(); ++i) {
            const row_bytes& size = sizes[i];
            if (!size.varchar || is_key(schema[i].name))
                continue;
            const std::uint32_t now = in_innodb ? size.innodb : size.server;
            if (now <= 22)
                continue;
            if (best == schema.size() ||
                now > (in_innodb ? sizes[best].innodb : sizes[best].server))
                best = i;
        }
        return best;
    };
    auto fits = [&](bool in_innodb) {
        return in_innodb ? total(true) < sql_innodb_row_bytes : total(false) <= sql_max_row_bytes;
    };
    for (bool in_innodb : {false, true}) {
        if (in_innodb && !innodb)
            break;
        while (!fits(in_innodb)) {
            const std::size_t i = widest(in_innodb);
            if (i == schema.size())
                break;
            t_ftd& column = schema[i];
            tk_logger::write(tk_log_milestone,
                             L"Table '%s': column '%s' becomes TEXT so the row fits", table,
                             column.name);
            column.native_type = L"TEXT";
            sizes[i] = bytes_of(column);
        }
    }
    if (!fits(false))
        refuse(
            tk::format(L"its key and fixed-size columns need %d bytes of the row, more than "
                       L"the %d a MySQL row holds",
                       total(false), sql_max_row_bytes));
    if (innodb && !fits(true)) {
        tk_logger::write(tk_log_milestone,
                         L"Table '%s': its fixed-size columns need %d bytes, more than an InnoDB "
                         L"row holds: created as MyISAM",
                         table, total(true));
        engine = L"MyISAM";
    }
    return engine;
}
