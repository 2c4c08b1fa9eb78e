#pragma once
// A table's primary key and indexes, and one foreign key.

#include <string>
#include <vector>

class udb_index {
  public:
    udb_index() = default;
    udb_index(std::wstring name_, bool unique_, bool primary_, std::vector<std::wstring> fields_)
        : name(std::move(name_)), unique(unique_), primary(primary_), fields(std::move(fields_)) {}

    // The index's first columns are `list`, in order, case ignored. An empty
    // list is a prefix of every index.
    bool starts_with_fields(const std::vector<std::wstring>& list) const;

    std::wstring name;  // for a primary key, the name of its constraint
    bool unique = false;
    bool primary = false;
    std::vector<std::wstring> fields;  // in key order
    // NULLs count as equal values: at most one row holds NULL in the key.
    bool nulls_not_distinct = false;
    // What a key holds that no column list says, as the source writes it:
    // its key parts when one of them is an expression ("lower(email)"), and
    // the condition of a key over some rows only ("active"). Empty for a
    // key on columns over every row.
    std::wstring expressions;
    std::wstring condition;
    // An exclusion constraint that is no unique key (its operators are not
    // all equalities), as the source writes it: "EXCLUDE USING gist (room
    // WITH =, during WITH &&)". Empty for every other key.
    std::wstring exclusion;
};

// Indexes in the order they were added; never two whose names differ only
// in letter case.
class udb_indexes : public std::vector<udb_index> {
  public:
    bool find2(const std::wstring& name) const;
    bool is_acceptable_name(const std::wstring& name) const;
    // The index of that name (case ignored); an absent name is an internal error.
    udb_index& get_index(const std::wstring& name);
    // Some index (only primary keys when `primary_only`) lists the column,
    // compared exactly.
    bool is_idx_field(const std::wstring& column, bool primary_only) const;
    bool has_index_on_fields(const std::vector<std::wstring>& list) const;
    // Adds the index, merging with an existing one of the same name: a
    // primary key is never replaced, a primary key replaces any other index,
    // a unique index replaces a plain one; otherwise the existing one stays.
    void push_back(const udb_index& index);

    // Unique keys on an expression or over some rows only: not in the list,
    // since their columns alone do not say what they keep unique (a key over
    // the rows where active is no key of the whole table); and exclusion
    // constraints that are no unique keys (`exclusion` set). A destination
    // that cannot create them reports each.
    std::vector<udb_index> beyond_columns;
};

// One foreign key: `fk_table` holds the constraint over `fk_fields` and
// references `pk_table` over `pk_fields`; `rule` is the ON DELETE / ON
// UPDATE text, empty for the defaults.
class udb_relationship {
  public:
    udb_relationship(std::wstring name_, std::wstring second_name_, std::wstring fk_table_,
                     std::wstring pk_table_, std::vector<std::wstring> fk_fields_,
                     std::vector<std::wstring> pk_fields_, std::wstring rule_)
        : name(std::move(name_)),
          second_name(std::move(second_name_)),
          fk_table(std::move(fk_table_)),
          pk_table(std::move(pk_table_)),
          rule(std::move(rule_)),
          fk_fields(std::move(fk_fields_)),
          pk_fields(std::move(pk_fields_)) {}

    std::wstring name;
    std::wstring second_name;  // always empty
    std::wstring fk_table;
    std::wstring pk_table;
    std::wstring rule;
    std::vector<std::wstring> fk_fields;
    std::vector<std::wstring> pk_fields;
};

// The ON DELETE and ON UPDATE clauses of a foreign key's rule text, each
// rebuilt from the keywords it holds (" ON DELETE SET NULL ON UPDATE
// CASCADE", as both MySQL and PostgreSQL write them); empty for an empty
// text, which leaves the server's default. Any other word raises
// tk_exception (level 0) naming the rule, so no text of the rule reaches a
// statement.
std::wstring fk_rule_clause(const std::wstring& rule);
