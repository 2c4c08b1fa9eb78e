#pragma once
// The renames of tables and columns made during a run, so that later steps
// translate source names to destination names and back.

#include <map>
#include <set>
#include <string>
#include <vector>

class udb_validator;

// FNV-1a over the name's UTF-8 bytes, as 16 hex digits: the same name gives
// the same hash on every run and machine.
std::wstring udb_name_hash(const std::wstring& name);

// The destination name of a table or view, from its source name alone, so
// that every run gives a source object the same name whatever else it takes
// and whatever the destination holds. `wanted` is the name as written to the
// destination (joined to its schema); `source` names the object exactly (as
// the source quotes it); `exact` tells that `wanted` names this object alone
// (udb_case_losers: no other name of the scope takes it ignoring letter
// case). The wanted name, letter case included, is kept when it is exact,
// acceptable to `validator` and does not end like a renamed one ('_' and 8
// hexadecimal digits, in either case). Any other name becomes a safe stem of
// it, '_' and 8 hex digits of a hash of `source`: a kept name never ends that
// way, so it never meets a renamed one. `validator` must hold no names in
// use, so that the safe name is never numbered.
std::wstring udb_stable_name(udb_validator& validator, const std::wstring& wanted,
                             const std::wstring& source, bool exact);

// Of names equal ignoring letter case (a server that folds letter case, or
// a dump loaded on one, would take them for one table), those that give
// their name up: the one all in lower case keeps it, else the first in
// code-point order. The answer depends on the set of names alone, never on
// their order.
std::set<std::wstring> udb_case_losers(const std::vector<std::wstring>& names);
// The same over the keys of `named` (views by name, say).
std::set<std::wstring> udb_case_losers(const std::map<std::wstring, std::wstring>& named);

// Source name -> mapped name, ordered by the exact source name.
class t_names_map : public std::map<std::wstring, std::wstring> {
  public:
    // A source name already present keeps its first mapping.
    void add(const std::wstring& source, const std::wstring& mapped);
    // The first pair (in map order) whose source matches, exactly or with
    // case ignored; an unknown name comes back unchanged.
    std::wstring get_mapped_name(const std::wstring& name, bool exact) const;
};

class udb_names_map {
  public:
    void add_tn_mapping(const std::wstring& source_table, const std::wstring& dest_table);
    std::wstring get_tn_mapped_name(const std::wstring& source_table, bool exact) const;

    // Stores a copy of the table's column renames; a table already present
    // keeps its first map. Tables are looked up by their exact name.
    void add_fn_map(const std::wstring& table, const t_names_map& columns);
    std::wstring get_fn_mapped_name(const std::wstring& table, const std::wstring& column,
                                    bool exact) const;
    std::wstring get_fn_orig_name(const std::wstring& table, const std::wstring& column,
                                  bool exact) const;

    // Replaces every whole-word occurrence (case ignored) of each old name of
    // `renames` in `text` by the new name between the quotes. A hit counts
    // only when neither neighbour is a letter or digit of any script.
    std::wstring do_global_replace2(const std::wstring& text, const t_names_map& renames,
                                    const std::wstring& open_quote,
                                    const std::wstring& close_quote) const;
    // The table renames, then each table's column renames.
    std::wstring do_global_replace1(const std::wstring& text, const std::wstring& open_quote,
                                    const std::wstring& close_quote) const;

    const t_names_map& tables() const noexcept { return tables_; }
    const std::map<std::wstring, t_names_map>& columns() const noexcept { return columns_; }

  private:
    // The column renames of a table (exact name), or null.
    const t_names_map* column_map(const std::wstring& table) const;

    t_names_map tables_;
    std::map<std::wstring, t_names_map> columns_;
};
