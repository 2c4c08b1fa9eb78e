#pragma once
// The database-neutral interfaces. The conversion driver holds an engine,
// databases and recordsets only through these, and moves rows as records of
// named fields; each database side (PostgreSQL, MySQL server, dump file)
// implements them.
//
// Ownership: what create_db, open_db, create_table, get_table, get_query and
// query return belongs to the caller. A record from get_item belongs to the
// recordset and stays valid until the recordset moves on; a record handed to
// append_record or update stays the caller's.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "udb/udb_idx.hpp"
#include "udb/udb_names.hpp"
#include "udb/udb_schema.hpp"
#include "values/ole_var.hpp"

// Mode bits of an opened database.
inline constexpr std::uint32_t udb_mode_read_only = 0x01;
inline constexpr std::uint32_t udb_mode_append = 0x08;    // existing tables stay; rows are appended
inline constexpr std::uint32_t udb_mode_no_views = 0x80;  // views are not read on open
inline constexpr std::uint32_t udb_mode_replace = 0x100;  // rows replace rows with the same key

class udb_database;
class udb_recordset;

// A run's choices for the tables a destination creates and the rows its
// writers send. The run sets them on the destination it opened; a writer
// takes them when it is made.
struct udb_write_options {
    bool keyless_tables = false;     // tables are made without keys and indexes
    bool row_per_statement = false;  // each row goes out alone (appending to a table)
};

// Engine properties: a map of setting names to values.
class udb_properties {
  public:
    virtual ~udb_properties() = default;
    virtual const std::map<std::wstring, std::wstring>& get_map() const = 0;
};

// One named value of a record.
class udb_field : public ole_variant {
  public:
    udb_field();
    udb_field(std::wstring name, std::int32_t size, const ole_variant& value, bool not_null,
              bool auto_increment);
    udb_field(const udb_field&) = default;
    udb_field& operator=(const udb_field&) = default;
    ~udb_field() override = default;

    virtual ole_vartype get_type() const;

    std::int32_t size = 0;
    std::wstring name;
    bool not_null = false;
    bool auto_increment = false;
    // The reader could not keep the value as it was read (it holds the
    // nearest value, or NULL, and the reader reported it): a writer keeps
    // such a value from taking a key that a value read as it is may need.
    bool changed = false;
    // With `changed`: what the reader reported of the value, naming its
    // column ("column \"d\": '...' as DATE: ..."). Of a value it holds as
    // NULL it does not say what is written: a NOT NULL column may take its
    // zero there, which only the writer knows (udb_recordset::
    // null_written_as).
    std::string report;
};

// One row. The record owns its fields.
class udb_record {
  public:
    udb_record() = default;
    udb_record(const udb_record&) = delete;
    udb_record& operator=(const udb_record&) = delete;
    virtual ~udb_record() = default;

    void push_back(std::unique_ptr<udb_field> field) { fields_.push_back(std::move(field)); }
    std::size_t size() const noexcept { return fields_.size(); }
    bool empty() const noexcept { return fields_.empty(); }
    udb_field& operator[](std::size_t i) { return *fields_[i]; }
    const udb_field& operator[](std::size_t i) const { return *fields_[i]; }

    // Lookups by name ignore case.
    bool find_field(const std::wstring& name) const;
    // The field of that name; when absent a shared empty field that must
    // not be changed.
    const udb_field& get_field(const std::wstring& name) const;
    // The field to change, or null when absent.
    udb_field* find(const std::wstring& name);
    // Deletes every field.
    void clear() noexcept { fields_.clear(); }

  private:
    std::vector<std::unique_ptr<udb_field>> fields_;
};

class udb_engine {
  public:
    virtual ~udb_engine() = default;

    virtual std::unique_ptr<udb_database> create_db(const std::wstring& name) = 0;
    virtual std::unique_ptr<udb_database> open_db(const std::wstring& name, std::uint32_t mode,
                                                  const std::wstring& extra) = 0;
    // By default the name is a file: it is deleted; a failure raises the
    // system error (level 1).
    virtual void db_delete(const std::wstring& name);
    // By default: a file of that name opens for reading.
    virtual bool is_db_exist(const std::wstring& name);
    virtual void set_properties(const udb_properties* properties) { properties_ = properties; }

  protected:
    const udb_properties* properties_ = nullptr;
};

class udb_database {
  public:
    udb_database(std::wstring name, std::uint32_t mode, bool case_sensitive);
    udb_database(const udb_database&) = delete;
    udb_database& operator=(const udb_database&) = delete;
    virtual ~udb_database();

    virtual void create_schema(const std::wstring& /*schema*/) {}
    virtual std::unique_ptr<udb_recordset> create_table(const std::wstring& table,
                                                        const udb_schema& schema,
                                                        const udb_indexes& indexes) = 0;
    virtual void create_index(const std::wstring& /*table*/, const udb_index& /*index*/) {}
    // Calls create_index for each index in list order.
    virtual void create_indexes(const std::wstring& table, const udb_indexes& indexes);
    virtual void create_views(const std::map<std::wstring, std::wstring>& /*views*/) {}
    virtual void delete_fk(const udb_relationship& /*fk*/) {}
    virtual void delete_idx(const std::wstring& /*table*/, const udb_index& /*index*/) {}
    // Removes the first matching name from table_names; false when absent.
    virtual bool delete_tab(const std::wstring& table);
    virtual std::unique_ptr<udb_recordset> get_query(const std::wstring& name,
                                                     const std::wstring& select,
                                                     std::uint32_t options) = 0;
    // By default empties the list.
    virtual void get_schema_info(std::vector<std::wstring>& schemas) { schemas.clear(); }
    virtual std::unique_ptr<udb_recordset> get_table(const std::wstring& table,
                                                     std::uint32_t options) = 0;
    // By default an internal error: the side has no statements.
    virtual std::unique_ptr<udb_recordset> query(const std::wstring& statement);
    virtual bool test_query(const std::wstring& statement) = 0;
    virtual void create_relationships(const std::vector<udb_relationship>& /*fks*/) {}
    virtual std::vector<std::wstring>& get_table_names() { return table_names; }
    // Looks the name up in table_names, exactly or with case ignored.
    virtual bool is_table_exist(const std::wstring& table);
    // Completes the database (a dump file gets its closing lines) and
    // raises when it cannot; the destructor only cleans up.
    virtual void close() {}

    void add_tn_mapping(const std::wstring& source_table, const std::wstring& new_table);

    std::uint32_t mode;
    std::wstring name;
    bool case_sensitive;
    std::map<std::wstring, std::wstring> views;
    std::vector<std::wstring> table_names;
    udb_names_map names_map;
    std::vector<udb_relationship> fk_cache;
    udb_write_options write_options;

  protected:
    // Position of the first entry of table_names matching `table`, or npos.
    std::size_t find_table(const std::wstring& table) const;
};

class udb_recordset {
  public:
    udb_recordset(std::wstring name, std::wstring query, std::uint8_t schema_flag);
    udb_recordset(std::wstring name, std::uint8_t schema_flag);
    udb_recordset(const udb_recordset&) = delete;
    udb_recordset& operator=(const udb_recordset&) = delete;
    virtual ~udb_recordset() = default;

    virtual void append_record(udb_record& record) = 0;
    virtual void update(udb_record& record);
    virtual udb_record* get_item() { return nullptr; }
    virtual bool is_eof() { return true; }
    virtual bool is_query() const { return !query.empty(); }
    virtual void next() {}
    virtual void prev() {}
    virtual void reset() {}
    // A writer sends the rows it still holds and raises when it cannot;
    // the destructor only cleans up. Readers have nothing to send.
    virtual void finish() {}
    // What a writer writes for a NULL in field `field` of `record`: "NULL",
    // or the literal its column takes in place of one; empty when it does
    // not say (no writer, a field without a column).
    virtual std::string null_written_as(const udb_record& /*record*/, std::size_t /*field*/) {
        return {};
    }

    // Adds the index unless one of that name exists; the first primary or
    // unique index sets n_u_index.
    void add_index(const udb_index& index);
    // Changes each field's value to its column's kind. A field without a
    // column raises the level-1 structure error; a value that cannot be
    // converted raises the value's conversion error.
    void convert_record(udb_record& record) const;

    std::wstring query;
    std::wstring name;
    udb_schema schema;
    udb_indexes indexes;
    std::int32_t n_records = 0;
    std::int32_t n_u_index = -1;
};
