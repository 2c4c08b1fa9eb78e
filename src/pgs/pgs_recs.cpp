#include "pgs/pgs_recs.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <libpq-fe.h>
#include <pqxx/pqxx>

#include "pgs/pgs_db.hpp"
#include "pgs/pgs_engine.hpp"
#include "pgs/pgs_types.hpp"
#include "pgs/pgs_write.hpp"
#include "platform/system.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "values/ole_date.hpp"

namespace {

constexpr long max_batch_rows = 10000;
// Rows of the first fetch, before the width of a row is known.
constexpr long first_batch_rows = 16;
constexpr std::size_t batch_bytes = 32u << 20;

// The table by schema and name; the privilege test and the count of live
// (not dropped) columns tell an unreadable table from an empty one. Row-level
// security applies to the login unless it is a superuser, bypasses it, or
// owns the table (through a role too) that does not force it on its owner.
// Like every statement of this side, it names the catalog's relations,
// functions, operators and types in pg_catalog: the login's search_path
// may put a schema with functions of the same names first.
constexpr const char* table_info_sql = R"(
SELECT c.oid, c.relkind,
       (SELECT pg_catalog.count(*)
          FROM pg_catalog.pg_attribute a
         WHERE a.attrelid OPERATOR(pg_catalog.=) c.oid AND a.attnum OPERATOR(pg_catalog.>) 0
           AND NOT a.attisdropped) AS columns,
       c.relrowsecurity
         AND (c.relforcerowsecurity OR NOT pg_catalog.pg_has_role(c.relowner, 'USAGE'))
         AND NOT (SELECT r.rolsuper OR r.rolbypassrls FROM pg_catalog.pg_roles r
                   WHERE r.rolname OPERATOR(pg_catalog.=) current_user) AS policy_applies
  FROM pg_catalog.pg_class c
  JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace
 WHERE n.nspname OPERATOR(pg_catalog.=) $1
   AND c.relname OPERATOR(pg_catalog.=) $2)";

// Only the columns the login may read are listed here; ordinal_position is
// the attribute number, which keeps the gaps of dropped columns. The
// default's parsed tree tells a constant from an expression (column_default
// is its text). A column of a domain is described by the type at the bottom
// of its domains, with the innermost type modifier stated on the way
// (information_schema looks one domain deep only: a domain over a domain
// would read as a user-defined type).
constexpr const char* columns_sql = R"(
WITH RECURSIVE down AS (
  SELECT a.attnum, a.atttypid AS typid, a.atttypmod AS typmod
    FROM pg_catalog.pg_attribute a
   WHERE a.attrelid OPERATOR(pg_catalog.=) $3 AND a.attnum OPERATOR(pg_catalog.>) 0
     AND NOT a.attisdropped
  UNION ALL
  SELECT d.attnum, t.typbasetype,
         CASE WHEN d.typmod OPERATOR(pg_catalog.>=) 0 THEN d.typmod ELSE t.typtypmod END
    FROM down d
    JOIN pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) d.typid
   WHERE t.typtype OPERATOR(pg_catalog.=) 'd'
), base AS (
  SELECT d.attnum, d.typid, d.typmod,
         CASE WHEN t.typelem OPERATOR(pg_catalog.<>) 0 AND t.typlen OPERATOR(pg_catalog.=) -1
              THEN 'ARRAY'
              WHEN tn.nspname OPERATOR(pg_catalog.=) 'pg_catalog'
              THEN pg_catalog.format_type(d.typid, NULL)
              ELSE 'USER-DEFINED' END AS data_type
    FROM down d
    JOIN pg_catalog.pg_type t ON t.oid OPERATOR(pg_catalog.=) d.typid
    JOIN pg_catalog.pg_namespace tn ON tn.oid OPERATOR(pg_catalog.=) t.typnamespace
   WHERE t.typtype OPERATOR(pg_catalog.<>) 'd'
)
SELECT c.ordinal_position, c.column_name,
       CASE WHEN c.domain_name IS NULL THEN c.data_type ELSE b.data_type END,
       CASE WHEN c.domain_name IS NULL THEN c.character_maximum_length
            ELSE information_schema._pg_char_max_length(b.typid, b.typmod) END,
       c.column_default, c.is_nullable,
       CASE WHEN c.domain_name IS NULL THEN c.numeric_precision
            ELSE information_schema._pg_numeric_precision(b.typid, b.typmod) END,
       c.numeric_precision_radix,
       CASE WHEN c.domain_name IS NULL THEN c.numeric_scale
            ELSE information_schema._pg_numeric_scale(b.typid, b.typmod) END,
       CASE WHEN c.domain_name IS NULL THEN c.datetime_precision
            ELSE information_schema._pg_datetime_precision(b.typid, b.typmod) END,
       c.is_identity, d.adbin::pg_catalog.text AS default_tree
  FROM information_schema.columns c
  LEFT JOIN pg_catalog.pg_attrdef d
    ON d.adrelid OPERATOR(pg_catalog.=) $3 AND d.adnum OPERATOR(pg_catalog.=) c.ordinal_position
  LEFT JOIN base b ON b.attnum OPERATOR(pg_catalog.=) c.ordinal_position
 WHERE c.table_schema OPERATOR(pg_catalog.=) $1
   AND c.table_name OPERATOR(pg_catalog.=) $2
 ORDER BY c.table_name, c.ordinal_position)";

constexpr const char* pk_sql = R"(
SELECT i.relname
  FROM pg_catalog.pg_index x
  JOIN pg_catalog.pg_class i ON i.oid OPERATOR(pg_catalog.=) x.indexrelid
 WHERE x.indrelid OPERATOR(pg_catalog.=) $1
   AND x.indisprimary)";

// Key columns in key order (their position in indkey). The columns after
// the first indnkeyatts are INCLUDE columns (PostgreSQL 11), which MySQL has
// no place for: they are not part of the key.
constexpr const char* pk_detailed_sql = R"(
SELECT a.attname AS column_name, pg_catalog.format_type(a.atttypid, a.atttypmod), k.position
  FROM pg_catalog.pg_index x
 CROSS JOIN LATERAL pg_catalog.unnest(x.indkey) WITH ORDINALITY AS k(attnum, position)
  JOIN pg_catalog.pg_attribute a
    ON a.attrelid OPERATOR(pg_catalog.=) x.indrelid AND a.attnum OPERATOR(pg_catalog.=) k.attnum
 WHERE x.indrelid OPERATOR(pg_catalog.=) $1
   AND x.indisprimary
   AND k.position OPERATOR(pg_catalog.<=) x.indnkeyatts
 ORDER BY k.position)";

// The key columns only, as above. A key part that is an expression has the
// number 0 there: such a key is read with the text of its key parts, and a
// partial key with its condition. NULLS NOT DISTINCT is PostgreSQL 15's
// (no such column before it).
constexpr const char* indices_sql = R"(
SELECT i.relname,
       pg_catalog.array_to_string(
         (x.indkey::pg_catalog.int2[])[0:x.indnkeyatts OPERATOR(pg_catalog.-) 1], ' '),
       x.indisunique,
       x.indexprs IS NOT NULL OR x.indpred IS NOT NULL AS not_plain,
       CASE WHEN x.indexprs IS NOT NULL THEN
         pg_catalog.array_to_string(
           ARRAY(SELECT pg_catalog.pg_get_indexdef(x.indexrelid, k, true)
                   FROM pg_catalog.generate_series(1, x.indnkeyatts::integer) k ORDER BY k), ', ')
       END AS key_parts,
       pg_catalog.pg_get_expr(x.indpred, x.indrelid, true) AS condition,
       coalesce((pg_catalog.to_jsonb(x) OPERATOR(pg_catalog.->>) 'indnullsnotdistinct')::boolean,
                false) AS nulls_not_distinct,
       e.oid IS NOT NULL AS exclusion,
       coalesce((SELECT pg_catalog.bool_and(EXISTS (
                   SELECT 1
                     FROM pg_catalog.pg_amop o
                     JOIN pg_catalog.pg_am m ON m.oid OPERATOR(pg_catalog.=) o.amopmethod
                    WHERE o.amopopr OPERATOR(pg_catalog.=) op
                      AND ((m.amname OPERATOR(pg_catalog.=) 'btree'
                            AND o.amopstrategy OPERATOR(pg_catalog.=) 3)
                           OR (m.amname OPERATOR(pg_catalog.=) 'hash'
                               AND o.amopstrategy OPERATOR(pg_catalog.=) 1))))
                   FROM pg_catalog.unnest(e.conexclop) AS op), false) AS equality_only,
       pg_catalog.pg_get_constraintdef(e.oid, true) AS exclusion_text
  FROM pg_catalog.pg_index x
  JOIN pg_catalog.pg_class i ON i.oid OPERATOR(pg_catalog.=) x.indexrelid
  LEFT JOIN pg_catalog.pg_constraint e
    ON e.conindid OPERATOR(pg_catalog.=) x.indexrelid
   AND e.conrelid OPERATOR(pg_catalog.=) x.indrelid AND e.contype OPERATOR(pg_catalog.=) 'x'
 WHERE x.indrelid OPERATOR(pg_catalog.=) $1
   AND NOT x.indisprimary
 ORDER BY i.relname)";

// A foreign key that references a partitioned table also appears once per
// partition (conparentid set); only the declared constraint is read.
constexpr const char* fk_sql = R"(
SELECT c.conname AS constraint_name,
       pg_catalog.array_to_string(c.conkey, ' ') AS constraint_key,
       rn.nspname AS references_schema,
       r.relname AS references_table,
       pg_catalog.array_to_string(c.confkey, ' ') AS fk_constraint_key,
       c.confdeltype AS on_delete,
       c.confupdtype AS on_update
  FROM pg_catalog.pg_constraint c
  JOIN pg_catalog.pg_class r ON r.oid OPERATOR(pg_catalog.=) c.confrelid
  JOIN pg_catalog.pg_namespace rn ON rn.oid OPERATOR(pg_catalog.=) r.relnamespace
 WHERE c.contype OPERATOR(pg_catalog.=) 'f'
   AND c.conrelid OPERATOR(pg_catalog.=) $1
   AND c.conparentid OPERATOR(pg_catalog.=) 0
 ORDER BY c.conname)";

// The sequence of a serial or identity column, the step of its values, and
// whether the login may read it; no row when the column has none.
constexpr const char* sequence_sql = R"(
SELECT q.name, s.increment_by, pg_catalog.has_sequence_privilege(q.name, 'SELECT')
  FROM (SELECT pg_catalog.pg_get_serial_sequence(
                 pg_catalog.format('%I.%I', $1::pg_catalog.text, $2::pg_catalog.text), $3) AS name) q
  JOIN pg_catalog.pg_sequences s
    ON pg_catalog.format('%I.%I', s.schemaname, s.sequencename) OPERATOR(pg_catalog.=) q.name)";

int int_of(const pqxx::field& f) {
    if (f.is_null())
        return 0;
    int v = 0;
    std::from_chars(f.c_str(), f.c_str() + f.size(), v);
    return v;
}

bool begins_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           tk_string::compare_nocase(text.substr(0, prefix.size()), prefix) == 0;
}

// A default such as 'O''Brien'::character varying without its cast and
// with its quotes undone; other defaults with a quoted literal are cut at
// the first "'::".
std::string strip_default_cast(const std::string& text) {
    if (!text.empty() && text.front() == '\'') {
        std::string literal;
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i] != '\'') {
                literal += text[i];
            } else if (i + 1 < text.size() && text[i + 1] == '\'') {
                literal += '\'';
                ++i;
            } else {
                if (text.compare(i + 1, 2, "::") == 0)
                    return literal;
                break;
            }
        }
    }
    return text.substr(0, text.find("'::"));
}

// A decimal number as (digits without leading or trailing zeros, exponent
// of the last digit); zero is ("", 0). Nothing for a text that is not one.
std::optional<std::pair<std::string, long>> decimal_digits(std::string_view t) {
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+'))
        negative = t[i++] == '-';
    std::string digits;
    long exponent = 0;
    bool any = false, point = false;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c >= '0' && c <= '9') {
            digits += c;
            any = true;
            if (point)
                --exponent;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any)
        return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        long e = 0;
        std::size_t start = i + 1;
        if (start < t.size() && t[start] == '+')
            ++start;
        auto [end, ec] = std::from_chars(t.data() + start, t.data() + t.size(), e);
        if (ec != std::errc() || end != t.data() + t.size())
            return std::nullopt;
        exponent += e;
    } else if (i != t.size()) {
        return std::nullopt;
    }
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    if (digits.empty())
        return std::make_pair(std::string(), 0L);
    return std::make_pair((negative ? "-" : "") + digits, exponent);
}

// The double holds exactly the number the text writes, to its shortest
// form: no digit of the text is lost.
bool digits_survive(std::string_view text, double d) {
    auto wanted = decimal_digits(text);
    if (!wanted)
        return true;  // not a plain number (NaN...): the value layer judged it
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    if (ec != std::errc())
        return false;
    return decimal_digits(std::string_view(buf, end - buf)) == wanted;
}

// The value layer's error with the column named in its detail.
[[noreturn]] void rethrow_for_column(const std::wstring& column) {
    std::string name = tk_wstring_to_string(column);
    try {
        throw;
    } catch (const ole_nonfinite_exception& e) {
        throw ole_nonfinite_exception("column \"" + name + "\": " + e.detail());
    } catch (const ole_cast_exception& e) {
        throw ole_cast_exception("column \"" + name + "\": " + e.detail());
    } catch (const ole_type_exception& e) {
        throw ole_type_exception("column \"" + name + "\": " + e.detail());
    }
}

// A key names each column once: PostgreSQL takes (a, b, a), MySQL refuses
// it ("Duplicate column name"). The first place of the column counts.
void add_key_column(std::vector<std::wstring>& fields, std::wstring column) {
    if (std::find(fields.begin(), fields.end(), column) == fields.end())
        fields.push_back(std::move(column));
}

// The start of a text that is not UTF-8, fit for a line of the output:
// bytes outside printable ASCII written as \xHH.
std::string escaped_bytes(std::string_view text) {
    constexpr std::size_t shown = 64;
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte >= 0x7F || byte == '\\')
            out += tk::format("\\x%02X", static_cast<unsigned>(byte));
        else
            out += static_cast<char>(byte);
    }
    if (text.size() > shown)
        out += "...";
    return out;
}

// The client library passes on a result's column types but not their
// modifiers (a numeric's precision and scale, a length, the digits of a
// time): libpq's description of the statement holds both.
class raw_connection : pqxx::largeobject {
  public:
    static PGconn* of(const pqxx::dbtransaction& w) { return largeobject::raw_connection(w); }
};

// The type modifier of each of the `columns` result columns of `select`,
// described (not run) as the unnamed statement in `w`.
std::vector<int> column_modifiers(const pqxx::dbtransaction& w, const std::string& select,
                                  std::size_t columns) {
    PGconn* conn = raw_connection::of(w);
    auto clear = [](PGresult* r) { PQclear(r); };
    const std::unique_ptr<PGresult, decltype(clear)> prepared(
        PQprepare(conn, "", select.c_str(), 0, nullptr), clear);
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
        throw std::runtime_error(pgs_one_line(PQerrorMessage(conn)));
    const std::unique_ptr<PGresult, decltype(clear)> described(PQdescribePrepared(conn, ""), clear);
    if (PQresultStatus(described.get()) != PGRES_COMMAND_OK)
        throw std::runtime_error(pgs_one_line(PQerrorMessage(conn)));
    if (static_cast<std::size_t>(PQnfields(described.get())) != columns)
        throw std::runtime_error("the statement's description does not match its result");
    std::vector<int> modifiers(columns);
    for (std::size_t i = 0; i < columns; ++i)
        modifiers[i] = PQfmod(described.get(), static_cast<int>(i));
    return modifiers;
}

bool is_time_of_day(const std::string& type) {
    return type == "time" || type == "time without time zone" || type == "abstime";
}

// The count of a named query's rows (`sub`, of `columns` columns) that
// computes every column of every row. The planner leaves out of a bare
// count(*) the columns it need not compute, and with them the functions
// they call: the tables those read would be neither read nor locked, and
// another session could empty one before the rows are read. num_nulls looks
// only at whether each value is NULL (a large value is not fetched for it),
// never returns NULL, and takes 100 arguments at most. The columns are named
// anew by position, so a query whose columns share a name counts each.
std::string every_column_count(const std::string& sub, std::size_t columns) {
    if (columns == 0)
        return "SELECT pg_catalog.count(*) FROM (" + sub + "\n) AS q";
    std::string nulls, names;
    for (std::size_t i = 0; i < columns; ++i) {
        const std::string name = "c" + std::to_string(i + 1);
        names += (i ? ", " : "") + name;
        if (i % 100 == 0)
            nulls += std::string(i ? ") OPERATOR(pg_catalog.+) " : "") + "pg_catalog.num_nulls(";
        else
            nulls += ", ";
        nulls += "q." + name;
    }
    return "SELECT pg_catalog.count(" + nulls + ")) FROM (" + sub + "\n) AS q(" + names + ")";
}

// A relation of the session's own temporary schema that the transaction of
// `w` holds a lock on: one a query read, since the run's tables are never
// temporary and its transaction makes none. Such a table is none of the
// database's: through a pooler in transaction pooling it is another
// client's, left on the server session.
constexpr const char* temporary_read_sql = R"(
SELECT c.relname
  FROM pg_catalog.pg_locks l
  JOIN pg_catalog.pg_class c ON c.oid OPERATOR(pg_catalog.=) l.relation
 WHERE l.locktype OPERATOR(pg_catalog.=) 'relation'
   AND l.pid OPERATOR(pg_catalog.=) pg_catalog.pg_backend_pid()
   AND c.relnamespace OPERATOR(pg_catalog.=) pg_catalog.pg_my_temp_schema()
 ORDER BY c.relname
 LIMIT 1)";

}  // namespace

pgs_t_ftd::pgs_t_ftd(const t_ftd& column, std::string orig_type_)
    : t_ftd(column), orig_type(std::move(orig_type_)) {
    tk_logger::write(tk_log_detail, L"pgs_t_ftd::ctor(size=%d,name=%s)", size, name);
    tk_logger::write(tk_log_detail, "orig_type=%s", orig_type);
}

pgs_recordset::pgs_recordset(pgs_database& owner, const std::wstring& table,
                             std::vector<udb_relationship>& fk_cache, std::uint32_t options)
    : udb_recordset(table, 1),
      fk_cache_(&fk_cache),
      owner_(&owner),
      options_(options),
      stride_(first_batch_rows) {
    tk_logger::write(tk_log_entry, L"pgs_recordset::pgs_recordset2(%s)", table);
    const pgs_engine& engine = pgs_engine::instance();
    // The listed pair keeps the catalog's spelling: a lower-cased full name
    // still reaches a table whose name has capitals.
    std::wstring key = table;
    if (!engine.case_sensitive)
        tk_wstring::to_lower(key);
    auto listed = owner.full_names.find(key);
    if (listed != owner.full_names.end()) {
        schema_name = listed->second.first;
        table_name = listed->second.second;
    } else {
        std::tie(schema_name, table_name) = owner.split_name(table);
        if (!engine.case_sensitive) {
            tk_wstring::to_lower(schema_name);
            tk_wstring::to_lower(table_name);
        }
    }
    tk_logger::write(tk_log_entry, L"tname=(%s,%s)", schema_name, table_name);
    context_ =
        "table " + tk_wstring_to_string(schema_name) + "." + tk_wstring_to_string(table_name);

    // Opened for its columns alone (a referenced table): its rows are not
    // read, counted or checked.
    const bool rows_wanted = (options & pgs_no_indexes) != pgs_no_indexes;
    init_schema(rows_wanted);
    if (!rows_wanted)
        return;
    if (schema.empty()) {
        tk_logger::write(tk_log_entry, "Empty table");
        // Rows without columns: the count says what a refusal leaves out.
        n_records = get_rec_count();
        return;
    }
    if (!engine.skip_indexes)
        init_indexes();
    n_records = get_rec_count();
    tk_logger::write(tk_log_entry, "Got %d records", n_records);
}

pgs_recordset::pgs_recordset(pgs_database& owner, const std::wstring& query_name,
                             const std::wstring& select, std::vector<udb_relationship>& fk_cache,
                             std::uint32_t options)
    : udb_recordset(query_name, select, 1),
      fk_cache_(&fk_cache),
      owner_(&owner),
      options_(options),
      stride_(first_batch_rows) {
    tk_logger::write(tk_log_entry, L"pgs_recordset::pgs_recordset1(%s)", query_name);
    tk_logger::write(tk_log_entry, L"sql=%s", select);
    std::tie(schema_name, table_name) = owner.split_name(query_name);
    context_ = "query " + tk_wstring_to_string(query_name);
    init_schema2();
    if (schema.empty())
        tk_logger::write(tk_log_entry, "Empty table");
    else
        tk_logger::write(tk_log_entry, "Got %d records", n_records);
}

pgs_recordset::~pgs_recordset() {
    tk_logger::write(tk_log_detail, "pgs_recordset::~pgs_recordset");
    if (!copy_lines_.empty() || !refusals_.empty() || stored_ > 0) {
        // finish() reports what the destructor can only log.
        try {
            finish();
        } catch (const std::exception& e) {
            tk_logger::write(tk_log_milestone, "ERROR: %s", e.what());
        }
    }
    close_cursor();
    tk_logger::write(tk_log_detail, "pgs_recordset::~pgs_recordset - END");
}

void pgs_recordset::close_cursor() noexcept {
    // The connection is then free for the next table's statements. The
    // client library's destructors close the cursor and roll back without
    // raising (a failure there is only reported on its error stream).
    wait_ahead();
    ahead_ = {};
    const pgs_engine::in_call closing(pgs_engine::try_instance());
    cursor_.reset();
    read_trans_.reset();
}

namespace {

constexpr const wchar_t* structure_message =
    L"The structure of data source does not conform to the destination table.";
// A batch of COPY lines goes out at this many rows or bytes.
constexpr std::size_t copy_batch_rows = 1000;
constexpr std::size_t copy_batch_bytes = 4u << 20;

}  // namespace

std::string pgs_recordset::write_context() const {
    return "Table " + tk_unicode_to_utf8(schema_name) + "." + tk_unicode_to_utf8(table_name);
}

udb_field* pgs_recordset::field_for(udb_record& record, std::size_t column) const {
    const std::wstring& column_name = schema[column].name;
    const std::wstring source = owner_->names_map.get_fn_orig_name(
        source_table.empty() ? name : source_table, column_name, true);
    for (std::size_t i = 0; i < record.size(); ++i)
        if (record[i].name == source)
            return &record[i];
    // A table this writer did not create has no renames: PostgreSQL folded
    // its unquoted names to lower case.
    if (!pgs_engine::instance().case_sensitive && source == column_name) {
        for (std::size_t i = 0; i < record.size(); ++i)
            if (tk_wstring::compare_nocase(record[i].name, column_name) == 0)
                return &record[i];
    }
    return nullptr;
}

std::vector<udb_field*> pgs_recordset::match_fields(udb_record& record, int level) const {
    std::vector<udb_field*> fields(schema.size(), nullptr);
    std::size_t matched = 0;
    for (std::size_t c = 0; c < schema.size(); ++c) {
        fields[c] = field_for(record, c);
        if (!fields[c]) {
            tk_logger::write(tk_log_detail, L"Field %s not found in the record", schema[c].name);
            throw tk_exception(structure_message, level);
        }
        ++matched;
    }
    if (matched != record.size()) {
        tk_logger::write(tk_log_detail, "The record has fields without a column");
        throw tk_exception(structure_message, level);
    }
    for (std::size_t c = 0; c < schema.size(); ++c) {
        const auto* column = dynamic_cast<const pgs_t_ftd*>(&schema[c]);
        // Any number is valid numeric input; a double would round it.
        if (column && column->orig_type == "numeric" && ole_variant::is_numeric(fields[c]->vt()))
            continue;
        try {
            fields[c]->change_type(schema[c].vartype);
        } catch (const ole_cast_exception& e) {
            throw ole_cast_exception("column \"" + tk_unicode_to_utf8(schema[c].name) +
                                     "\": " + e.detail());
        }
    }
    return fields;
}

std::wstring pgs_recordset::value_text(const udb_field& field, std::size_t column,
                                       pgs_form form) const {
    const t_ftd& col = schema[column];
    if (field.is_null() && col.b_not_null)
        throw ole_cast_exception("column \"" + tk_unicode_to_utf8(col.name) +
                                 "\": NULL in a NOT NULL column");
    try {
        // A date's own record, not its text: a time of day prints
        // without the zero date.
        std::wstring text =
            field.vt() == VT_DATE ? ole_date(field.date()).to_wstring(true) : field.to_wstring();
        // No bytes print as no text, which would read as NULL.
        if (text.empty() && ole_variant::is_binary(field.vt()))
            text = L"0x";
        return to_pgs_str(text, field.vt(), col.dw_reserved, form);
    } catch (const ole_cast_exception& e) {
        throw ole_cast_exception("column \"" + tk_unicode_to_utf8(col.name) + "\": " + e.detail());
    }
}

void pgs_recordset::append_record(udb_record& record) {
    tk_logger::write(tk_log_detail, "pgs_recordset::append_record");
    tk_logger::write(tk_log_detail, L"get_name()=%s", name);
    ++appended_;
    if (pgs_engine::instance().use_copy)
        fast_append(record);
    else
        slow_append(record);
}

void pgs_recordset::fast_append(udb_record& record) {
    tk_logger::write(tk_log_detail, "pgs_recordset::fast_append");
    tk_logger::write(tk_log_detail, "schema.size=%d, r.size=%d", schema.size(), record.size());
    const std::vector<udb_field*> fields = match_fields(record, tk_level_stop);
    std::wstring line;
    for (std::size_t c = 0; c < fields.size(); ++c) {
        if (c)
            line += L'\t';
        line += value_text(*fields[c], c, pgs_form::copy);
    }
    std::string utf8 = tk_unicode_to_utf8(line);
    copy_bytes_ += utf8.size();
    copy_lines_.push_back(std::move(utf8));
    copy_records_.push_back(appended_);
    if (copy_lines_.size() >= copy_batch_rows || copy_bytes_ >= copy_batch_bytes) {
        flush_batch();
        raise_refusals();
    }
    tk_logger::write(tk_log_detail, "pgs_recordset::fast_append - END");
}

void pgs_recordset::copy_lines(const std::vector<std::string>& lines, std::size_t first,
                               std::size_t count) {
    pgs_write_work w(pgs_engine::instance().conn(), "fast_append");
    pgs_copy_writer writer(w.work, tk_unicode_to_utf8(pgs_quote_ident(schema_name) + L"." +
                                                      pgs_quote_ident(table_name)));
    for (std::size_t i = first; i < first + count; ++i)
        writer.write_line(lines[i]);
    writer.complete();
    w.commit();
}

void pgs_recordset::flush_batch() {
    if (copy_lines_.empty())
        return;
    std::vector<std::string> lines = std::exchange(copy_lines_, {});
    std::vector<std::int64_t> records = std::exchange(copy_records_, {});
    copy_bytes_ = 0;
    try {
        copy_lines(lines, 0, lines.size());
        stored_ += static_cast<std::int64_t>(lines.size());
        return;
    } catch (const std::exception& e) {
        tk_logger::write(tk_log_milestone, "COPY into %s refused, rows sent one by one: %s",
                         write_context(), pgs_one_line(e.what()));
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        try {
            copy_lines(lines, i, 1);
            ++stored_;
        } catch (const std::exception& e) {
            refusals_.push_back("record " + std::to_string(records[i]) + ": " +
                                pgs_one_line(e.what()));
        }
    }
}

void pgs_recordset::raise_refusals() {
    if (refusals_.empty())
        return;
    std::string message = write_context() + ": ";
    const std::vector<std::string> refusals = std::exchange(refusals_, {});
    for (std::size_t i = 0; i < refusals.size(); ++i)
        message += (i ? "; " : "") + refusals[i];
    throw pgs_exception(message);
}

void pgs_recordset::slow_append(udb_record& record) {
    tk_logger::write(tk_log_detail, "pgs_recordset::slow_append");
    flush_batch();
    raise_refusals();
    const std::vector<udb_field*> fields = match_fields(record, tk_level_continue);
    std::wstring columns, values;
    for (std::size_t c = 0; c < fields.size(); ++c) {
        if (c) {
            columns += L", ";
            values += L", ";
        }
        columns += pgs_quote_ident(schema[c].name);
        values += value_text(*fields[c], c, pgs_form::sql);
    }
    const std::wstring statement = L"INSERT INTO " + pgs_quote_ident(schema_name) + L"." +
                                   pgs_quote_ident(table_name) + L"(" + columns + L")" +
                                   L" VALUES (" + values + L")";
    tk_logger::write(tk_log_entry, L"Run SQL query: %s", statement);
    try {
        owner_->query(statement);
        ++stored_;
    } catch (const tk_exception&) {
        throw;
    } catch (const std::exception& e) {
        tk_logger::write(tk_log_detail, "Got pqxx::pqxx_exception");
        tk_logger::write(tk_log_milestone, "%s", e.what());
        throw pgs_exception(write_context() + ": " + pgs_one_line(e.what()));
    }
}

void pgs_recordset::update(udb_record& record) {
    tk_logger::write(tk_log_detail, "pgs_recordset::update(n_u_index=%d)", n_u_index);
    flush_batch();
    raise_refusals();
    if (n_u_index < 0) {
        tk_logger::write(tk_log_detail, "There's no primary/unique key");
        throw tk_exception(write_context() +
                               " has no primary or unique key: the row cannot be "
                               "updated",
                           tk_level_continue);
    }
    if (static_cast<std::size_t>(n_u_index) >= indexes.size())
        throw tk_mail_assertion("pgs_recs", 1160);
    const std::vector<std::wstring>& keys = indexes[n_u_index].fields;
    std::wstring set_list, where_list;
    for (const std::wstring& key : keys) {
        std::size_t c = 0;
        while (c < schema.size() && schema[c].name != key)
            ++c;
        udb_field* field = c < schema.size() ? field_for(record, c) : nullptr;
        if (!field || field->is_null()) {
            throw tk_exception(write_context() + ": the record has no value for key column " +
                                   tk_unicode_to_utf8(key) + ": the row cannot be updated",
                               tk_level_continue);
        }
    }
    std::size_t matched = 0;
    for (std::size_t c = 0; c < schema.size(); ++c) {
        udb_field* field = field_for(record, c);
        if (!field)
            continue;
        ++matched;
        try {
            field->change_type(schema[c].vartype);
        } catch (const ole_cast_exception& e) {
            throw ole_cast_exception("column \"" + tk_unicode_to_utf8(schema[c].name) +
                                     "\": " + e.detail());
        }
        const bool is_key = std::find(keys.begin(), keys.end(), schema[c].name) != keys.end();
        const std::wstring pair =
            pgs_quote_ident(schema[c].name) + L"=" + value_text(*field, c, pgs_form::sql);
        std::wstring& list = is_key ? where_list : set_list;
        if (!list.empty())
            list += is_key ? L" AND " : L", ";
        list += pair;
    }
    if (matched != record.size()) {
        tk_logger::write(tk_log_detail, "The record has fields without a column");
        throw tk_exception(structure_message, tk_level_continue);
    }
    if (set_list.empty()) {
        tk_logger::write(tk_log_detail, "Only key columns: nothing to update");
        return;
    }
    const std::wstring statement = L"UPDATE " + pgs_quote_ident(schema_name) + L"." +
                                   pgs_quote_ident(table_name) + L" SET " + set_list + L" WHERE " +
                                   where_list;
    tk_logger::write(tk_log_entry, L"UPDATE QUERY: %s", statement);
    try {
        owner_->query(statement);
    } catch (const tk_exception&) {
        throw;
    } catch (const std::exception& e) {
        throw pgs_exception(write_context() + ": cannot update: " + pgs_one_line(e.what()));
    }
}

void pgs_recordset::finish() {
    flush_batch();
    if (stored_ > 0)
        move_sequence();
    raise_refusals();
}

void pgs_recordset::move_sequence() {
    std::size_t c = 0;
    while (c < schema.size() && !schema[c].auto_increment)
        ++c;
    if (c == schema.size())
        return;
    const std::string relation =
        tk_unicode_to_utf8(pgs_quote_ident(schema_name) + L"." + pgs_quote_ident(table_name));
    const std::string column = tk_unicode_to_utf8(schema[c].name);
    // Rows copied with their own ids leave the sequence behind them: the
    // next row would take an id already stored.
    try {
        pgs_write_work w(pgs_engine::instance().conn(), "move_sequence");
        const pqxx::row found = w.work.exec_params1(
            "SELECT pg_catalog.pg_get_serial_sequence($1, $2), (SELECT "
            "pg_catalog.max(" +
                tk_unicode_to_utf8(pgs_quote_ident(schema[c].name)) + ") FROM " + relation +
                ")::bigint",
            relation, column);
        if (!found[0].is_null() && !found[1].is_null()) {
            // The name comes quoted by the server.
            const std::string sequence = found[0].c_str();
            const std::int64_t largest = found[1].as<std::int64_t>();
            const pqxx::row state = w.work.exec_params1(
                "SELECT last_value, is_called, (SELECT seqincrement FROM pg_catalog.pg_sequence "
                "WHERE seqrelid OPERATOR(pg_catalog.=) $1::pg_catalog.regclass) FROM " +
                    sequence,
                sequence);
            const std::int64_t last = state[0].as<std::int64_t>();
            const std::int64_t step = state[2].as<std::int64_t>();
            const std::int64_t next = state[1].as<bool>() ? last + step : last;
            if (step > 0 && largest >= next)
                w.work.exec_params("SELECT pg_catalog.setval($1::pg_catalog.regclass, $2)",
                                   sequence, largest);
        }
        w.commit();
        stored_ = 0;
    } catch (const std::exception& e) {
        throw pgs_exception(write_context() + ": cannot move the sequence of column " + column +
                            " past the stored values: " + pgs_one_line(e.what()));
    }
}

std::string pgs_recordset::relation() const {
    std::string name =
        tk_unicode_to_utf8(pgs_quote_ident(schema_name) + L"." + pgs_quote_ident(table_name));
    // ONLY: an inheritance child is a table of its own, its rows are not
    // read again through the parent. A partitioned table holds no rows
    // itself; it is read whole and its partitions are not listed.
    return partitioned_ ? name : "ONLY " + name;
}

std::string pgs_recordset::statement() const {
    if (is_query()) {
        const std::string sub = "(" + pgs_subquery_text(tk_unicode_to_utf8(query)) + "\n) AS q";
        if (std::none_of(readers_.begin(), readers_.end(),
                         [](const column_reader& r) { return r.money; }))
            return "SELECT * FROM " + sub;
        // Money as numeric, in the locale's own unit. The columns are named
        // anew by position, so a query whose columns share a name still
        // reads each.
        std::string list, names;
        for (std::size_t i = 0; i < readers_.size(); ++i) {
            const std::string name = "c" + std::to_string(i + 1);
            list += (i ? ", q." : "q.") + name + (readers_[i].money ? "::numeric" : "");
            names += (i ? ", " : "") + name;
        }
        return "SELECT " + list + " FROM " + sub + "(" + names + ")";
    }
    return "SELECT " + tk_unicode_to_utf8(get_select_fields()) + " FROM " + relation();
}

void pgs_recordset::init_schema(bool rows_wanted) {
    tk_logger::write(tk_log_entry, "pgs_recordset::init_schema");
    tk_logger::write(tk_log_detail, L"s_name=%s, t_name=%s", schema_name, table_name);
    tk_logger::write(tk_log_entry, "Got query: %s", columns_sql);
    const std::string s = tk_unicode_to_utf8(schema_name);
    const std::string t = tk_unicode_to_utf8(table_name);
    pgs_guard("Cannot read the columns of " + context_, [&] {
        pgs_read_work read(pgs_engine::instance(), "get_schema");
        pqxx::dbtransaction& w = read.work();
        pqxx::result info = w.exec_params(table_info_sql, s, t);
        if (info.empty())
            throw pgs_exception(context_ + " does not exist");
        oid_ = info[0][0].as<unsigned int>();
        partitioned_ = info[0][1].as<std::string>() == "p";
        const int live_columns = info[0][2].as<int>();
        // The session reads with row_security off, so the server would
        // refuse the rows anyway; this says why.
        if (rows_wanted && info[0][3].as<bool>())
            throw pgs_exception(
                "Cannot read " + context_ +
                ": a row-level security policy would hide rows from this login; read it as its "
                "owner or a role that bypasses row-level security");

        pqxx::result r = w.exec_params(columns_sql, s, t, oid_);
        if (static_cast<int>(r.size()) != live_columns) {
            throw pgs_exception(tk::format(
                "Cannot read %s: permission denied (the login may read %d of its %d columns)",
                context_, static_cast<int>(r.size()), live_columns));
        }
        std::optional<std::string> auto_column;  // its name
        std::vector<constant_default> constants;
        for (const auto& row : r) {
            const std::string name_utf8 = row[1].c_str();
            // A catalog type is named as a search_path that reaches it
            // shows it: one that puts a schema with a type of the same name
            // first makes it "pg_catalog.money".
            std::string type = row[2].c_str();
            if (type.rfind("pg_catalog.", 0) == 0)
                type.erase(0, std::string_view("pg_catalog.").size());
            std::string def = row[4].is_null() ? "" : row[4].c_str();
            // So is a sequence's default, under a path whose first schema
            // has a nextval of its own.
            if (def.rfind("pg_catalog.nextval(", 0) == 0)
                def.erase(0, std::string_view("pg_catalog.").size());
            bool is_auto = false;
            const bool not_null = std::string_view(row[5].c_str()) != "YES";
            // AUTO_INCREMENT makes a column NOT NULL: a nullable column with
            // a sequence default would lose its NULLs (0 from the server, a
            // new and maybe duplicate number from a dump). Identity and
            // serial columns are NOT NULL.
            if (begins_nocase(def, "nextval") && !not_null) {
                tk_logger::write(tk_log_milestone,
                                 "Default value '%s' of column '%s' of %s is left out: the column "
                                 "is nullable, an AUTO_INCREMENT column is not",
                                 def, name_utf8, context_);
            } else if (begins_nocase(def, "nextval") ||
                       std::string_view(row[10].c_str()) == "YES") {
                tk_logger::write(tk_log_entry, "Got auto_increment '%s'", name_utf8);
                if (auto_column) {
                    tk_logger::write(tk_log_milestone, "Multiple auto_increment columns: '%s'!",
                                     name_utf8);
                } else {
                    is_auto = true;
                    auto_column = name_utf8;
                }
            }
            const ole_vartype vt = pgs_get_vartype1(type);
            t_ftd column;
            column.size = static_cast<std::uint32_t>(int_of(row[3]));
            if (type == "uuid")
                column.size = 36;
            column.name = tk_utf8_to_unicode(name_utf8);
            column.vartype = vt;
            column.b_not_null = not_null;
            column.auto_increment = is_auto;
            column_reader reader;
            if (vt == VT_DECIMAL)
                set_decimal_type(column, reader, int_of(row[6]), int_of(row[8]));
            if (type == "money")
                set_money_type(column, w);
            reader.vt = column.vartype;

            bool date_default = false;
            if (!def.empty() && !begins_nocase(def, "nextval")) {
                tk_logger::write(tk_log_entry, "Got def.value: '%s'", def);
                if (vt == VT_DATE) {
                    // Date and time defaults keep their text; the writer
                    // decides what it can make of them.
                    if (def.find("'::") != std::string::npos) {
                        tk_logger::write(tk_log_detail, "Def.value must be pre-processed");
                        def = strip_default_cast(def);
                        tk_logger::write(tk_log_detail, "After pre-processing: '%s'", def);
                    }
                    column.default_value = pgs_get_variant(VT_BSTR, def);
                    column.default_is_expression =
                        row[11].is_null() || !pgs_is_constant_default(row[11].c_str());
                    date_default = true;
                } else if (!row[11].is_null() && pgs_is_constant_default(row[11].c_str())) {
                    constants.push_back(
                        {schema.size(), column.vartype, name_utf8, def, type == "money"});
                } else {
                    tk_logger::write(tk_log_milestone,
                                     "Default value '%s' of column '%s' is an expression and is "
                                     "left out",
                                     def, name_utf8);
                }
            }
            // information_schema gives 6 for a time stamp or time declared
            // without a precision.
            const int digits =
                std::clamp(row[9].is_null() ? udb_max_fraction_digits : int_of(row[9]), 0,
                           udb_max_fraction_digits);
            if (type == "time_stamp" || type == "timestamp" || type == "timestampz" ||
                type == "timestamp without time zone" || type == "timestamp with time zone")
                column.dw_reserved =
                    udb_date_kind(date_default ? udb_stamp_with_default : udb_date_time, digits);
            else if (type == "date")
                column.dw_reserved = udb_date_only;
            else if (is_time_of_day(type))
                column.dw_reserved = udb_date_kind(udb_time_only, digits);
            reader.iso_only = vt == VT_DATE;

            schema.push_back(std::make_unique<pgs_t_ftd>(column, type));
            attnums_.push_back(int_of(row[0]));
            readers_.push_back(reader);
        }
        read_constant_defaults(w, constants);
        if (auto_column)
            read_seed(w, *auto_column);
    });
}

void pgs_recordset::set_decimal_type(t_ftd& column, column_reader& reader, int precision,
                                     int scale) {
    tk_logger::write(tk_log_detail, "Setting prec/scale(%d,%d)", precision, scale);
    // A negative scale (PostgreSQL 15) rounds to tens, hundreds...:
    // numeric(4,-2) holds integers of up to 6 digits.
    // information_schema gives it as the type modifier's 11 bits
    // (-2 reads 2046); scales reach 1000 at the most.
    if (scale >= 1024)
        scale -= 2048;
    if (scale < 0) {
        precision -= scale;
        scale = 0;
    }
    // A scale above the precision (PostgreSQL 15: numeric(3,5) holds values
    // below 0.01 with five decimals) is a type MySQL refuses; DECIMAL(5,5)
    // holds each such value exactly.
    precision = std::max(precision, scale);
    // MySQL holds DECIMAL(65,30) exactly.
    if (precision >= 1 && (precision <= 38 || (precision <= 65 && scale <= 30))) {
        column.dw_reserved = precision << 8 | scale;
    } else {
        column.vartype = VT_R8;
        reader.exact_double = true;
    }
}

void pgs_recordset::set_money_type(t_ftd& column, pqxx::transaction_base& w) {
    // A money value is a whole number of the smallest unit of the session's
    // lc_monetary (the database's own); its numeric form has as many
    // fraction digits as that locale, and at most 19 digits in all.
    const int scale =
        w.exec1("SELECT pg_catalog.scale('0'::pg_catalog.money::numeric)")[0].as<int>();
    column.vartype = VT_DECIMAL;
    column.dw_reserved = 19 << 8 | std::clamp(scale, 0, 19);
}

void pgs_recordset::read_constant_defaults(pqxx::dbtransaction& w,
                                           const std::vector<constant_default>& constants) {
    if (constants.empty())
        return;
    // Each value as PostgreSQL computes it from the default's own text, so
    // a written cast ('abcdef'::varchar(3), 0::bigint) gives what an INSERT
    // would store. A cast that fails (an out-of-range number) is tried
    // again alone, so only its own default is lost.
    // Money as a plain number, without the locale's currency sign and
    // separators.
    auto value = [](const constant_default& c) {
        return "(" + c.text + (c.money ? ")::numeric::pg_catalog.text" : ")::pg_catalog.text");
    };
    auto select = [&](const constant_default& c) { return "SELECT " + value(c); };
    std::vector<std::optional<std::string>> values(constants.size());
    try {
        std::string list;
        for (const auto& c : constants)
            list += (list.empty() ? "" : ", ") + value(c);
        pqxx::subtransaction all(w, "defaults");
        const pqxx::row r = all.exec1("SELECT " + list);
        for (std::size_t i = 0; i < constants.size(); ++i) {
            const pqxx::field f = r[static_cast<pqxx::row::size_type>(i)];
            if (!f.is_null())
                values[i] = f.c_str();
        }
        all.commit();
    } catch (const pqxx::sql_error&) {
        for (std::size_t i = 0; i < constants.size(); ++i) {
            try {
                pqxx::subtransaction one(w, "default");
                const pqxx::field f = one.exec1(select(constants[i]))[0];
                if (!f.is_null())
                    values[i] = f.c_str();
                one.commit();
            } catch (const pqxx::sql_error& e) {
                tk_logger::write(tk_log_milestone,
                                 "Default value '%s' of column '%s' cannot be computed and is "
                                 "left out: %s",
                                 constants[i].text, constants[i].name, e.what());
            }
        }
    }
    for (std::size_t i = 0; i < constants.size(); ++i) {
        if (!values[i])
            continue;  // DEFAULT NULL, which every column has anyway
        const constant_default& c = constants[i];
        try {
            schema[c.column].default_value = pgs_get_variant(c.vt, values[i]);
        } catch (const tk_exception& e) {
            // A text no number of the column's kind reads: the column keeps no
            // default rather than the table failing.
            tk_logger::write(tk_log_milestone,
                             "Default value '%s' of column '%s' is not a constant of its type and "
                             "is left out: %s",
                             *values[i], c.name, e.what());
        }
    }
}

void pgs_recordset::read_seed(pqxx::transaction_base& w, const std::string& column) {
    const pqxx::result sequence = w.exec_params(sequence_sql, tk_unicode_to_utf8(schema_name),
                                                tk_unicode_to_utf8(table_name), column);
    if (sequence.empty()) {
        tk_logger::write(tk_log_entry, "Column '%s' has no sequence", column);
        return;
    }
    const std::string name = sequence[0][0].c_str();
    const auto step = sequence[0][1].as<std::int64_t>();
    if (!sequence[0][2].as<bool>()) {
        tk_logger::write(tk_log_milestone,
                         "The login may not read sequence %s of column '%s': its ids start after "
                         "the largest one copied",
                         name, column);
        return;
    }
    if (step <= 0) {
        tk_logger::write(tk_log_milestone,
                         "Sequence %s of column '%s' counts down: its ids start after the largest "
                         "one copied",
                         name, column);
        return;
    }
    // The name comes from pg_get_serial_sequence, qualified and quoted.
    const pqxx::row state = w.exec1("SELECT last_value, is_called FROM " + name);
    const auto last = state[0].as<std::int64_t>();
    std::int64_t next = last;
    if (state[1].as<bool>()) {
        if (last > INT64_MAX - step) {
            tk_logger::write(tk_log_milestone, "Sequence %s of column '%s' has no next value", name,
                             column);
            return;
        }
        next = last + step;
    }
    tk_logger::write(tk_log_entry, "Sequence %s of column '%s' goes on at %d", name, column, next);
    if (next > 1)
        schema.seed = next;
}

void pgs_recordset::init_schema2() {
    tk_logger::write(tk_log_entry, "pgs_recordset::init_schema2");
    if (query.empty())
        throw tk_mail_assertion("pgs_recs", 512);
    const std::string sub = pgs_subquery_text(tk_unicode_to_utf8(query));
    try {
        pgs_guard("Cannot read the columns of " + context_, [&] {
            // Read only, and through the extended protocol, which takes
            // exactly one statement: the query cannot end the transaction
            // and write.
            pgs_engine& engine = pgs_engine::instance();
            pgs_read_work read(engine, "get_schema2");
            pqxx::dbtransaction& w = read.work();
            const std::string select = "SELECT * FROM (" + sub + "\n) AS q";
            // LIMIT 0: the columns without the rows.
            pqxx::result r = pgs_bounded_query_read(
                engine, w, context_, [&] { return w.exec_params(select + " LIMIT 0"); });
            const std::vector<int> modifiers = column_modifiers(w, select, r.columns());
            for (pqxx::row::size_type i = 0; i < r.columns(); ++i) {
                const unsigned int oid = r.column_type(i);
                // -1: none stated (numeric without precision, an expression).
                const int mod = modifiers[i];
                t_ftd column;
                column.name = tk_utf8_to_unicode(r.column_name(i));
                column.vartype = pgs_get_vartype2(oid);
                tk_logger::write(tk_log_entry, L"Name=%s, type=%d", column.name, column.vartype);
                tk_logger::write(tk_log_detail, "Type modifier=%d", mod);
                column_reader reader;
                // The digits below the second a time or time stamp was
                // declared with; without them the widest holds every value.
                const int digits =
                    mod >= 0 ? std::min(mod, udb_max_fraction_digits) : udb_max_fraction_digits;
                // The modifier's forms are PostgreSQL's, as information_schema
                // decodes them for a table's columns.
                switch (oid) {
                    case 1700:
                        set_decimal_type(column, reader, mod >= 4 ? ((mod - 4) >> 16) & 0xFFFF : 0,
                                         mod >= 4 ? (mod - 4) & 0xFFFF : 0);
                        break;
                    case 1042:  // character(n)
                    case 1043:  // character varying(n)
                        if (mod >= 4)
                            column.size = static_cast<std::uint32_t>(mod - 4);
                        break;
                    case 1560:  // bit(n)
                    case 1562:  // bit varying(n)
                        if (mod >= 0)
                            column.size = static_cast<std::uint32_t>(mod);
                        break;
                    case 2950:  // uuid, as a table's
                        column.size = 36;
                        break;
                    case 1082:
                        column.dw_reserved = udb_date_only;
                        break;
                    case 1083:
                        column.dw_reserved = udb_date_kind(udb_time_only, digits);
                        break;
                    case 702:
                    case 1114:
                    case 1184:
                        column.dw_reserved = udb_date_kind(udb_date_time, digits);
                        break;
                    default:
                        break;
                }
                if (oid == 790) {
                    set_money_type(column, w);
                    reader.money = true;
                }
                reader.vt = column.vartype;
                // Dates and time stamps come in the session's ISO DateStyle,
                // in UTC: what read_iso does not take, MySQL cannot hold.
                reader.iso_only = oid == 1082 || oid == 1114 || oid == 1184;
                schema.push_back(column);
                readers_.push_back(reader);
            }
        });
        n_records = pgs_guard("Cannot get number of records (" + context_ + ")", [&] {
            pgs_engine& engine = pgs_engine::instance();
            const auto count = [&](const std::string& select) {
                pgs_read_work read(engine, "get_rec_count");
                pqxx::dbtransaction& w = read.work();
                const pqxx::result r = pgs_bounded_query_read(
                    engine, w, context_, [&] { return w.exec_params(select); });
                // Refused before its locks join the run's transaction, so
                // that no later query is taken for the reader.
                const pqxx::result temporary = w.exec(temporary_read_sql);
                if (!temporary.empty())
                    throw pgs_exception("Cannot read " + context_ + ": it reads " +
                                        temporary[0][0].c_str() +
                                        ", a temporary table another client of the connection "
                                        "pooler left on the server session");
                // The tables the query read stay locked to the run's end, as
                // the selected tables are: its rows are read later, and a
                // TRUNCATE or a rewrite meanwhile would leave it empty in the
                // snapshot.
                w.exec0("SET LOCAL lock_timeout TO DEFAULT");
                read.commit();
                return r.at(0).at(0).as<long long>();
            };
            long long n = 0;
            try {
                n = count(every_column_count(sub, readers_.size()));
            } catch (const pqxx::sql_error& e) {
                // Cancelled: the run is asked to stop.
                if (e.sqlstate() == "57014")
                    throw;
                // A value of some row fails (its rows fail when they are
                // read, and the query is reported then): counted without
                // its columns, as before they were computed here.
                tk_logger::write(tk_log_milestone,
                                 "The columns of %s are not computed for every row (%s): its rows "
                                 "are counted without them",
                                 context_, pgs_one_line(e.what()));
                n = count("SELECT pg_catalog.count(*) FROM (" + sub + "\n) AS q");
            }
            return static_cast<std::int32_t>(std::min<long long>(n, INT32_MAX));
        });
        tk_logger::write(tk_log_entry, "n_records=%d", n_records);
    } catch (const pgs_exception& e) {
        tk_logger::write(tk_log_entry, "ERROR: %s", e.what());
        throw;
    }
}

void pgs_recordset::init_indexes() {
    tk_logger::write(tk_log_detail, "pgs_recordset::init_indexes");
    struct pending_fk {
        std::wstring name;
        std::wstring fk_table;
        std::wstring pk_table;
        std::vector<std::wstring> fk_fields;
        std::string pk_numbers;
        std::wstring rule;
    };
    std::vector<pending_fk> pending;
    pgs_guard("Cannot read the keys and indexes of " + context_, [&] {
        pgs_read_work read(pgs_engine::instance(), "init_indexes");
        pqxx::dbtransaction& w = read.work();
        tk_logger::write(tk_log_detail, "QUERY=%s", pk_sql);
        pqxx::result pk = w.exec_params(pk_sql, oid_);
        if (!pk.empty()) {
            std::wstring pk_name = tk_utf8_to_unicode(pk[0][0].c_str());
            tk_logger::write(tk_log_entry, L"got PK name: %s", pk_name);
            std::vector<std::wstring> fields;
            tk_logger::write(tk_log_detail, "QUERY=%s", pk_detailed_sql);
            for (const auto& row : w.exec_params(pk_detailed_sql, oid_)) {
                tk_logger::write(tk_log_detail, "got PK fld name: %s", row[0].c_str());
                add_key_column(fields, tk_utf8_to_unicode(row[0].c_str()));
            }
            if (!fields.empty()) {
                tk_logger::write(tk_log_detail, "Adding primary key");
                add_index(udb_index(pk_name, true, true, fields));
            }
        }

        tk_logger::write(tk_log_detail, "QUERY=%s", indices_sql);
        for (const auto& row : w.exec_params(indices_sql, oid_)) {
            const std::string name = row[0].c_str();
            // An exclusion constraint whose every operator is an equality
            // keeps rows with equal values apart: a unique key. Any other
            // one has no MySQL form: it is reported, and its columns keep
            // the plain index that serves it.
            const bool exclusion = row[7].as<bool>();
            const bool unique = row[2].as<bool>() || (exclusion && row[8].as<bool>());
            std::vector<std::wstring> listed, fields;
            get_numbers_from_string(row[1].c_str(), listed);
            for (auto& field : listed)
                add_key_column(fields, std::move(field));
            if (exclusion && !unique) {
                udb_index rule(tk_utf8_to_unicode(name), false, false, fields);
                rule.exclusion = tk_utf8_to_unicode(row[9].c_str());
                tk_logger::write(tk_log_milestone, "Exclusion constraint '%s' of %s: %s", name,
                                 context_, row[9].c_str());
                indexes.beyond_columns.push_back(std::move(rule));
            }
            if (row[3].as<bool>()) {
                tk_logger::write(tk_log_milestone,
                                 "Index '%s' of %s is on an expression or partial: skipped", name,
                                 context_);
                // A plain index only finds rows faster; a unique one
                // forbids rows, and the destination says it has not.
                if (unique) {
                    udb_index key(tk_utf8_to_unicode(name), true, false, fields);
                    key.expressions = row[4].is_null() ? L"" : tk_utf8_to_unicode(row[4].c_str());
                    key.condition = row[5].is_null() ? L"" : tk_utf8_to_unicode(row[5].c_str());
                    key.nulls_not_distinct = row[6].as<bool>();
                    indexes.beyond_columns.push_back(std::move(key));
                }
                continue;
            }
            // Index names are compared ignoring case (so MySQL does): "Idx"
            // beside "idx" gets a name of its own instead of being merged.
            const std::wstring wide = tk_utf8_to_unicode(name);
            std::wstring index_name = wide;
            for (int n = 0; !indexes.is_acceptable_name(index_name); ++n)
                index_name = wide + tk::format(L"%05d", n);
            tk_logger::write(tk_log_entry, L"Adding index '%s'", index_name);
            udb_index index(index_name, unique, false, fields);
            index.nulls_not_distinct = row[6].as<bool>();
            add_index(index);
        }

        tk_logger::write(tk_log_detail, "QUERY=%s", fk_sql);
        for (const auto& row : w.exec_params(fk_sql, oid_)) {
            pending_fk fk;
            fk.name = tk_utf8_to_unicode(row[0].c_str());
            fk.fk_table = schema_name + L"." + table_name;
            // The referenced table by its own schema and name: a joined
            // name may be another table's ("a.b".c and a."b.c").
            const std::wstring pk_schema = tk_utf8_to_unicode(row[2].c_str());
            const std::wstring pk_name = tk_utf8_to_unicode(row[3].c_str());
            fk.pk_table = owner_->listed_name(pk_schema, pk_name);
            if (fk.pk_table.empty())
                fk.pk_table = pk_schema + L"." + pk_name;
            get_numbers_from_string(row[1].c_str(), fk.fk_fields);
            fk.pk_numbers = row[4].c_str();
            std::wstring del = get_delete_rule(row[5].c_str()[0]);
            fk.rule = del + L" " + get_update_rule(row[6].c_str()[0]);
            tk_logger::write(tk_log_entry, L"Foreign key '%s' found:", fk.name);
            tk_logger::write(tk_log_entry, L"fk_table='%s', pk_table='%s', rule='%s'", fk.fk_table,
                             fk.pk_table, fk.rule);
            pending.push_back(std::move(fk));
        }
        w.commit();
    });

    // Each referenced table is opened with its own statements on the same
    // connection, so only after the work above has ended.
    for (auto& fk : pending) {
        tk_logger::write(tk_log_entry, L"Processing foreign key: '%s'", fk.name);
        if (owner_->full_names.count(fk.pk_table) == 0) {
            tk_logger::write(tk_log_entry, L"PK table '%s' does not exist", fk.pk_table);
            continue;
        }
        auto referenced = owner_->get_table(fk.pk_table, 0x61);
        std::vector<std::wstring> pk_fields;
        static_cast<pgs_recordset&>(*referenced).get_numbers_from_string(fk.pk_numbers, pk_fields);
        tk_logger::write(tk_log_detail, "Just before adding FK into cache");
        fk_cache_->emplace_back(fk.name, std::wstring(), fk.fk_table, fk.pk_table, fk.fk_fields,
                                pk_fields, fk.rule);
    }
}

std::wstring pgs_recordset::get_delete_rule(char rule) {
    tk_logger::write(tk_log_detail, "pgs_recordset::get_delete_rule");
    switch (rule) {
        case 'c':
            return L"ON DELETE CASCADE";
        case 'r':
            return L"ON DELETE RESTRICT";
        case 'd':
            return L"ON DELETE SET DEFAULT";
        case 'n':
            return L"ON DELETE SET NULL";
        default:
            return L"";
    }
}

std::wstring pgs_recordset::get_update_rule(char rule) {
    tk_logger::write(tk_log_detail, "pgs_recordset::get_delete_rule");
    switch (rule) {
        case 'c':
            return L"ON UPDATE CASCADE";
        case 'r':
            return L"ON UPDATE RESTRICT";
        case 'd':
            return L"ON UPDATE SET DEFAULT";
        case 'n':
            return L"ON UPDATE SET NULL";
        default:
            return L"";
    }
}

void pgs_recordset::get_numbers_from_string(const std::string& numbers,
                                            std::vector<std::wstring>& out) const {
    tk_logger::write(tk_log_detail, "get_numbers_from_string('%s')", numbers);
    std::istringstream in(numbers);
    std::string token;
    while (in >> token) {
        tk_logger::write(tk_log_detail, "sub=%s", token);
        tk_logger::write(tk_log_detail, "schema.size=%d", schema.size());
        int attnum = 0;
        std::from_chars(token.data(), token.data() + token.size(), attnum);
        auto at = std::find(attnums_.begin(), attnums_.end(), attnum);
        if (attnum <= 0 || at == attnums_.end()) {
            tk_logger::write(tk_log_entry, "Field index %d is out of range, skip it", attnum - 1);
            continue;
        }
        out.push_back(schema[static_cast<std::size_t>(at - attnums_.begin())].name);
    }
    tk_logger::write(tk_log_detail, "get_numbers_from_string - END");
}

std::int32_t pgs_recordset::get_rec_count() {
    tk_logger::write(tk_log_detail, "pgs_recordset::get_rec_count");
    const std::string sql = "SELECT pg_catalog.count(*) FROM " + relation();
    tk_logger::write(tk_log_detail, "Running query: %s", sql);
    return pgs_guard("Cannot get number of records (" + tk_wstring_to_string(name) + ")", [&] {
        pgs_read_work read(pgs_engine::instance(), "get_rec_count");
        pqxx::dbtransaction& w = read.work();
        auto n = w.exec1(sql)[0].as<long long>();
        return static_cast<std::int32_t>(std::min<long long>(n, INT32_MAX));
    });
}

std::wstring pgs_recordset::get_select_fields() const {
    tk_logger::write(tk_log_detail, "pgs_recordset::get_select_fields");
    std::wstring res;
    for (std::size_t i = 0; i < schema.size(); ++i) {
        const auto& column = static_cast<const pgs_t_ftd&>(schema[i]);
        const std::wstring q = pgs_quote_ident(column.name);
        if (!res.empty())
            res += L", ";
        if (column.vartype == VT_DATE &&
            (is_time_of_day(column.orig_type) || column.get_date_kind() == udb_date_only)) {
            // A time of day as "hh:mm:ss[.ffffff]" whatever the DateStyle,
            // 24:00:00 included. A date as the session's ISO DateStyle writes
            // it: "yyyy-mm-dd", or with " BC", more year digits or as infinity
            // when MySQL cannot hold it (a row error). to_char would cast it
            // to a time stamp, which ends at the year 294276 where a date
            // goes on: the server would refuse the whole table for one date.
            res += q + L"::pg_catalog.text AS " + q;
        } else if (column.vartype == VT_DATE) {
            // infinity, -infinity and BC dates have no form MySQL holds: they
            // arrive as the server writes them, which the reader refuses (a
            // row error), instead of as NULL or as a year of our era.
            res += L"CASE WHEN pg_catalog.to_char(" + q +
                   L", 'AD') OPERATOR(pg_catalog.=) 'AD' THEN pg_catalog.to_char(" + q +
                   L", 'YYYY-MM-DD HH24:MI:SS.US') ELSE " + q + L"::pg_catalog.text END AS " + q;
        } else if (column.vartype == VT_BOOL) {
            res += L"CASE WHEN " + q + L" THEN 'true' WHEN NOT " + q + L" THEN 'false' END AS " + q;
        } else if (column.orig_type == "money") {
            res += q + L"::numeric AS " + q;
        } else {
            res += q;
        }
    }
    tk_logger::write(tk_log_detail, L"res=%s", res);
    return res;
}

void pgs_recordset::reset() {
    tk_logger::write(tk_log_entry, "pgs_recordset::reset");
    const std::string sql = statement();
    close_cursor();
    batch_.reset();
    cur_record_.reset();
    item_ready_ = false;
    eof_ = true;
    stride_ = first_batch_rows;
    try {
        pgs_guard("Cannot read the rows of " + context_, [&] {
            read_trans_ = std::make_unique<pgs_read_work>(pgs_engine::instance(), "read_rows");
            tk_logger::write(tk_log_entry, "SQL=%s", sql);
            // Declared through the extended protocol, which takes exactly one
            // statement (the client library's own DECLARE goes through the
            // simple one, where a query's text could end the read-only
            // transaction and write); the stream adopts the cursor.
            read_trans_->work().exec_params("DECLARE tvr_rows NO SCROLL CURSOR FOR " + sql);
            const pqxx::result cursor_name = read_trans_->work().exec_params("SELECT 'tvr_rows'");
            cursor_ = std::make_unique<pqxx::icursorstream>(read_trans_->work(),
                                                            cursor_name.at(0).at(0), stride_);
            fetch();
        });
    } catch (...) {
        close_cursor();
        batch_.reset();
        throw;
    }
    tk_logger::write(tk_log_entry, "pgs_recordset::reset - END");
}

void pgs_recordset::fetch() {
    std::unique_ptr<pqxx::result> next_batch;
    if (ahead_.valid()) {
        pgs_engine::instance().set_background({});
        next_batch = ahead_.get();
    } else {
        next_batch = std::make_unique<pqxx::result>();
        cursor_->get(*next_batch);
    }
    batch_ = std::move(next_batch);
    row_ = 0;
    item_ready_ = false;
    eof_ = batch_->empty();
    if (eof_) {
        close_cursor();
        return;
    }
    // The width of a row, from up to 256 rows spread over the batch.
    const std::size_t rows = batch_->size();
    const std::size_t step = std::max<std::size_t>(1, rows / 256);
    std::size_t bytes = 0, sampled = 0;
    for (std::size_t i = 0; i < rows; i += step, ++sampled) {
        const pqxx::row r = (*batch_)[static_cast<pqxx::result::size_type>(i)];
        for (const auto& f : r)
            bytes += f.size() + 16;
    }
    const std::size_t per_row = std::max<std::size_t>(1, bytes / sampled);
    const long last_stride = stride_;
    stride_ = static_cast<long>(std::clamp<std::size_t>(batch_bytes / per_row, 1,
                                                        static_cast<std::size_t>(max_batch_rows)));
    cursor_->set_stride(stride_);
    // A batch shorter than asked for was the last one.
    if (static_cast<long>(batch_->size()) >= last_stride)
        fetch_ahead();
}

void pgs_recordset::fetch_ahead() {
    pqxx::icursorstream* cursor = cursor_.get();
    // On a thread of a small stack (platform::helper_stack_size); one that
    // cannot start leaves the next batch to be read when it is needed. The
    // thread ends on its own: the batch is waited for (wait_ahead) before
    // the cursor goes.
    auto task = std::make_shared<std::packaged_task<std::unique_ptr<pqxx::result>()>>(
        [cursor, &engine = pgs_engine::instance()] {
            const pgs_engine::in_call reading(&engine);
            auto rows = std::make_unique<pqxx::result>();
            cursor->get(*rows);
            return rows;
        });
    std::future<std::unique_ptr<pqxx::result>> batch = task->get_future();
    pthread_t thread{};
    if (const int rc =
            platform::start_thread([task] { (*task)(); }, platform::helper_stack_size, thread);
        rc != 0) {
        tk_logger::write(tk_log_milestone, "The next rows are not read ahead: no thread (%s)",
                         platform::error_text(rc));
        return;
    }
    ::pthread_detach(thread);
    ahead_ = std::move(batch);
    pgs_engine::instance().set_background([this] { wait_ahead(); });
}

void pgs_recordset::wait_ahead() noexcept {
    if (ahead_.valid()) {
        ahead_.wait();
        if (pgs_engine::try_instance())
            pgs_engine::instance().set_background({});
    }
}

bool pgs_recordset::is_eof() {
    const bool end = !batch_ || eof_;
    tk_logger::write(tk_log_detail, "pgs_recordset::is_eof(%d)", end);
    return end;
}

void pgs_recordset::next() {
    tk_logger::write(tk_log_detail, "pgs_recordset::next");
    if (!batch_ || eof_)
        return;
    item_ready_ = false;
    if (++row_ < batch_->size())
        return;
    try {
        pgs_guard("Cannot read the rows of " + context_, [&] { fetch(); });
    } catch (...) {
        eof_ = true;
        close_cursor();
        throw;
    }
}

void pgs_recordset::read_value(std::size_t column, std::string_view text, ole_variant& value) {
    const column_reader& reader = readers_[column];
    if (reader.vt == VT_BSTR) {
        try {
            value.assign_utf8(text);
        } catch (const tk_exception&) {
            throw ole_cast_exception(tk::format("'%s' is not UTF-8 text", escaped_bytes(text)));
        }
        return;
    }
    if (reader.vt == VT_DATE) {
        // A query's time stamp with time zone ends in the session's offset,
        // always UTC.
        std::string_view iso = text;
        if (iso.size() > 3 && iso.substr(iso.size() - 3) == "+00")
            iso.remove_suffix(3);
        ole_systemtime t;
        int kind = 0;
        if (ole_date::read_iso(iso, t, kind)) {
            value = ole_variant(t);
            return;
        }
        if (reader.iso_only) {
            // Named as the column is written: a time stamp as DATETIME.
            const char* type =
                schema[column].get_date_kind() == udb_date_only ? "DATE" : "DATETIME";
            throw ole_cast_exception(tk::format(
                "'%s' as %s: MySQL holds dates of the years 1 to 9999 only", text, type));
        }
    }
    text_.assign(text);
    value = ole_variant::from_string(text_, reader.vt);
}

udb_record* pgs_recordset::get_item() {
    tk_logger::write(tk_log_detail, "pgs_recordset::get_item");
    if (!batch_ || eof_)
        return nullptr;
    if (item_ready_)
        return cur_record_.get();
    // The record of the last row is filled again: its fields keep their
    // names and their text buffers.
    if (!cur_record_ || cur_record_->size() != schema.size()) {
        auto record = std::make_unique<udb_record>();
        for (std::size_t i = 0; i < schema.size(); ++i)
            record->push_back(std::make_unique<udb_field>());
        cur_record_ = std::move(record);
    }
    udb_record& record = *cur_record_;
    std::exception_ptr first_error;
    std::string details;  // of every value not read as it is
    int failed = 0;
    const pqxx::row r = (*batch_)[static_cast<pqxx::result::size_type>(row_)];
    for (std::size_t i = 0; i < schema.size(); ++i) {
        const t_ftd& column = schema[i];
        udb_field& field = record[i];
        if (field.name != column.name)
            field.name = column.name;
        field.size = static_cast<std::int32_t>(column.size);
        field.not_null = column.b_not_null;
        field.auto_increment = column.auto_increment;
        field.changed = false;
        field.report.clear();
        ole_variant& value = field;
        const pqxx::field f = r[static_cast<pqxx::row::size_type>(i)];
        if (f.is_null()) {
            value = ole_variant();
            continue;
        }
        bool read = false;
        try {
            try {
                read_value(i, std::string_view(f.c_str(), f.size()), value);
                read = true;
                // Written as read (rounded), and reported.
                if (readers_[i].exact_double && value.vt() == VT_R8 &&
                    !digits_survive(f.c_str(), value.r8())) {
                    throw ole_cast_exception(
                        tk::format("'%s' as R8: its digits do not survive a double (written as %s)",
                                   f.c_str(), value.to_string()));
                }
            } catch (const tk_exception&) {
                rethrow_for_column(column.name);
            }
        } catch (const tk_exception& e) {
            // The report names the value and why; what a value left NULL
            // is written as is the writer's to say (udb_field::report).
            if (!read)
                value = ole_variant();
            field.changed = true;
            const auto* cast = dynamic_cast<const ole_cast_exception*>(&e);
            const auto* type = dynamic_cast<const ole_type_exception*>(&e);
            field.report = cast ? cast->detail() : type ? type->detail() : std::string(e.what());
            if (!first_error)
                first_error = std::current_exception();
            details += (details.empty() ? "" : "; ") + field.report;
            ++failed;
        }
    }
    item_ready_ = true;
    // One value: its own error; several: one error that names each.
    if (failed == 1)
        std::rethrow_exception(first_error);
    if (failed > 1)
        throw ole_cast_exception(details);
    return cur_record_.get();
}
