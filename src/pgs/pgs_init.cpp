/*
 * Builds a converted table's PostgreSQL form in two steps. pgs_schema_initializer settles each
 * column's final name and NOT NULL, sends CREATE TABLE through the database's run_write, then
 * moves the auto-increment column's sequence to the source's seed and step. Its schema() and
 * renames() then feed pgs_indexes_initializer, which finds each index's columns among those names
 * and sends the primary key and the indexes one by one. Both read the engine singleton's
 * case_sensitive flag, and index names share the pgs_in_validator singleton, which each index
 * builder resets.
 */
#include "pgs/pgs_init.hpp"

#include <pqxx/pqxx>

#include "pgs/pgs_db.hpp"
#include "pgs/pgs_engine.hpp"
#include "pgs/pgs_util.hpp"
#include "pgs/pgs_write.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "udb/udb_rule.hpp"

namespace {

// A VT_BSTR or VT_BLOB column keeps its DEFAULT only when its size is from 1 to this bound; a
// column of any other type always keeps it.
constexpr std::uint32_t max_varchar = 32672;

// The name as the database holds it.
std::wstring created_name(const std::wstring& name) {
    // Lower-cased unless the engine is case-sensitive, e.g. "OrderId" gives "orderid"; the engine
    // singleton must exist.
    std::wstring n = name;
    if (!pgs_engine::instance().case_sensitive)
        tk_wstring::to_lower(n);
    return n;
}

}  // namespace

pgs_schema_initializer::pgs_schema_initializer(const std::wstring& table, const udb_schema& source,
                                               const udb_indexes& indexes)
    : table_(table), validator_(source), indexes_(indexes), source_(source) {
    tk_logger::write(tk_log_entry, "pgs_schema_initializer::ctor");
    for (std::size_t i = 0; i < source.size(); ++i) {
        const t_ftd& column = source[i];
        std::wstring final_name = column.name;
        if (!validator_.is_acceptable(column.name)) {
            final_name = validator_.get_safe_name(column.name);
            tk_logger::write(tk_log_entry, L"Incorrect column name, replace: '%s'=>'%s'",
                             column.name, final_name);
        }
        // Also NOT NULL when is_idx_field(..., true) finds the column in a key (logged as a
        // primary-key field), even if the source allows nulls.
        bool not_null = column.auto_increment || column.b_not_null;
        if (!not_null && indexes.is_idx_field(column.name, true)) {
            tk_logger::write(tk_log_entry, "Field is a part of Primary Key");
            not_null = true;
        }
        tk_logger::write(tk_log_entry, "a_schema[i]->dw_reserved=%d", column.dw_reserved);
        // An auto-increment column drops its source default, so its serial default is the only
        // one.
        t_ftd copy(column.size, final_name, column.vartype, not_null, column.auto_increment,
                   column.auto_increment ? ole_variant() : column.default_value, column.dw_reserved,
                   L"");
        schema_.push_back(copy);
        if (final_name != column.name) {
            tk_logger::write(tk_log_entry, L"Store generated column safe-name '%s'", final_name);
            // The generated name is recorded as taken, and the source name is mapped to it, so a
            // later column cannot get the same safe name.
            validator_.add_existing_name(final_name);
            validator_.add_mapped_pair(column.name, final_name);
        }
        // A later column of the same name in another letter case gets a
        // safe name: PostgreSQL compares the lower-cased names.
        validator_.restricted_names.push_back(final_name);
        // With several auto-increment columns, the last one is the one whose sequence is tuned.
        if (column.auto_increment)
            auto_column_ = final_name;
    }
}

t_names_map pgs_schema_initializer::renames() const {
    t_names_map map;
    // Compares the created form, so a name that is only lower-cased is mapped too: "Name" gives
    // "name" when not case-sensitive. schema_ and source_ are walked with the same index.
    for (std::size_t i = 0; i < source_.size(); ++i) {
        const std::wstring created = created_name(schema_[i].name);
        if (created != source_[i].name)
            map.add(source_[i].name, created);
    }
    return map;
}

void pgs_schema_initializer::build_schema(pgs_database& database) {
    tk_logger::write(tk_log_entry, "pgs_schema_initializer::build_schema(n_columns=%d)",
                     schema_.size());
    const pgs_engine& engine = pgs_engine::instance();
    std::wstring statement = L"CREATE TABLE " + engine.make_name(table_) + L" (";
    for (std::size_t i = 0; i < schema_.size(); ++i) {
        const t_ftd& column = schema_[i];
        if (i)
            statement += L", ";
        statement +=
            pgs_quote_column(column.name) + L" " +
            (udb_custom_conversion::is_acceptable1(column) ? udb_custom_conversion::handle1(column)
                                                           : pgs_get_native_type(column));
        const std::wstring def = make_pgs_def_val(column);
        tk_logger::write(tk_log_detail, L"got def value: %s", def);
        const bool sized = column.vartype != VT_BSTR && column.vartype != VT_BLOB;
        // For example, a VT_BSTR column of size 0 gets no DEFAULT, while one of size 50 does.
        if (!def.empty() && (sized || (column.size >= 1 && column.size <= max_varchar)))
            statement += L" DEFAULT " + def;
        if (column.b_not_null)
            statement += L" NOT NULL";
    }
    statement += L")";
    tk_logger::write(tk_log_entry, L"Build table query:\n%s", statement);
    try {
        database.run_write("build_schema", tk_unicode_to_utf8(statement));
    } catch (const tk_exception&) {
        throw;
    } catch (const std::exception& e) {
        throw pgs_exception("Cannot create table: " + tk_unicode_to_utf8(statement) + ". " +
                            pgs_one_line(e.what()));
    }

    // The sequence is left alone with seed 1 and step 1; seed 100 and step 1 give "INCREMENT BY 1
    // RESTART WITH 100".
    if (auto_column_.empty() || (source_.seed == 1 && source_.increment == 1))
        return;
    tk_logger::write(tk_log_entry, L"Tuning serial column '%s'", auto_column_);
    try {
        // A write transaction of its own, after the table's CREATE has gone through run_write.
        pgs_write_work w(pgs_engine::instance().conn(), "auto_increment");
        // The sequence's own (quoted) name, whatever PostgreSQL made of a
        // long table or column name.
        const pqxx::row r = w.work.exec_params1("SELECT pg_catalog.pg_get_serial_sequence($1, $2)",
                                                tk_unicode_to_utf8(database.get_safe_name(table_)),
                                                tk_unicode_to_utf8(created_name(auto_column_)));
        // NULL when the column owns no sequence; the empty transaction is still committed.
        if (!r[0].is_null()) {
            const std::string alter =
                "ALTER SEQUENCE " + std::string(r[0].c_str()) +
                tk::format(" INCREMENT BY %d RESTART WITH %d", source_.increment, source_.seed);
            tk_logger::write(tk_log_entry, "Alter sequence query:\n%s", alter);
            w.work.exec_params(alter);
        }
        w.commit();
    } catch (const std::exception& e) {
        tk_logger::write(tk_log_milestone, "Failed to upade sequence '%s': %s",
                         tk_unicode_to_utf8(auto_column_), pgs_one_line(e.what()));
        database.add_report(L"Table " + table_ + L": the sequence of column " + auto_column_ +
                            L" cannot start at " + std::to_wstring(source_.seed) + L": " +
                            tk_utf8_to_unicode(pgs_one_line(e.what())));
    }
}

pgs_indexes_initializer::pgs_indexes_initializer(const std::wstring& table,
                                                 const udb_schema& schema,
                                                 const udb_indexes& source,
                                                 const t_names_map& renames)
    : table_(table), schema_(schema), renames_(renames) {
    tk_logger::write(tk_log_entry, L"pgs_indexes_initializer::ctor(%s)", table);
    pgs_in_validator& validator = tk_singleton<pgs_in_validator>::instance();
    // Resets the shared index-name validator for this table's indexes.
    validator.ctor(source);
    for (const udb_index& index : source) {
        std::wstring final_name = index.name;
        if (!validator.is_acceptable(index.name))
            final_name = validator.get_safe_name(index.name);
        std::vector<std::wstring> columns;
        bool usable = true;
        for (const std::wstring& field : index.fields) {
            // The schema holds the final names; renames map to the created
            // (maybe lower-cased) ones.
            const std::wstring created = renames_.get_mapped_name(field, true);
            const t_ftd* found = nullptr;
            // The created form of each schema column is compared with the mapped field. For
            // example, field "Code" mapped to "code" matches schema column "Code", whose final
            // name is what the index keeps.
            for (std::size_t i = 0; i < schema_.size() && !found; ++i) {
                if (created_name(schema_[i].name) == created)
                    found = &schema_[i];
            }
            // One unmatched field drops the whole index and adds a report line.
            if (!found || !can_be_part_of_index(*found)) {
                tk_logger::write(tk_log_entry, L"Field '%s' cannot be part of index", field);
                reports_.push_back(L"Table " + table_ + L": index " + index.name +
                                   L" is not created: it names no column " + field);
                usable = false;
                break;
            }
            columns.push_back(found->name);
        }
        if (!usable)
            continue;
        // Only indexes kept so far are checked, so source order decides which of two overlapping
        // plain indexes survives.
        if (!index.unique && !index.primary && indexes_.has_index_on_fields(columns)) {
            tk_logger::write(tk_log_entry, L"Index '%s' is covered by another one", index.name);
            continue;
        }
        // The final name is kept for the log and the validator; the SQL sent leaves the index
        // unnamed.
        indexes_.push_back(udb_index(final_name, index.unique, index.primary, columns));
        if (final_name != index.name) {
            tk_logger::write(tk_log_entry, L"Store generated index name '%s'", final_name);
            validator.add_existing_name(final_name);
        }
        validator.restricted_names.push_back(final_name);
    }
}

bool pgs_indexes_initializer::can_be_part_of_index(const t_ftd& column) {
    tk_logger::write(tk_log_detail, "pgs_indexes_initializer::can_be_part_of_index");
    tk_logger::write(tk_log_detail, "GOT FIELD: vt=%d, size=%d", column.vartype, column.size);
    // Accepts every column; the lookup above decides on its own whether a field is usable.
    return true;
}

void pgs_indexes_initializer::build_indexes(pgs_database& database) {
    tk_logger::write(tk_log_entry, "pgs_indexes_initializer::build_indexes(n_indexes=%d)",
                     indexes_.size());
    const std::wstring table = pgs_engine::instance().make_name(table_);
    for (const udb_index& index : indexes_) {
        // Unnamed: the server picks a name free in the schema, so no other
        // table's index is ever in the way.
        std::wstring statement = index.primary
                                     ? L"ALTER TABLE " + table + L" ADD PRIMARY KEY ("
                                     : L"CREATE " + std::wstring(index.unique ? L"UNIQUE " : L"") +
                                           L"INDEX ON " + table + L" (";
        // Fields hold schema (final) names, quoted here as columns.
        for (std::size_t i = 0; i < index.fields.size(); ++i) {
            tk_logger::write(tk_log_detail, L"Process idx.field %s", index.fields[i]);
            if (i)
                statement += L", ";
            statement += pgs_quote_column(index.fields[i]);
        }
        statement += L")";
        tk_logger::write(tk_log_milestone, L"Create index '%s': %s\n", index.name, statement);
        try {
            database.run_write("build_indicies", tk_unicode_to_utf8(statement));
        } catch (const std::exception& e) {
            const std::string message = "Cannot create index: " + tk_unicode_to_utf8(statement) +
                                        ". " + pgs_one_line(e.what());
            tk_logger::write(tk_log_milestone, "%s", message);
            reports_.push_back(L"Table " + table_ + L": " + tk_utf8_to_unicode(message));
            database.add_report(reports_.back());
        }
    }
}
