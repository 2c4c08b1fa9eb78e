/*
 * Turns a source table's columns and indexes into the column and key clauses of a MySQL or MariaDB
 * CREATE TABLE, along with messages for whatever cannot be carried over.
 * sql_build_table_definition drives the work. sql_schema_initializer first gives each column a
 * name the server accepts and records the renames. sql_indexes_initializer then maps index fields
 * through those renames. sql_fit_row_size may turn wide VARCHARs into TEXT and pick MyISAM. Only
 * after that do the two get_init_chunks calls write the clauses, so the clauses see the fitted
 * column types. Dropped keys and left-out defaults come back as text for the caller to report.
 */
#include "sql/sql_init.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sql/sql_engine.hpp"
#include "sql/sql_util.hpp"
#include "sql/sql_vali.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

// The most columns a plain key takes here; an index with more goes to the hash or prefix path,
// where the prefix path keeps only the first 16.
constexpr std::size_t max_key_columns = 16;
// MariaDB takes up to 32 columns in a key, a hash key included.
constexpr std::size_t max_hash_columns = 32;
// On old servers both the key limit and a text column's key width are counted in characters, not
// bytes.
constexpr std::uint32_t old_key_size_limit = 256;  // characters, servers before 4.1.0
// The most keys emitted for old and new servers; get_init_chunks reports every key past this count
// as not created.
constexpr std::size_t old_key_count = 15;
constexpr std::size_t new_key_count = 31;
// Each character of a text column counts as 4 bytes in key widths, prefix units and row sizes; for
// example, a VARCHAR(100) counts as 400 bytes.
constexpr std::uint32_t bytes_per_char = 4;  // utf8mb4

// Both kinds are binary columns, so a key may take them by a byte prefix.
bool is_blob_kind(ole_vartype vt) {
    return vt == VT_BLOB || vt == VT_BLOB_OBJECT;
}

// The comparison is exact and case-sensitive, so `Id` and `id` count as two names.
bool contains(const std::vector<std::wstring>& list, const std::wstring& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The column's MySQL type is one of the TEXT types: a text of unknown length
// or of more than 255 characters that no key turned into a VARCHAR.
bool has_text_type(const t_ftd& column) {
    // Only VT_BSTR columns qualify; binary columns are checked through sql_is_long_type instead.
    if (column.vartype != VT_BSTR)
        return false;
    const std::wstring type =
        column.native_type.empty() ? get_sql_native_type(column, true) : column.native_type;
    // A substring match, so TINYTEXT, MEDIUMTEXT and LONGTEXT all count as TEXT.
    return type.find(L"TEXT") != std::wstring::npos;
}

// The DEFAULT clause inside a comment only MariaDB 10.2.1 and later run. A
// "*/" in the literal would end the comment early: its '/' is written "\/",
// which the literal reads as '/'.
std::wstring mariadb_only_default(const std::wstring& literal) {
    // Ties the version written into the comment marker to the constant, so the two cannot drift
    // apart without the build failing.
    static_assert(sql_ver_mariadb_text_defaults == 0x0A0201, "the comment names 10.2.1");
    std::wstring text = L"/*M!100201 DEFAULT ";
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == L'/' && i > 0 && literal[i - 1] == L'*')
            text += L'\\';
        text += literal[i];
    }
    return text + L"*/";
}

// A column's default as the source wrote it; NaN and the infinities, which
// have no text of their own, by name.
std::wstring default_text(const t_ftd& column) {
    // Finite values and NULL use the variant's own text.
    const ole_variant& value = column.default_value;
    if (!value.is_nonfinite())
        return value.to_wstring();
    // A float column is read as r4 and anything else as r8; for example, a negative infinite
    // double gives "-Infinity". NaN is tested first because it compares false with 0.
    const double d = value.vt() == VT_R4 ? value.r4() : value.r8();
    return std::isnan(d) ? L"NaN" : d < 0 ? L"-Infinity" : L"Infinity";
}

// The final names of the columns that `indexes` (source names) use, or
// only their primary and unique keys.
std::vector<std::wstring> key_column_names(const udb_indexes& indexes, const t_names_map& renames,
                                           bool unique_only = false);

}  // namespace

// Clones each source column, renaming it when the validator rejects the name, so the caller's
// schema stays untouched. schema_[i] always matches source_[i], which get_init_chunks relies on to
// read the original name. Each name is added to restricted_names after it is handled, so only
// later columns are checked against it.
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
        // The name is set on the clone, not on the source column.
        auto copy = column.clone();
        copy->name = name;
        tk_logger::write(tk_log_entry, L"GOT FIELD: name=%s, type=%d, flags=%d, description=%s",
                         name, copy->vartype, copy->dw_reserved, copy->comment);
        schema_.push_back(std::move(copy));
        if (!accepted) {
            tk_logger::write(tk_log_entry, L"Store generated column name '%s'", name);
            // The mapped pair is what renames() later hands to the index side, which still holds
            // the source names.
            validator_->add_existing_name(name);
            validator_->add_mapped_pair(column.name, name);
        }
        // A later column of the same name in any letter case gets a safe name.
        validator_->restricted_names.push_back(name);
    }
}

sql_schema_initializer::~sql_schema_initializer() = default;

// Only renamed columns appear in the map; a column that kept its name has no entry, so lookups
// fall back to the name as written.
t_names_map sql_schema_initializer::renames() const {
    t_names_map map;
    for (const auto& [source, mapped] : validator_->mapped_pairs)
        map.add(source, mapped);
    return map;
}

// Only integral variant types may carry AUTO_INCREMENT; a null column throws tk_mail_assertion
// rather than returning.
bool sql_schema_initializer::can_have_auto_num(const t_ftd* column) {
    tk_logger::write(tk_log_detail, "sql_schema_initializer::can_have_auto_num");
    if (!column)
        throw tk_mail_assertion("..\\SQL/sql_init", 64);
    return ole_variant::is_integral(column->vartype);
}

// An auto-increment column never takes a default. A TEXT column, or a binary column whose type is
// TEXT or BLOB, takes one unless the engine's text_defaults is left_out. Every other column takes
// one. A null column throws.
bool sql_schema_initializer::can_have_def_value(const t_ftd* column) {
    tk_logger::write(tk_log_detail, "sql_schema_initializer::can_have_def_value");
    if (!column)
        throw tk_mail_assertion("..\\SQL/sql_init", 78);
    if (column->auto_increment) {
        tk_logger::write(tk_log_entry,
                         "WARNING: auto_increment columns cannot have default value!");
        return false;
    }
    if (has_text_type(*column) || (is_blob_kind(column->vartype) && sql_is_long_type(*column)))
        return sql_engine::instance().text_defaults != sql_text_defaults::left_out;
    return true;
}

// Emits one clause per column in schema order: quoted name, type, charset, NULL rule, default,
// AUTO_INCREMENT and comment. It first clears the caller's auto_column_ string, then sets it to at
// most one column; a second auto-increment column throws tk_mail_assertion.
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
        // Charset and collation are added only on newer servers, for an untyped VT_BSTR column or
        // a native type that contains CHAR or TEXT, such as VARCHAR or LONGTEXT.
        if (!engine.is_old_version() &&
            ((column.native_type.empty() && column.vartype == VT_BSTR) ||
             column.native_type.find(L"CHAR") != std::wstring::npos ||
             column.native_type.find(L"TEXT") != std::wstring::npos)) {
            clause += L" CHARACTER SET " + engine.charset;
            // A binary collation: keys compare values as PostgreSQL does.
            if (!engine.collation.empty())
                clause += L" COLLATE " + engine.collation;
        }
        // The indexes still use source names, so they are asked about the original name, not the
        // renamed one.
        const std::wstring& source_name = source_[i].name;
        // The second check applies only when the server version is known (nonzero) and below
        // sql_ver_not_null_keys; with version 0 it is skipped.
        if (column.b_not_null || column.auto_increment || indexes_.is_idx_field(source_name, true))
            clause += L" NOT NULL";
        else if (engine.server_version != 0 && engine.server_version < sql_ver_not_null_keys &&
                 indexes_.is_idx_field(source_name, false))
            clause += L" NOT NULL";
        std::wstring def;
        if (can_have_def_value(&column)) {
            def = make_mysql_def_val(column);
            tk_logger::write(tk_log_detail, L"got def value: %s", def);
            if (!def.empty()) {
                // On engines in mariadb_comment mode, a TEXT or BLOB default is hidden in a
                // comment only MariaDB runs; other servers see no DEFAULT at all.
                const bool comment = engine.text_defaults == sql_text_defaults::mariadb_comment &&
                                     sql_is_long_type(column);
                clause += comment ? L" " + mariadb_only_default(def) : L" DEFAULT " + def;
            }
        }
        // Reached when the source had a default that was not written, either because the column
        // may not take one or because make_mysql_def_val returned nothing. The reason chosen is:
        // an expression, then a long type, then an unsupported value. Expression defaults are only
        // logged; the others are also kept for left_out_defaults.
        if (def.empty() && !column.default_value.is_null() && !column.auto_increment) {
            const std::wstring why =
                column.default_is_expression ? L"it is an expression MySQL does not run"
                : sql_is_long_type(column)
                    ? tk::format(L"the server takes no default for a %s column",
                                 column.native_type.empty() ? get_sql_native_type(column, true)
                                                            : column.native_type)
                    : std::wstring(L"MySQL has no such value");
            const std::wstring message = L"The default value '" + default_text(column) +
                                         L"' of column '" +
                                         source_[i].name + L"' is left out: " + why;
            tk_logger::write(tk_log_milestone, L"%s", message);
            if (!column.default_is_expression)
                left_out_.push_back(message);
        }
        // A column marked auto_increment whose type is not integral gets no AUTO_INCREMENT and
        // does not become the auto column.
        if (column.auto_increment && can_have_auto_num(&column)) {
            if (!auto_column_.empty())
                throw tk_mail_assertion("sql_init", 138);
            auto_column_ = column.name;
            clause += L" AUTO_INCREMENT";
        }
        if (!column.comment.empty()) {
            tk_logger::write(tk_log_detail, L"Setting column's comment: '%s'", column.comment);
            // The comment text goes through sql_quote_text, so quotes inside it do not end the
            // literal.
            clause += L" COMMENT " + sql_quote_text(std::wstring_view(column.comment));
        }
        chunks.push_back(std::move(clause));
    }
}

// Copies each source index with a name the server accepts and its fields mapped to the final
// column names. Each index name becomes restricted after it is handled, so later indexes cannot
// reuse it in any letter case.
sql_indexes_initializer::sql_indexes_initializer(udb_schema& schema, const udb_indexes& source,
                                                 const std::wstring& auto_column,
                                                 const t_names_map& renames)
    : auto_column_(auto_column),
      schema_(schema),
      renames_(renames),
      validator_(sql_engine::instance().create_in_validator(source)) {
    tk_logger::write(tk_log_detail, "sql_indexes_initializer::ctor");
    // PRIMARY, in any letter case, is the primary key's own name: the
    // server refuses another index of that name.
    validator_->restricted_names.push_back(L"PRIMARY");
    for (const udb_index& index : source) {
        const bool accepted = validator_->is_acceptable(index.name);
        const std::wstring name = accepted ? index.name : validator_->get_safe_name(index.name);
        std::vector<std::wstring> fields;
        for (const std::wstring& field : index.fields) {
            // Exact first: `Name` and `name` may be two columns, and only
            // one of them renamed.
            std::wstring mapped = renames_.count(field) || schema_.get_field1(field).name == field
                                      ? renames_.get_mapped_name(field, true)
                                      : renames_.get_mapped_name(field, false);
            // The server refuses a column named twice in one key.
            if (!contains(fields, mapped))
                fields.push_back(std::move(mapped));
        }
        // Only the name, flags, mapped fields and nulls_not_distinct are carried into the copy.
        udb_index copy(name, index.unique, index.primary, fields);
        copy.nulls_not_distinct = index.nulls_not_distinct;
        indexes_.push_back(copy);
        if (!accepted) {
            tk_logger::write(tk_log_entry, L"Store generated index name '%s'", name);
            validator_->add_existing_name(name);
        }
        validator_->restricted_names.push_back(name);
    }
    // Keys that cannot be expressed on plain columns are kept as they are; get_init_chunks only
    // reports them.
    indexes_.beyond_columns = source.beyond_columns;
}

sql_indexes_initializer::~sql_indexes_initializer() = default;

// 3072 bytes when the engine's name is InnoDB in any letter case, and 1000 bytes for any other
// engine.
std::uint32_t sql_indexes_initializer::key_byte_limit() {
    const std::wstring engine = sql_engine::instance().get_engine();
    return tk_wstring::compare_nocase(engine, L"InnoDB") == 0 ? 3072 : 1000;
}

// Keeps the wanted name when the validator accepts it and it is not yet in use; otherwise it takes
// a safe name. The result is registered either way, so two calls with the same wanted name give
// two different names.
std::wstring sql_indexes_initializer::new_name(const std::wstring& wanted) {
    const std::wstring name =
        validator_->is_acceptable(wanted) && !validator_->is_duplicated(wanted)
            ? wanted
            : validator_->get_safe_name(wanted);
    validator_->add_existing_name(name);
    validator_->restricted_names.push_back(name);
    return name;
}

// The bytes a column takes in a key. A text column counts characters (old_rules) or 4 bytes per
// character. A TEXT or BLOB type is never measured here, because callers give it width 0.
std::uint32_t sql_key_width(const t_ftd& column, bool old_rules) {
    // DECIMAL packs each 9 digits into 4 bytes, the rest of the integer
    // part and of the fraction each into as few bytes as they need.
    auto decimal_bytes = [](int precision, int scale) {
        static constexpr std::uint32_t rest[] = {0, 1, 1, 2, 2, 3, 3, 4, 4};
        // Clamped at 0, so a scale above the precision cannot give a negative integer part.
        const int whole = std::max(precision - scale, 0);
        // For example, with precision 19 and scale 4 the integer part is 15 digits, giving 4 +
        // rest[6] = 7 bytes, and the fraction gives rest[4] = 2, so 9 bytes. This is what VT_CY
        // returns.
        return static_cast<std::uint32_t>(whole / 9 * 4 + rest[whole % 9] + scale / 9 * 4 +
                                          rest[scale % 9]);
    };
    switch (column.vartype) {
        case VT_I1:
        case VT_UI1:
        case VT_BOOL:  // BIT(1)
            return 1;
        case VT_I2:
        case VT_UI2:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
            return 4;
        case VT_CY:
            return decimal_bytes(19, 4);
        case VT_DECIMAL:
            // A DECIMAL without a precision is counted as 8 bytes.
            return column.get_precision() == 0
                       ? 8
                       : decimal_bytes(column.get_precision(), column.get_scale());
        case VT_BSTR:
            return column.size * (old_rules ? 1 : bytes_per_char);
        case VT_BLOB:
        case VT_BLOB_OBJECT:
            return column.size;
        default:
            // BIGINT, DOUBLE, and the widest date type (DATETIME(6)).
            return 8;
    }
}

// True only for a text or binary column whose type name contains TEXT or BLOB; only such a column
// enters a key by a prefix alone.
bool sql_is_long_type(const t_ftd& column) {
    if (column.vartype != VT_BSTR && !is_blob_kind(column.vartype))
        return false;
    const std::wstring type =
        column.native_type.empty() ? get_sql_native_type(column, true) : column.native_type;
    return type.find(L"TEXT") != std::wstring::npos || type.find(L"BLOB") != std::wstring::npos;
}

namespace {

// One column of a key as the server will see it.
struct key_part {
    std::wstring name;
    std::uint32_t width = 0;   // bytes in the key; 0 for a TEXT or BLOB type
    std::uint32_t unit = 1;    // bytes of one unit of a prefix length (a character: 4)
    bool is_long = false;      // a TEXT or BLOB type: in a key by a prefix only
    bool prefixable = false;   // a text or binary type
    std::uint32_t prefix = 0;  // the prefix length in units; 0 for the whole column
};

// Prefix lengths that bring the parts within `limit` bytes: the bytes the
// other columns leave are shared out, a column narrower than its share
// keeping its whole width. False when not even one unit of each prefixed
// column fits.
bool fit_prefixes(std::vector<key_part>& parts, std::uint32_t limit) {
    std::uint64_t fixed = 0;
    std::vector<key_part*> open;
    for (auto& part : parts) {
        if (part.prefixable)
            open.push_back(&part);
        else
            fixed += part.width;
    }
    if (fixed > limit)
        return false;
    std::uint64_t budget = limit - fixed;
    // Narrowest first: what one column does not use goes to the others.
    std::stable_sort(open.begin(), open.end(), [](const key_part* a, const key_part* b) {
        // A TEXT or BLOB part has width 0 but no whole width to keep, so it sorts last and always
        // gets a prefix.
        const auto wa = a->is_long ? UINT64_MAX : a->width;
        const auto wb = b->is_long ? UINT64_MAX : b->width;
        return wa < wb;
    });
    for (std::size_t i = 0; i < open.size(); ++i) {
        key_part& part = *open[i];
        // Each remaining column gets an equal share of what is left, so a narrow column's unused
        // bytes raise the shares of the wider ones after it.
        const std::uint64_t share = budget / (open.size() - i);
        if (!part.is_long && part.width <= share) {
            budget -= part.width;
            continue;
        }
        // Rounds down to whole units, so prefix times unit never exceeds the share.
        part.prefix = static_cast<std::uint32_t>(share / part.unit);
        if (part.prefix == 0)
            return false;
        budget -= std::uint64_t{part.prefix} * part.unit;
    }
    return true;
}

// For example, the parts above give "(`a`, `b`(667))"; a separator is added once the text holds
// more than the opening parenthesis.
std::wstring column_list(const std::vector<key_part>& parts) {
    std::wstring text = L"(";
    for (const auto& part : parts) {
        if (text.size() > 1)
            text += L", ";
        text += mysql_quote_name(part.name);
        if (part.prefix != 0)
            text += L"(" + std::to_wstring(part.prefix) + L")";
    }
    return text + L")";
}

}  // namespace

// Writes the key clauses and the messages for keys that are dropped or weakened. Old servers get a
// limit of 256 characters, 15 keys and no hash keys. Newer ones get the engine's byte limit, 31
// keys and the engine's long_unique mode. Only emitted keys count toward the limit; the
// AUTO_INCREMENT index added at the end is not counted.
void sql_indexes_initializer::get_init_chunks(std::vector<std::wstring>& chunks) {
    tk_logger::write(tk_log_detail, "sql_indexes_initializer::get_init_chunks(n_indexes=%d)",
                     indexes_.size());
    const sql_engine& engine = sql_engine::instance();
    const bool old_rules = engine.is_old_version();
    const std::uint32_t limit = old_rules ? old_key_size_limit : key_byte_limit();
    const std::size_t max_count = old_rules ? old_key_count : new_key_count;
    const sql_long_unique long_unique = old_rules ? sql_long_unique::none : engine.long_unique;
    bool auto_covered = false;
    std::size_t count = 0;
    // MySQL keys are on columns over every row: a key over fewer rows made
    // on the whole table would refuse rows the source holds.
    for (const udb_index& key : indexes_.beyond_columns) {
        // An exclusion constraint gets its own message and no key.
        if (!key.exclusion.empty()) {
            dropped_.push_back(L"The exclusion constraint '" + key.name +
                               L"' was not created: MySQL has no such constraint (" +
                               key.exclusion + L"); its rows are not checked against each other");
            continue;
        }
        std::wstring why;
        // For example, a key on an expression e with a condition c is reported as "it is on an
        // expression (e) and holds only the rows where c".
        if (!key.expressions.empty())
            why = L"it is on an expression (" + key.expressions + L")";
        if (!key.condition.empty())
            why += (why.empty() ? L"it" : L" and") + std::wstring(L" holds only the rows where ") +
                   key.condition;
        dropped_.push_back(L"The key '" + key.name + L"' was not created: " + why +
                           L"; its values are not kept unique");
    }
    for (const udb_index& index : indexes_) {
        tk_logger::write(tk_log_entry, L"Process index '%s'", index.name);
        const std::wstring what =
            (index.primary ? L"The primary key '" : L"The key '") + index.name + L"'";
        // Skipped without a message and not counted toward the key limit.
        if (index.fields.empty()) {
            tk_logger::write(tk_log_detail, L"Skip index '%s' as it is built on empty fields list",
                             index.name);
            continue;
        }
        if (count >= max_count) {
            dropped_.push_back(what +
                               L" was not created: the table has the most keys the server "
                               L"takes (" +
                               std::to_wstring(max_count) + L")");
            continue;
        }
        std::vector<key_part> parts;
        std::wstring missing;
        bool has_auto = false;
        // A field that is not in the final schema drops the whole index; the loop stops at the
        // first such field.
        for (const std::wstring& field : index.fields) {
            const t_ftd* column = schema_.find(field);
            if (!column) {
                missing = field;
                break;
            }
            key_part part;
            part.name = field;
            part.prefixable = column->vartype == VT_BSTR || is_blob_kind(column->vartype);
            part.is_long = sql_is_long_type(*column);
            part.width = part.is_long ? 0 : sql_key_width(*column, old_rules);
            // A prefix on a text column counts characters (4 bytes each on newer servers); a
            // prefix on a binary column, or any prefix on an old server, counts single units.
            part.unit = column->vartype == VT_BSTR && !old_rules ? bytes_per_char : 1;
            if (!auto_column_.empty() && tk_wstring::compare_nocase(field, auto_column_) == 0)
                has_auto = true;
            parts.push_back(std::move(part));
        }
        if (!missing.empty()) {
            tk_logger::write(tk_log_entry, L"Index column '%s' is not found", missing);
            dropped_.push_back(what + L" was not created: its column '" + missing +
                               L"' is not in the table");
            continue;
        }
        // A TEXT or BLOB part adds 0 here; any_long alone sends such an index to the hash or
        // prefix path.
        std::uint64_t total = 0;
        bool any_long = false;
        for (const auto& part : parts) {
            total += part.width;
            any_long = any_long || part.is_long;
        }
        const bool unique = index.unique || index.primary;
        std::wstring clause;
        std::wstring note;
        if (!any_long && total <= limit && parts.size() <= max_key_columns) {
            // The primary key is written without a name; the server names it PRIMARY.
            clause = index.primary  ? L"PRIMARY KEY "
                     : index.unique ? L"UNIQUE " + mysql_quote_name(index.name) + L" "
                                    : L"INDEX " + mysql_quote_name(index.name) + L" ";
            clause += column_list(parts);
        } else {
            // A hash key holds the values whole; the server refuses one over
            // an AUTO_INCREMENT column.
            const bool hash = unique && long_unique != sql_long_unique::none && !has_auto &&
                              parts.size() <= max_hash_columns;
            // The column count is reported ahead of the length when both are over the limit.
            const std::wstring reason =
                parts.size() > max_key_columns
                    ? L"it has " + std::to_wstring(parts.size()) + L" columns, the server takes " +
                          std::to_wstring(max_key_columns)
                    : L"its columns exceed the key length limit of " + std::to_wstring(limit) +
                          (old_rules ? L" characters" : L" bytes");
            // In plain mode the hash key replaces the original key outright; a primary key becomes
            // a unique key of the same name, with a note.
            if (hash && long_unique == sql_long_unique::plain) {
                const std::wstring name = index.name;
                clause = L"UNIQUE " + mysql_quote_name(name) + L" " + column_list(parts) +
                         L" USING HASH";
                if (index.primary)
                    note = what + L" is created as the unique key '" + name + L"' (USING HASH): " +
                           reason;
            } else {
                // Otherwise the key becomes a non-unique index over at most 16 columns, with
                // prefixes that fit the limit.
                std::vector<key_part> kept = parts;
                if (kept.size() > max_key_columns)
                    kept.resize(max_key_columns);
                if (!fit_prefixes(kept, limit)) {
                    tk_logger::write(tk_log_entry, "Index is too big");
                    dropped_.push_back(what + L" was not created: " + reason);
                    continue;
                }
                clause = L"INDEX " + mysql_quote_name(index.name) + L" " + column_list(kept);
                // A plain index over prefixes finds the same rows: only a
                // key that loses columns or its uniqueness is reported.
                if (unique || kept.size() < parts.size())
                    note = what + L" is created as " +
                           (unique ? L"a non-unique index" : L"an index") +
                           (kept.size() < parts.size()
                                ? L" on its first " + std::to_wstring(kept.size()) + L" columns"
                                : std::wstring()) +
                           L": " + reason;
                if (hash) {
                    // What a dump writes: MariaDB 10.4 and later also make the
                    // hash key, other servers read a comment.
                    static_assert(sql_ver_mariadb_long_unique == 0x0A0400,
                                  "the comment names 10.4.0");
                    // For example, an index named k gets a twin named k_unique, or a safe name
                    // when that one is already taken.
                    const std::wstring twin = new_name(index.name + L"_unique");
                    clause += L" /*M!100400 , UNIQUE " + mysql_quote_name(twin) + L" " +
                              column_list(parts) + L" USING HASH*/";
                    note += L"; on MariaDB 10.4 and later the unique key '" + twin +
                            L"' (USING HASH) keeps its values unique";
                } else if (unique) {
                    note += L"; uniqueness is not enforced";
                }
            }
        }
        // MySQL takes NULLs as distinct in every unique key.
        if (note.empty() && unique && index.nulls_not_distinct &&
            std::any_of(index.fields.begin(), index.fields.end(), [&](const std::wstring& field) {
                const t_ftd* column = schema_.find(field);
                return column && !column->b_not_null;
            }))
            note = what +
                   L" is created as a unique key that takes NULLs as distinct: it lets many rows "
                   L"hold NULL where the source takes NULLs as equal (NULLS NOT DISTINCT)";
        if (!note.empty())
            dropped_.push_back(note);
        // The server wants the AUTO_INCREMENT column first in some key.
        if (has_auto && tk_wstring::compare_nocase(parts.front().name, auto_column_) == 0) {
            tk_logger::write(tk_log_entry, "Got index for auto_increment field");
            auto_covered = true;
        }
        chunks.push_back(std::move(clause));
        ++count;
    }
    // When no emitted key starts with the auto column, a separate index on it is added under a
    // name that is not yet in use.
    if (!auto_column_.empty() && !auto_covered) {
        tk_logger::write(tk_log_entry, "Creating index for auto-field");
        // Not the name of another key either: the server refuses two keys
        // of one name.
        const std::wstring name = new_name(auto_column_);
        chunks.push_back(L"INDEX " + mysql_quote_name(name) + L" (" +
                         mysql_quote_name(auto_column_) + L")");
    }
}

// Joins the column clauses and then the key clauses, each indented two spaces and separated by ","
// plus line_end. For example, with "\n" the result is "  a INT,\n  PRIMARY KEY (`a`)".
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

// A start of 0 or 1 writes no option, leaving the server's default.
std::wstring sql_table_definition::auto_increment_option() const {
    return auto_increment_start > 1 ? L" AUTO_INCREMENT=" + std::to_wstring(auto_increment_start)
                                    : std::wstring();
}

// The order matters. Renames must exist before the keys map their fields, and row fitting may
// change column types before any clause is written. auto_column starts empty and is filled by
// columns.get_init_chunks, which runs before keys.get_init_chunks. The seed is used only when an
// auto column was chosen.
sql_table_definition sql_build_table_definition(const std::wstring& table, const udb_schema& source,
                                                const udb_indexes& indexes,
                                                const std::wstring& table_engine) {
    sql_table_definition definition;
    std::wstring auto_column;
    sql_schema_initializer columns(table, source, indexes, auto_column);
    definition.renames = columns.renames();
    sql_indexes_initializer keys(columns.schema(), indexes, auto_column, definition.renames);
    // When the table names no engine, the engine's default is used; sql_fit_row_size may still
    // replace it with MyISAM.
    definition.engine =
        sql_fit_row_size(table, columns.schema(), key_column_names(indexes, definition.renames),
                         table_engine.empty() ? sql_engine::instance().get_engine() : table_engine);
    columns.get_init_chunks(definition.column_clauses);
    keys.get_init_chunks(definition.index_clauses);
    definition.dropped_keys = keys.dropped_keys();
    definition.left_out_defaults = columns.left_out_defaults();
    // Lists the columns of primary and unique keys only, under their final names; a column in
    // several keys is listed more than once.
    definition.unique_columns = key_column_names(indexes, definition.renames, true);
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

// wcstoul reads digits from `from`; if none are there it returns 0.
std::uint32_t number_in(const std::wstring& type, std::size_t from) {
    return static_cast<std::uint32_t>(std::wcstoul(type.c_str() + from, nullptr, 10));
}

// For example, 10 digits take 4 bytes for the first 9 plus leftover[1] = 1, giving 5.
std::uint32_t decimal_bytes(std::uint32_t digits) {
    static constexpr std::uint32_t leftover[] = {0, 1, 1, 2, 2, 3, 3, 4, 4};
    return digits / 9 * 4 + leftover[digits % 9];
}

// The type text is split into its bare name and the first number in parentheses. For example,
// VARCHAR(100) counts 400 + 2 = 402 in the server row and 22 in InnoDB (off page), and is marked
// movable. VARCHAR(50) counts 200 + 1 = 201 in both.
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
        // The count by size prefix; a plain TEXT or BLOB counts 10.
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
    // CHAR is counted like a variable-length column but is never marked movable, so it is never
    // turned into TEXT.
    if (bare.starts_with(L"CHAR"))
        return var(arg * bytes_per_char, false);
    if (bare.starts_with(L"BINARY"))
        return fixed(std::max<std::uint32_t>(arg, 1));
    if (bare.starts_with(L"DECIMAL")) {
        // A DECIMAL without a precision counts as 10 digits. The scale is clamped to the
        // precision, so for example DECIMAL(12,4) takes decimal_bytes(8) + decimal_bytes(4) = 4 +
        // 2 = 6 bytes.
        const std::uint32_t precision = open == std::wstring::npos ? 10 : arg;
        const auto comma = type.find(L',', open == std::wstring::npos ? 0 : open);
        const std::uint32_t scale = comma == std::wstring::npos ? 0 : number_in(type, comma + 1);
        return fixed(decimal_bytes(precision - std::min(scale, precision)) + decimal_bytes(scale));
    }
    // One fraction byte per two digits of fractional seconds, so DATETIME(6) takes 5 + 3 = 8
    // bytes; with no number the fraction adds 0.
    const std::uint32_t fraction = (arg + 1) / 2;
    if (bare.starts_with(L"DATETIME"))
        return fixed(5 + fraction);
    if (bare.starts_with(L"TIMESTAMP"))
        return fixed(4 + fraction);
    // TIME is tested after TIMESTAMP and DATE after DATETIME, since each shorter name is a prefix
    // of the longer one.
    if (bare.starts_with(L"TIME"))
        return fixed(3 + fraction);
    if (bare.starts_with(L"DATE"))
        return fixed(3);
    if (bare.starts_with(L"TINYINT") || bare.starts_with(L"BIT"))
        return fixed(1);
    if (bare.starts_with(L"SMALLINT"))
        return fixed(2);
    // BIGINT and MEDIUMINT do not start with INT, so they fall through to 8 bytes.
    if (bare.starts_with(L"INT") || bare.starts_with(L"FLOAT"))
        return fixed(4);
    return fixed(8);  // BIGINT, DOUBLE, and the widest of anything else
}

// Names are given in index order, renamed where the map has an entry, with duplicates kept.
std::vector<std::wstring> key_column_names(const udb_indexes& indexes, const t_names_map& renames,
                                           bool unique_only) {
    std::vector<std::wstring> names;
    for (const udb_index& index : indexes) {
        if (unique_only && !index.unique && !index.primary)
            continue;
        for (const std::wstring& field : index.fields)
            names.push_back(renames.count(field) ? renames.get_mapped_name(field, true) : field);
    }
    return names;
}

}  // namespace

// Returns the engine the table should use and may change the caller's schema by turning VARCHARs
// into TEXT. More columns than MyISAM holds, or a row too wide even after every possible move,
// throws tk_exception at continue level. Old servers get the engine back unchanged, with no
// checks.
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
    // Key columns are left out of the NULL flag count.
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
            // A column that already counts 22 bytes or fewer is skipped, since 22 is what a TEXT
            // costs in InnoDB.
            if (now <= 22)
                continue;
            if (best == schema.size() ||
                now > (in_innodb ? sizes[best].innodb : sizes[best].server))
                best = i;
        }
        return best;
    };
    auto fits = [&](bool in_innodb) {
        // The InnoDB limit is exclusive and the server limit inclusive.
        return in_innodb ? total(true) < sql_innodb_row_bytes : total(false) <= sql_max_row_bytes;
    };
    // The server row is fitted first; the InnoDB pass runs only when the table is still InnoDB.
    for (bool in_innodb : {false, true}) {
        if (in_innodb && !innodb)
            break;
        while (!fits(in_innodb)) {
            const std::size_t i = widest(in_innodb);
            // When no column can be moved, the loop stops and the checks after it decide.
            if (i == schema.size())
                break;
            t_ftd& column = schema[i];
            tk_logger::write(tk_log_milestone,
                             L"Table '%s': column '%s' becomes TEXT so the row fits", table,
                             column.name);
            // The new type is written into the schema, so the clauses later say TEXT, and the
            // column's sizes are recounted.
            column.native_type = L"TEXT";
            sizes[i] = bytes_of(column);
        }
    }
    if (!fits(false))
        refuse(
            tk::format(L"its key and fixed-size columns need %d bytes of the row, more than "
                       L"the %d a MySQL row holds",
                       total(false), sql_max_row_bytes));
    // Columns already turned into TEXT stay TEXT when the table falls back to MyISAM.
    if (innodb && !fits(true)) {
        tk_logger::write(tk_log_milestone,
                         L"Table '%s': its fixed-size columns need %d bytes, more than an InnoDB "
                         L"row holds: created as MyISAM",
                         table, total(true));
        engine = L"MyISAM";
    }
    return engine;
}
