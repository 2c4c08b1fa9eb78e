/*
 * Implements the shared parts of the database-neutral layer: name lookups in records and table
 * lists, file-based deletion and existence checks, index registration and record conversion for
 * recordsets. Name matching goes through same_name, which defers to tk_wstring::compare_nocase, so
 * "ID" and "id" match. udb_database uses exact comparison instead when case_sensitive is set. Most
 * methods log their entry or details through tk_logger.
 */
#include "udb/udb_db.hpp"

#include <unistd.h>

#include <cerrno>

#include "tk/tk_exception.hpp"
#include "tk/tk_fname.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {
// Case-folded equality, used for both field names and table names.
bool same_name(const std::wstring& a, const std::wstring& b) {
    return tk_wstring::compare_nocase(a, b) == 0;
}
}  // namespace

udb_field::udb_field() {
    tk_logger::write(tk_log_detail, "udb_field::empty ctor");
}

// The value is copied into the ole_variant base, so the field holds its own value next to name,
// size and the two column flags; changed and report keep their defaults.
udb_field::udb_field(std::wstring name_, std::int32_t size_, const ole_variant& value,
                     bool not_null_, bool auto_increment_)
    : ole_variant(value),
      size(size_),
      name(std::move(name_)),
      not_null(not_null_),
      auto_increment(auto_increment_) {
    tk_logger::write(tk_log_detail, "udb_field::ctor #2");
    tk_logger::write(tk_log_detail, "name=%s, size=%d", name, size);
}

ole_vartype udb_field::get_type() const {
    tk_logger::write(tk_log_detail, "ole_variant::get_type");
    return vt();
}

// Linear scan over the fields in order; the first field whose name matches with case ignored ends
// it.
bool udb_record::find_field(const std::wstring& name) const {
    tk_logger::write(tk_log_detail, "udb_record::find_field(%s)", name);
    for (const auto& field : fields_) {
        tk_logger::write(tk_log_detail, "Processing %s", field->name);
        if (same_name(field->name, name))
            return true;
    }
    return false;
}

const udb_field& udb_record::get_field(const std::wstring& name) const {
    tk_logger::write(tk_log_detail, "udb_schema::find_field(%s)", name);
    for (const auto& field : fields_)
        if (same_name(field->name, name))
            return *field;
    // One function-local field shared by every miss of every record; it lives until the program
    // ends, so a change to it would show in later misses.
    static const udb_field empty;
    return empty;
}

// The returned pointer is owned by the record and stays valid until the field is removed, for
// example by clear.
udb_field* udb_record::find(const std::wstring& name) {
    for (const auto& field : fields_)
        if (same_name(field->name, name))
            return field.get();
    return nullptr;
}

void udb_engine::db_delete(const std::wstring& name) {
    // The wide name becomes UTF-8 for the system call, so an unconvertible name raises the
    // conversion error before anything is deleted. A failed unlink raises with its errno at level
    // stop.
    std::string path = tk_unicode_to_ansi(name);
    if (::unlink(path.c_str()) != 0)
        throw tk_exception_ex("Cannot delete " + path + ": ", tk_level_stop, errno);
}

bool udb_engine::is_db_exist(const std::wstring& name) {
    // Delegates to tk_is_file_exist in its plain mode.
    return tk_is_file_exist(name, tk_file_exist_plain);
}

udb_database::udb_database(std::wstring name_, std::uint32_t mode_, bool case_sensitive_)
    : mode(mode_), name(std::move(name_)), case_sensitive(case_sensitive_) {
    tk_logger::write(tk_log_entry, "udb_database::ctor(%s)", name);
}

udb_database::~udb_database() {
    tk_logger::write(tk_log_entry, "udb_database::dtor");
}

void udb_database::create_indexes(const std::wstring& table, const udb_indexes& indexes) {
    tk_logger::write(tk_log_entry, "udb_database::create_indexes(%s)", table);
    for (const auto& index : indexes)
        create_index(table, index);
}

std::size_t udb_database::find_table(const std::wstring& table) const {
    // First match wins: with case_sensitive false, L"Orders" and L"ORDERS" name the same entry, so
    // a list holding both finds the earlier one.
    for (std::size_t i = 0; i < table_names.size(); ++i) {
        tk_logger::write(tk_log_detail, "Compare with %s", table_names[i]);
        if (case_sensitive ? table_names[i] == table : same_name(table_names[i], table))
            return i;
    }
    return std::wstring::npos;
}

bool udb_database::delete_tab(const std::wstring& table) {
    tk_logger::write(tk_log_entry, "udb_database::delete_tab(%s)", table);
    std::size_t i = find_table(table);
    if (i == std::wstring::npos) {
        tk_logger::write(tk_log_entry, "Table not found!");
        return false;
    }
    // Only the in-memory list changes here; the position from find_table becomes an iterator
    // offset.
    table_names.erase(table_names.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
}

std::unique_ptr<udb_recordset> udb_database::query(const std::wstring& /*statement*/) {
    throw tk_mail_assertion("udb_db", 86);
}

bool udb_database::is_table_exist(const std::wstring& table) {
    tk_logger::write(tk_log_entry, "udb_database::is_table_exist(%s,case_sensitive=%d)", table,
                     case_sensitive);
    if (find_table(table) != std::wstring::npos) {
        tk_logger::write(tk_log_detail, "table exists");
        return true;
    }
    tk_logger::write(tk_log_detail, "table not found");
    return false;
}

void udb_database::add_tn_mapping(const std::wstring& source_table, const std::wstring& new_table) {
    tk_logger::write(tk_log_entry, "udb_database::add_tn_mapping(%s->%s)", source_table, new_table);
    // Stored in names_map, which keeps the source-to-new table name pairs.
    names_map.add_tn_mapping(source_table, new_table);
}

udb_recordset::udb_recordset(std::wstring name_, std::wstring query_, std::uint8_t schema_flag)
    : query(std::move(query_)), name(std::move(name_)), schema(schema_flag) {}

udb_recordset::udb_recordset(std::wstring name_, std::uint8_t schema_flag)
    : name(std::move(name_)), schema(schema_flag) {}

void udb_recordset::update(udb_record& /*record*/) {
    tk_logger::write(tk_log_detail, "udb_recordset::update");
}

void udb_recordset::add_index(const udb_index& index) {
    tk_logger::write(tk_log_entry, "udb_recordset::add_index(%s)", index.name);
    if (!indexes.is_acceptable_name(index.name)) {
        tk_logger::write(tk_log_milestone, "Index '%s' cannot be processed", index.name);
        return;
    }
    // n_u_index takes the position the index is about to occupy, which is the size before
    // push_back: with two indexes stored, the first primary or unique one gets 2. Once set, later
    // key indexes do not move it.
    if (n_u_index == -1 && (index.primary || index.unique)) {
        tk_logger::write(tk_log_entry, "Store primary/unique key");
        n_u_index = static_cast<std::int32_t>(indexes.size());
    }
    indexes.push_back(index);
}

void udb_recordset::convert_record(udb_record& record) const {
    tk_logger::write(tk_log_detail, "udb_recordset::convert_record");
    for (std::size_t i = 0; i < record.size(); ++i) {
        udb_field& field = record[i];
        // Fields are converted in place, in order, so a raise on a later field leaves the earlier
        // ones already changed.
        if (!schema.find_field(field.name))
            throw tk_exception(
                L"The structure of data source does not conform to the destination table.",
                tk_level_stop);
        const t_ftd& column = schema.get_field1(field.name);
        tk_logger::write(tk_log_detail, "from=%s, to=%s", field.name, column.name);
        // change_type converts the value held in the field's variant base to the column's vartype.
        field.change_type(column.vartype);
    }
}
