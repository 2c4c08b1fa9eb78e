#pragma once
// The database-neutral part of the conversion driver: the mode, the option
// flags, the table selection and named queries, and the progress counters
// that the run publishes for the front ends.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tk/tk_converter.hpp"

class udb_profile;

// What happens to an existing destination database.
enum conversion_mode : std::int32_t {
    mode_overwrite_database = 0,
    mode_overwrite_tables = 1,
    mode_skip_tables = 2,
    mode_merge = 3,
    mode_synchronize = 4,
};

class udb_converter : public tk_converter {
  public:
    udb_converter();
    ~udb_converter() override;

    void set_silent(std::uint8_t flag) override { silent = flag; }
    // The query runs without error against the source database; false
    // when the source refuses the query itself, and any other failure (a
    // lock, a lost connection) raises tk_exception in its own words.
    virtual bool test_query(const std::wstring& query) = 0;

    void set_mode(std::int32_t new_mode);
    // Empties available_queries, table_list and selected; nothing else.
    void clear_selection();

    // The selection, the queries and the generic settings into a profile
    // and back. Loading adds to the maps and the list: an entry already
    // present keeps its text. A "logfile" the log writer refuses raises
    // its level-1 error; what was read before it stays applied.
    bool store_profile(udb_profile& profile) const;
    bool load_profile(const udb_profile& profile);

    // The entry being converted: written by the run, copied by the progress
    // display on another thread.
    std::wstring get_cur_table() const;
    void set_cur_table(const std::wstring& name);

    std::int32_t mode = mode_overwrite_database;
    std::atomic<std::int32_t> rec_count{0};
    std::atomic<std::int32_t> rec_done{0};
    std::atomic<std::int32_t> table_count{0};
    std::atomic<std::int32_t> table_done{0};
    std::vector<std::wstring> table_list;
    // Entry name -> SELECT text; an empty text is a plain table.
    std::map<std::wstring, std::wstring> selected;
    std::map<std::wstring, std::wstring> available_queries;
    std::uint8_t tab_def = 0;
    std::uint8_t skip_idx = 0;
    std::uint8_t convert_views = 0;

  private:
    mutable std::mutex cur_table_mutex_;
    std::wstring cur_table_;
};
