#pragma once
// What PostgreSQL's catalog says about a column, as value kinds, and the
// rules a PostgreSQL identifier must meet.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tk/tk_singleton.hpp"
#include "udb/udb_vali.hpp"
#include "values/ole_var.hpp"

// The value kind of a type name as information_schema.columns.data_type
// gives it, compared whole with capitals counting; every unlisted name
// (character types, time with time zone, arrays, ...) is text.
ole_vartype pgs_get_vartype1(const std::string& type_name);
// The value kind of a query column's type OID; every unlisted OID is text.
ole_vartype pgs_get_vartype2(unsigned int type_oid);
// A default text read as a value of kind `vt` (ole_variant::from_string);
// an absent text gives the empty value. A text the kind's reader refuses
// raises that reader's level-0 error.
ole_variant pgs_get_variant(ole_vartype vt, const std::optional<std::string>& text);

// Whether a column default, as its parsed tree (pg_attrdef.adbin as text),
// is a constant: one Const node under nothing but casts (type or length
// coercions PostgreSQL adds to fit the column, or written ones), binary
// relabellings and domain coercions. A function call, an operator,
// CURRENT_TIMESTAMP and the like, an I/O conversion ('now'::text::date
// reads the clock) or a text that is no such tree is not.
bool pgs_is_constant_default(std::string_view node_tree);

// Names of at most 63 characters, letters and digits of any script and
// _ - . blank $ #, never "oid" (case ignored).
class pgs_validator : public udb_validator {
  public:
    pgs_validator();

    bool is_acceptable(const std::wstring& name) override;
    // Cut to 62 characters, refused characters become '_', then the base
    // numbers it when still refused or in use.
    std::wstring get_safe_name(const std::wstring& name) override;
};

class udb_schema;
class udb_record;
class udb_indexes;

// Column names; the schema's columns or the record's fields are in use.
class pgs_fn_validator : public pgs_validator {
  public:
    explicit pgs_fn_validator(const udb_schema& schema);
    explicit pgs_fn_validator(const udb_record& record);
};
// Table and view names; the names of both lists are in use.
class pgs_tn_validator : public pgs_validator {
  public:
    pgs_tn_validator(const std::vector<std::wstring>& first,
                     const std::vector<std::wstring>& second);
};
// Index names; the engine embeds the process's one instance, so names
// handed out stay in use for every later table.
class pgs_in_validator : public pgs_validator, public tk_singleton<pgs_in_validator> {
  public:
    // Adds every index name of the list to the names in use.
    void ctor(const udb_indexes& indexes);
};
