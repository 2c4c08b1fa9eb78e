#pragma once
// The renames of tables and columns made during a run, so that later steps
// translate source names to destination names and back.

#include <map>
#include <string>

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
