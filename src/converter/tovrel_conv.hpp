#pragma once
// The product's converter: every setting of a conversion, both database
// engines, the progress of the run, and the run itself (operator()). One
// per process, reached through tk_singleton<tovrel_convertor>.
//
// The GUI form reads its settings from the per-user settings file when it
// is built and writes them back when it is destroyed; the console form
// starts from fixed defaults (every schema, the 4.1 rules for a dump) and
// stores nothing.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "converter/conv_impl.hpp"
#include "converter/udb_conv.hpp"
#include "tk/tk_regk.hpp"
#include "tk/tk_singleton.hpp"

class udb_database;
class udb_profile;

enum class converter_form { gui, console };

inline constexpr const char* conv_settings_path = "Software\\Quillmere\\Tarnwell";
inline constexpr const wchar_t* conv_product_title = L"Tarnwell 2.5";

class tovrel_convertor : public udb_converter,
                         public pgs_converter_impl,
                         public mysql_converter_impl,
                         public tk_singleton<tovrel_convertor> {
  public:
    explicit tovrel_convertor(converter_form form = converter_form::gui);
    ~tovrel_convertor() override;

    // The conversion run: never raises; every failure goes to error_handler.
    // The finish flag is 1 when it returns.
    void operator()() override;
    bool test_query(const std::wstring& query) override;

    // Before a run: in server mode checks that the login may create the
    // database and its tables (see check_dest_privileges), then has the run
    // drop an existing destination database in mode 0 (drop_dest_at_run; a
    // system database is refused, level 1); in dump mode checks the path
    // (an existing file is replaced only by a completed run). Changes
    // nothing; a failed check raises level 1. The GUI form replaces an
    // existing destination (the database in mode 0, the dump file) only
    // when it is the one named in overwrite_confirmed; any other raises
    // level 1.
    void check_dest();
    // The overwrite the user confirmed before a run (the wizard's databases
    // page records it): drop the server database, or replace the dump file,
    // of that name. An empty name: none confirmed.
    struct confirmed_overwrite {
        std::uint8_t direct = 1;
        std::wstring name;
    };
    confirmed_overwrite overwrite_confirmed;
    // When a run starts: in server mode, first the login's rights as
    // check_dest checks them (level 1, nothing changed); then in mode 0,
    // has the run drop (drop_dest_at_run) the database the user confirmed
    // when it is still the destination and exists (a system database
    // raises level 1). Changes nothing itself. A dump file needs
    // nothing here: the completed run replaces it. An existing destination
    // that was not confirmed under its name (the database in mode 0, or the
    // dump file) raises level 1 with nothing changed. The record is emptied
    // whatever happens, so a confirmation serves one run only.
    void carry_out_overwrite();
    // overwrite_confirmed names the destination, of its kind.
    bool overwrite_is_confirmed() const;
    // Level 1 when the login surely lacks a privilege the mode needs on
    // the destination database (sql_engine::missing_privileges): CREATE
    // and SELECT, INSERT (with tab_def only where mode 1 replaces a
    // table); over an existing database also DROP in mode 0, DROP and
    // ALTER in mode 1 where it holds a table of the selection's names (in
    // any letter case), UPDATE in mode 4 (not with tab_def); or when the
    // server is in read-only mode
    // and the login may not write past it (sql_engine::read_only_refuses).
    // Passes when the server cannot tell.
    void check_dest_privileges();
    // Before a run, before check_dest changes anything: the selection
    // leaves at least one entry to convert. Fills an empty table list with
    // every table of the source (see get_all_tables). Raises level 1 naming
    // the schema that does not exist, or the schema, database or
    // table-list file that leaves nothing to convert.
    void check_selection();
    // Before a run, from check_selection: a named query whose name is that
    // of a table of the selection (in any letter case), or whose text is
    // not one SELECT that only reads, is refused with a tk_exception
    // (tk_level_stop) naming it; nothing is written. A stop request
    // cancels a check in progress and ends the checks without an error
    // (the caller sees the stop); a lock the query waits for ends its
    // check, told as a table's lock wait (pgs_bounded_query_read).
    void check_queries(pgs_database& db);
    // The destination of a run, owned by the caller: the server database
    // (opened by the mode, or created) or a new dump file.
    std::unique_ptr<udb_database> get_dest_base();
    // The source's tables: bare names of the schema, or schema.table names
    // of every user schema when no schema is set.
    void get_all_tables(std::vector<std::wstring>& list);
    static std::wstring get_product_title() { return conv_product_title; }

    // Reads (0) or writes (1) the settings file; false when the key cannot
    // be opened or a value failed.
    bool serialize(int direction);
    bool store_profile(udb_profile& profile);
    // Before any setting is applied, a key of the settings sections this
    // program does not write, a yes/no value other than 0 or 1 and a mode
    // other than 0 to 4 (blanks around a value do not count) raise a
    // level-1 error naming the file and line.
    bool load_profile(const udb_profile& profile);
    bool save_profile_file(const std::wstring& path);
    // A missing file, or one the profile reader refuses (udb_profile::load),
    // raises level 1; false when it cannot be read. Once read, its log and
    // dump files pass check_run_files (against the profile itself, each
    // other and the program's own files) before a log file it names starts;
    // a refused one raises level 1 and the log stays off, and so it does
    // while a stored password does not open (unreadable_passwords). Under
    // hold_log the caller checks.
    bool load_profile_file(const std::wstring& path);
    // The stored passwords of the profile loaded that do not open for this
    // user, the PostgreSQL one first: the profile is loaded with their
    // fields empty, and each front end says what to do about them.
    std::vector<conv_unreadable_password> unreadable_passwords() const;

    // The log is emptied when it starts and the dump file replaced when the
    // run ends: neither may be a file the run reads (`inputs`, each path
    // with what it is: "profile", "table names file") nor one the program
    // keeps for itself (own_files), and the log not the dump file.
    // Compared as files, so another spelling, a link or a file that does
    // not exist yet is caught too. Raises level 1 naming both; nothing is
    // written. Passes without a log file and, in server mode, for the
    // destination.
    void check_run_files(const std::vector<std::pair<std::string, const char*>>& inputs = {}) const;
    // The remembered settings file and the key file of the stored
    // passwords of the current user, each with what it is.
    static std::vector<std::pair<std::string, const char*>> own_files();

    // The front end's start action, run by the run's guard (the GUI starts
    // its progress timer).
    std::function<void()> on_run_start;
    // What the console shows while the run goes on: the database with the
    // number of entries the source holds, each table with its record count,
    // and a listed table the source does not hold (true: shown, the run
    // skips it without an error; otherwise it is reported as a level-0
    // error); `kind` says what the name is when it is no table ("a
    // materialized view", "a foreign table", "a view"), empty when the
    // source has nothing of that name.
    std::function<void(const std::wstring& src, int entries)> on_database_start;
    std::function<void(const std::wstring& key, int records)> on_table_start;
    std::function<bool(const std::wstring& qualified, const std::wstring& kind)> on_missing_table;
    // A table or column written under another name than its own, as one
    // line: 'Table "Item" is written as item00000'.
    std::function<void(const std::wstring& line)> on_rename;
    // A table mode 2 leaves as the destination holds it, as one line:
    // 'Table t exists and is skipped'.
    std::function<void(const std::wstring& line)> on_skip;
    // A stop that cannot end the statement in flight at once: why, told
    // once, from the run's watch thread.
    std::function<void(const std::string& line)> on_stop_delayed;

    converter_form form;
    // The GUI form writes its settings back when it is destroyed unless
    // this is cleared (a quick launch that never started leaves the
    // remembered settings as they were).
    bool remember_settings = true;
    // The file the table list was read from, for messages; empty when none.
    std::string table_list_file;
    tk_reg_key settings_key{conv_settings_path};
    std::uint8_t direct = 1;
    // Set by check_dest and carry_out_overwrite when the run is to replace
    // the existing destination database (mode 0). The run drops it only
    // once it can read the source: its tables locked, its snapshot taken
    // and the columns of its named queries read. Taken (cleared) by the run.
    bool drop_dest_at_run = false;
    // Set by the run once it goes on to drop, create or write the
    // destination (a dump file included); a run that ends before left it
    // as it was.
    bool dest_touched = false;
    // Set by the run: a stop request ended it before its end, so the
    // destination database holds only part of the source, or the dump file
    // was not written.
    bool interrupted = false;
    // Set by the run when a stop came while it dropped the existing
    // destination database and the drop had begun: the line that tells
    // what the database still holds; or when the stop gave the MySQL
    // connection up with a statement in flight that may change the
    // destination: the line that says so. Empty otherwise.
    std::string stop_note;
    // Set by the run when Abort was answered to one of its reports (without
    // a stop request): the entries it did not convert, in the order of the
    // run, the first being the one it stopped in. Empty otherwise.
    std::vector<std::wstring> not_converted;
    // With not_converted: the record of its first entry whose report was
    // answered Abort before the record was written (a value that could not
    // be read), 0 when the Abort left no such record.
    std::int64_t aborted_record = 0;
};

// After Abort answered to a report of the run (not_converted not empty):
// where the run stopped, a record reported there that was not written, and
// the entries not converted, the first the one it stopped in. The finish
// page shows it and the run logs it.
std::wstring aborted_run_text(const tovrel_convertor& conv);

// A run that ends before it touched its destination: says so, as a
// sentence ("Nothing was converted; ...").
std::string unchanged_run_text(const tovrel_convertor& conv);

// A failure `e` that ended the run before it touched its destination: its
// cause (out of memory, a system error's own text), then
// unchanged_run_text.
std::string failure_before_run_text(const tovrel_convertor& conv, const std::exception& e);

// A refusal before the run whose own words say that nothing was changed
// (a missing privilege, a server in read-only mode, a destination not
// confirmed).
class conv_unchanged_refusal : public tk_exception {
  public:
    using tk_exception::tk_exception;
};

// The sentence that follows the message of a failure `e` of a check before
// the run (error_handler::after): unchanged_run_text, or nothing when the
// message says what was left already.
std::string before_run_after(const tovrel_convertor& conv, const std::exception& e);

// The scope guard of one run: logs its start and end, runs the front end's
// start action, and sets the finish flag last, on every way out.
class init_conversion {
  public:
    init_conversion(std::atomic<std::uint8_t>* finish_flag, int no_com,
                    const std::function<void()>& start_action = {});
    ~init_conversion();
    init_conversion(const init_conversion&) = delete;
    init_conversion& operator=(const init_conversion&) = delete;

  private:
    int no_com_;
    std::atomic<std::uint8_t>* finish_flag_;
};
