#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <utility>

#include "converter/error_handler.hpp"
#include "converter/stop_signals.hpp"
#include "converter/stop_watch.hpp"
#include "converter/tovrel_conv.hpp"
#include "pgs/pgs_db.hpp"
#include "pgs/pgs_engine.hpp"
#include "platform/system.hpp"
#include "sql/sql_db.hpp"
#include "sql/sql_dump.hpp"
#include "sql/sql_init.hpp"
#include "sql/sql_tab.hpp"
#include "sql/sql_util.hpp"
#include "sql/sql_vali.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "udb/udb_vali.hpp"

namespace {

// MySQL error 1062 (duplicate entry for a key) as sql_exception carries it.
constexpr std::uint32_t duplicate_key_code = 0x400426;

// A server error of one row or one statement, reported with its own code so
// that the error map still applies.
struct row_error : tk_exception {
    row_error(const std::string& message, std::uint32_t code)
        : tk_exception(raw_tag{}, message, code, tk_level_continue) {}
};

// The value layer's errors say which column and why only in their detail;
// the report needs both.
std::optional<tk_exception> with_detail(const tk_exception& e) {
    const std::string* detail = nullptr;
    if (auto* cast = dynamic_cast<const ole_cast_exception*>(&e))
        detail = &cast->detail();
    else if (auto* type = dynamic_cast<const ole_type_exception*>(&e))
        detail = &type->detail();
    if (!detail || detail->empty())
        return std::nullopt;
    return tk_exception(std::string(e.what()) + ": " + *detail, e.level());
}

// The writer's refusal that ends its table, not a row's.
bool ends_table(const tk_exception& e) {
    return dynamic_cast<const sql_write_refused_exception*>(&e) != nullptr;
}

// How far a server refusal that ended the table reaches: a writer's
// refusal not about the rows, or another statement refused by a server
// that would refuse every table's.
sql_refusal_reach refusal_reach(const tk_exception& e) {
    if (auto* refused = dynamic_cast<const sql_write_refused_exception*>(&e))
        return refused->reach();
    if (dynamic_cast<const sql_exception*>(&e) && !dynamic_cast<const sql_row_exception*>(&e) &&
        sql_refusal_reach_of(e.code() & 0xFFFFu) == sql_refusal_reach::server)
        return sql_refusal_reach::server;
    return sql_refusal_reach::row;
}

std::wstring dump_not_written_text(const std::wstring& dest) {
    struct stat info {};
    if (::stat(tk_unicode_to_utf8(dest).c_str(), &info) == 0 && S_ISREG(info.st_mode))
        return L"the dump file was not written; the earlier file of that name is kept as it was";
    return L"the dump file was not written";
}

// What a failure says, as a sentence without its full stop.
std::string failure_cause(const std::exception& e) {
    std::string cause;
    if (dynamic_cast<const std::bad_alloc*>(&e))
        cause = tk_out_of_memory().message();
    else if (const auto* failure = dynamic_cast<const tk_exception*>(&e))
        cause = failure->message();
    else
        cause = e.what();
    return tk_without_full_stop(cause);
}

void log_local_time(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    tk_logger::write(tk_log_milestone, format, t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour,
                     t.tm_min, t.tm_sec);
}

// One run of the converter: the objects it opened and the errors it keeps
// for after its end steps.
class conversion_run {
  public:
    explicit conversion_run(tovrel_convertor& converter)
        : c_(converter), mysql_(converter.mysql_converter_impl::engine()) {}

    void execute();

  private:
    // What the destination database holds: whether it exists, and its
    // tables in the order the server lists them; when that cannot be read,
    // why.
    struct held_tables {
        bool exists = false;
        std::vector<std::string> names;
        std::string unreadable;
    };
    held_tables tables_held();
    // What a drop of the destination that ended early (`when`: "when this
    // error came") left of what it held `before`, as the sentence that
    // follows "Nothing was converted"; empty when every table it held is
    // still there.
    std::string drop_outcome_text(const std::optional<held_tables>& before, const held_tables& now,
                                  const std::string& when) const;
    struct deferred_error {
        std::exception_ptr error;
        std::string context;
        int stop;
        // The sentence that follows the message: the entries the error
        // left unconverted.
        std::string after;
    };

    void walk();
    void read_source_first();
    void plan_names();
    // The full name the source lists a table entry under; empty when the
    // source holds no such table. Under a schema the entry is that schema's
    // table of that name, matched as a pair: a schema a.b and a table c are
    // never another schema's table b.c.
    std::wstring listed_name(const std::wstring& key) const {
        return source_->find_entry(c_.schema, key);
    }
    // A table entry's name as messages show it: schema.table, quoted as
    // PostgreSQL quotes it when the schema holds a dot.
    std::wstring shown_name(const std::wstring& key) const {
        if (c_.schema.empty())
            return key;
        if (c_.schema.find(L'.') != std::wstring::npos)
            return pgs_quote_ident(c_.schema) + L"." + pgs_quote_ident(key);
        return c_.schema + L"." + key;
    }
    void convert_entry(const std::wstring& key, const std::wstring& query);
    void convert_rows(const std::wstring& key, const std::wstring& query);
    // Ends the entry that raised `e`: what its table keeps, and whether the
    // run goes on.
    void fail_entry(const std::wstring& key, const tk_exception& e);
    void report_renames(const std::wstring& key, const std::wstring& query,
                        const std::wstring& dest_name, const udb_indexes& indexes);
    void report_unmatched(const std::wstring& key, const std::wstring& dest_name);
    bool is_referenced(sql_database& server, const std::wstring& dest_name);
    void finish_rows();
    std::wstring end_failed_table();
    std::wstring table_holds_text(const std::wstring& table, std::int64_t written,
                                  bool at_least) const;
    // The run ends without its dump file: says so, and whether an earlier
    // file of that name is kept.
    std::wstring dump_not_written() const;
    // DROP DATABASE of the existing destination (mode 0) failed: the server
    // may have dropped some of its tables first. Says, as a sentence, what
    // the database holds against what it held `before` the drop.
    std::string drop_failed_text(const std::optional<held_tables>& before);
    // The run's transaction on the source failed while entry `key` was
    // read: says so, and which entries were not converted.
    std::string not_read_on_text(const std::wstring& key) const;
    // The selected entries from `key` on (`with_key`) or after it, as
    // "a, b, c".
    std::string entries_from(const std::wstring& key, bool with_key) const;
    // An error ended the run in entry `key`: says so, and which entries
    // after it were not converted.
    std::string run_ends_text(const std::wstring& key) const;
    void report_kept(const std::wstring& key, const std::wstring& dest_name);
    void take_run_lock();
    // Whether a stop was asked; once it was, what the run sends from then
    // on runs whole (see stop_watch).
    bool stop_seen() {
        if (!c_.stop_requested())
            return false;
        // Rows sent whose answer was not read yet may still wait for a
        // lock: they are ended too, from this thread, so nothing else can
        // have started meanwhile; their answer is read while the stop may
        // still end their wait (one a KILL QUERY cannot reach ends within a
        // second or two, see sql_engine::wait_again).
        mysql_.end_stoppable(true);
        return true;
    }
    // The rows the writer still holds are not sent (after a stop).
    void discard_held_rows() {
        if (auto* table = dynamic_cast<sql_table*>(writer_.get()))
            table->discard_held();
    }
    // The run was stopped while it dropped the existing database: what the
    // database holds, against what it held `before`; empty when the drop
    // had not begun (the run then changed nothing).
    std::string stopped_in_drop_text(const std::optional<held_tables>& before);
    // Drops the replacement of `table` (the entry `key`); one this run
    // `created` that the server keeps is reported once the run has ended
    // (report_left_behind).
    void drop_replacement(sql_database& server, const std::wstring& key, const std::wstring& table,
                          bool created = true);
    void report_left_behind();
    // The stop gave the MySQL connection up with a statement in flight that
    // may change the destination: the last line says that the server may
    // still carry it out.
    void note_given_up();
    void copy_record();
    void end_steps();
    void report(const tk_exception& e, int stop);
    void report_record(const tk_exception& e);
    // The reader's error `e` for `record`: each value it names, with what
    // the writer writes for one it left NULL (a NOT NULL column may take
    // its zero), in one report.
    void report_read(const tk_exception& e, const udb_record* record);
    bool report_rows(const tk_exception& e);
    void defer(std::string context, int stop, std::string after = {}) {
        pending_.push_back({std::current_exception(), std::move(context), stop, std::move(after)});
    }
    std::string context_of(const std::wstring& key) const;
    void note_not_converted();
    bool source_lost() const { return c_.pgs_converter_impl::engine().is_lost(); }

    tovrel_convertor& c_;
    sql_engine& mysql_;
    error_handler* handler_ = error_handler::try_instance();
    std::unique_ptr<pgs_database> source_;
    std::unique_ptr<udb_database> dest_;
    // Entry key -> the name the entry would have, and the MySQL name it gets.
    std::map<std::wstring, std::wstring> wanted_names_;
    std::map<std::wstring, std::wstring> dest_names_;
    // Entries whose MySQL name an earlier entry of this run took (the hash
    // of a renamed name met another's): they are not converted.
    std::set<std::wstring> shared_names_;
    std::unique_ptr<udb_recordset> reader_;
    std::unique_ptr<udb_recordset> writer_;
    // The named queries, opened (their columns and row counts read) in the
    // run's snapshot before the destination is touched, until their turn.
    std::map<std::wstring, std::unique_ptr<udb_recordset>> queries_;
    // The MySQL name of the table being written, once it is created; and
    // of the existing table whose replacement is being written, which takes
    // its place only once it holds every row.
    std::wstring writing_;
    std::wstring replacing_;
    // The MySQL name of the table whose CREATE (or, existing, whose
    // writer) is being made.
    std::wstring creating_;
    // The table being created or written existed before the run, which
    // merges into it or synchronizes it: it keeps the rows it held.
    bool kept_rows_ = false;
    bool referenced_ = false;
    // The run holds the lock that keeps other runs from replacing the
    // tables of its database at the same time.
    bool run_locked_ = false;
    // Replacements the server did not drop: the entry and what it says.
    std::vector<std::pair<std::wstring, std::wstring>> left_behind_;
    bool stopped_ = false;
    bool abandoned_ = false;
    // The run reads its source before it touches the destination.
    std::atomic<bool> reading_source_{false};
    // The entry being converted, while it is.
    std::wstring entry_;
    std::vector<deferred_error> pending_;
};

// The entry being converted when the run ended, and those after it.
void conversion_run::note_not_converted() {
    const auto done = static_cast<std::size_t>(std::max(c_.table_done.load(), 0));
    std::size_t index = 0;
    for (const auto& entry : c_.selected)
        if (index++ >= done)
            c_.not_converted.push_back(entry.first);
}

std::string conversion_run::context_of(const std::wstring& key) const {
    return tk_wstring_to_string(tk_control_safe(key));
}

void conversion_run::report(const tk_exception& e, int stop) {
    if (!handler_) {
        tk_logger::write(tk_log_milestone, "Error:\n%s", e.what());
        return;
    }
    if (auto detailed = with_detail(e))
        handler_->handle(*detailed, stop);
    else
        handler_->handle(e, stop);
}

void conversion_run::report_record(const tk_exception& e) {
    // After a stop request (which the run's watch makes a cancelling one)
    // a failing row is most likely the statement the request cancelled: the
    // user asked to end, not to hear of it.
    if (c_.stop_cancels())
        return;
    if (handler_)
        handler_->set_context(c_.get_cur_table(), c_.rec_done.load() + 1);
    report(e, 0);
}

// A server writer's errors name their own records (a row, or the rows of
// one statement): each is reported with its table and those records.
bool conversion_run::report_rows(const tk_exception& e) {
    auto* rows = dynamic_cast<const sql_row_exception*>(&e);
    if (!rows)
        return false;
    if (c_.stop_cancels())
        return true;
    const std::string table = tk_wstring_to_string(tk_control_safe(c_.get_cur_table()));
    for (const auto& error : rows->errors()) {
        if (handler_) {
            handler_->context = error.first_record == error.last_record
                                    ? tk::format("%s, record #%d", table, error.first_record)
                                    : tk::format("%s, records #%d to #%d", table,
                                                 error.first_record, error.last_record);
        }
        report(row_error(error.message, error.code), 0);
    }
    return true;
}

void conversion_run::execute() {
    // A stop request cancels what runs on either server; the cancelled
    // call raises on this thread and the next check ends the walk.
    const bool server = c_.direct != 0;
    pgs_engine& pgs = c_.pgs_converter_impl::engine();
    // The engines, not this run: a stop asked from another thread may
    // still run the canceller once the run has ended (the run may now see
    // the stop before the canceller's KILL QUERY is through).
    c_.set_canceller([&source = pgs, &mysql = mysql_, server] {
        source.cancel();
        if (server) {
            try {
                mysql.cancel_stoppable();
            } catch (const std::exception&) {
            }
        }
    });
    // The canceller reaches this object: it goes with it however execute
    // ends, and a call of it in flight on another thread is waited for.
    struct canceller_reset {
        tk_thread_functor& run;
        ~canceller_reset() { run.set_canceller({}); }
    } const reset{c_};
    c_.not_converted.clear();
    c_.aborted_record = 0;
    c_.stop_note.clear();
    mysql_.set_stop_check([this] { return c_.stop_cancels(); });
    // The watch lasts until the end steps are taken: a server that stops
    // answering then holds no stop either.
    std::optional<stop_watch> watch;
    try {
        watch.emplace(c_, pgs, server ? &mysql_ : nullptr, reading_source_, c_.on_stop_delayed);
        // The connection a stop sends KILL QUERY over, held for the run
        // where the login and the server can spare it (the watch ends its
        // connect), and closed after it.
        if (server)
            mysql_.hold_killer();
        // Every destination statement of the walk may be ended by a stop,
        // until the run has seen it; a wait for a lock the session shortened
        // also ends by itself within a second or two once the stop has
        // become one that cancels.
        mysql_.set_stoppable(server);
        // However the walk ends, a statement sent ahead is read while the
        // watch may still end it, or tell that it cannot.
        struct answer_read {
            sql_engine& mysql;
            tovrel_convertor& run;
            ~answer_read() { mysql.end_stoppable(run.stop_cancels()); }
        } const read{mysql_, c_};
        walk();
    } catch (const tk_final_exception&) {
        // Abort chosen in a report: nothing more is reported. Under a stop
        // request (the front end answers its reports Abort) the run ends as
        // a stop does.
        if (c_.stop_requested())
            stopped_ = true;
        else
            note_not_converted();
    } catch (const std::bad_alloc&) {
        if (c_.stop_cancels())
            stopped_ = true;
        else
            pending_.push_back({std::make_exception_ptr(tk_out_of_memory()), std::string(), 1, {}});
    } catch (const std::exception&) {
        // A call the stop cancelled (a lock being waited for, a statement
        // in progress): the run ends as stopped, so a dump file is not
        // written.
        if (c_.stop_cancels())
            stopped_ = true;
        else if (!entry_.empty())
            defer(context_of(entry_), 1, run_ends_text(entry_));
        else
            defer(std::string(), 1);
    }
    mysql_.set_stoppable(false);
    mysql_.set_stop_check({});
    c_.set_canceller({});
    if (server)
        mysql_.release_killer();
    c_.interrupted = stopped_;
    end_steps();
    watch.reset();
    if (stopped_ && server)
        note_given_up();
    // The tables left behind come first: the console ends the program at
    // an error that ends the run.
    report_left_behind();
    // Reported only now, so that a front end that ends the program from
    // its report loses nothing that was read.
    try {
        for (const auto& d : pending_) {
            if (handler_) {
                handler_->context = d.context;
                handler_->after = d.after;
            }
            try {
                std::rethrow_exception(d.error);
            } catch (const tk_exception& e) {
                report(e, d.stop);
            } catch (const tk_final_exception&) {
                throw;
            } catch (const std::exception& e) {
                if (handler_)
                    handler_->handle(e, d.stop);
            }
        }
    } catch (const tk_final_exception&) {
    }
    if (handler_)
        handler_->clear_context();
    // What the finish page says of an Abort, in the log too.
    if (!c_.not_converted.empty())
        tk_logger::write(tk_log_milestone, L"%s", aborted_run_text(c_));
}

void conversion_run::walk() {
    c_.dest_touched = false;
    const bool drop_dest = std::exchange(c_.drop_dest_at_run, false);
    // Until the source is read and an existing database in mode 0 dropped,
    // nothing at the destination has changed: a failure ends the run as
    // one that changed nothing, and so does a stop asked meanwhile.
    bool dropping = false;
    // The tables the database held before its drop began.
    std::optional<held_tables> before;
    try {
        take_run_lock();
        reading_source_ = true;
        read_source_first();
        reading_source_ = false;
        if (stop_seen()) {
            stopped_ = true;
            return;
        }
        if (drop_dest && c_.is_mysql_base_exist(c_.dest)) {
            before = tables_held();
            if (stop_seen()) {
                stopped_ = true;
                return;
            }
            dropping = true;
            c_.dest_touched = true;
            c_.del_mysql_base(c_.dest);
            // Gone before the stop could end it: nothing is created again.
            if (stop_seen()) {
                stopped_ = true;
                c_.stop_note = stopped_in_drop_text(before);
                return;
            }
        }
        // The database created (or opened), the dump file begun: a failure
        // here is told with what the drop left, or as one that changed
        // nothing.
        dest_ = c_.get_dest_base();
    } catch (const std::exception& e) {
        reading_source_ = false;
        // A call the stop cancelled, or any failure after the stop was
        // asked: the run ends as stopped, the destination as it was, or as
        // the drop the stop ended left it.
        const auto* failure = dynamic_cast<const tk_exception*>(&e);
        if (stop_seen() && !(failure && failure->level() >= tk_level_internal)) {
            stopped_ = true;
            if (dropping)
                c_.stop_note = stopped_in_drop_text(before);
            return;
        }
        // Whatever the failure, a system error's bare text too (a thread
        // or a file the system refused), it is told with what it left.
        if (c_.stop_cancels() || (failure && failure->level() >= tk_level_internal))
            throw;
        if (!dropping)
            throw tk_exception(failure_before_run_text(c_, e), tk_level_stop);
        throw tk_exception(tk_as_sentence(failure_cause(e)) + " " + drop_failed_text(before),
                           tk_level_stop);
    }

    c_.dest_touched = true;
    tk_logger::write(tk_log_entry, "After initializing DBs");
    dest_->write_options.keyless_tables = c_.skip_idx;
    if (c_.on_database_start) {
        // The header names what will be converted: a listed table the source
        // does not hold is reported on its own and not counted.
        int found = 0;
        for (const auto& [key, query] : c_.selected)
            if (!query.empty() || !listed_name(key).empty())
                ++found;
        c_.on_database_start(c_.src, found);
    }

    for (const auto& [key, query] : c_.selected) {
        if (stop_seen())
            stopped_ = true;
        if (stopped_ || abandoned_)
            break;
        entry_ = key;
        convert_entry(key, query);
        entry_.clear();
        ++c_.table_done;
    }
}

// The source, read as far as the run needs before the destination is
// touched: a run that cannot read its source changes nothing (an existing
// database is not dropped, no dump file is made).
void conversion_run::read_source_first() {
    source_ = c_.pgs_converter_impl::engine().open_db(c_.src, 161, L"");

    // A table listed under two spellings ("A"."b" and A.b) is one entry, as
    // one listed twice under the same spelling is: its first spelling.
    std::set<std::wstring> listed;
    const auto first_spelling = [&](const std::wstring& name) {
        std::wstring full = listed_name(name);
        if (full.empty() || listed.insert(std::move(full)).second)
            return true;
        tk_logger::write(tk_log_entry, L"Table %s is listed again under another spelling", name);
        return false;
    };
    for (auto it = c_.selected.begin(); it != c_.selected.end();)
        it = it->second.empty() && !first_spelling(it->first) ? c_.selected.erase(it) : ++it;
    for (const auto& name : c_.table_list)
        if (!c_.selected.count(name) && first_spelling(name))
            c_.selected.emplace(name, std::wstring());
    // Every entry the walk will visit is counted, named queries too, so
    // progress never passes its total.
    c_.table_count = static_cast<std::int32_t>(c_.selected.size());
    tk_logger::write(tk_log_milestone, L"Converting database %s (%d tables)", c_.src,
                     c_.table_count.load());
    plan_names();

    // Every table and query of the run is read in one snapshot of the
    // source, taken once each selected table is locked against changes of
    // its shape; a table that could not be locked fails when it is opened.
    std::vector<std::wstring> tables;
    for (const auto& [key, query] : c_.selected)
        if (query.empty())
            if (std::wstring listed = listed_name(key); !listed.empty())
                tables.push_back(std::move(listed));
    source_->begin_snapshot(tables);
    // Each named query's columns and row count, in the snapshot.
    for (const auto& [key, query] : c_.selected)
        if (!query.empty() && !shared_names_.count(key))
            queries_.emplace(key, source_->get_query(key, query, 1));
}

// The MySQL name of every entry, from its own source name and the names of
// the run's scope alone: neither the selection nor its order changes it, so
// every run of the same source gives the same names, and a later run in
// modes 1 to 4 finds the tables an earlier one wrote, whatever else the
// destination holds. A name is kept, letter case included, when MySQL takes
// it and it names its table alone: across schemas, a schema without a dot;
// of the tables of the scope (the schema, or every schema) whose names are
// equal ignoring letter case, the one that keeps it (udb_case_losers); a
// named query, when no table of the scope has its name in another letter
// case and it keeps it among the queries (a query named exactly like a table
// that is not selected writes that table, as it always did). Any other gets
// a hash of its source name, so two entries never share a name, even where
// MySQL folds letter case.
void conversion_run::plan_names() {
    auto validator = mysql_.create_tn_validator({}, {});
    std::vector<std::wstring> tables;
    for (const auto& [full, pair] : source_->full_names) {
        if (c_.schema.empty())
            tables.push_back(source_->joined_name(full));
        else if (pair.first == c_.schema)
            tables.push_back(pair.second);
    }
    const std::set<std::wstring> table_losers = udb_case_losers(tables);
    std::vector<std::wstring> queries;
    for (const auto& [key, query] : c_.selected)
        if (!query.empty())
            queries.push_back(key);
    std::set<std::wstring> query_losers = udb_case_losers(queries);
    for (const auto& query : queries)
        for (const auto& table : tables)
            if (query != table && tk_wstring::compare_nocase(query, table) == 0)
                query_losers.insert(query);
    const auto nocase = [](const std::wstring& a, const std::wstring& b) {
        return tk_wstring::compare_nocase(a, b) < 0;
    };
    std::set<std::wstring, decltype(nocase)> taken(nocase);
    for (const auto& [key, query] : c_.selected) {
        std::wstring wanted = key;
        std::wstring source = key;
        bool exact = true;
        if (query.empty() && c_.schema.empty()) {
            // Across schemas an entry is named schema.table; "a.b".c and
            // a."b.c" join alike, so a dotted schema's tables are renamed.
            const std::wstring listed = listed_name(key);
            const std::wstring& full = listed.empty() ? key : listed;
            const auto [schema, table] = source_->get_full_name_pair(full);
            wanted = source_->joined_name(full);
            source = pgs_quote_ident(schema) + L"." + pgs_quote_ident(table);
            exact = schema.find(L'.') == std::wstring::npos;
        }
        exact = exact && !(query.empty() ? table_losers : query_losers).count(wanted);
        const std::wstring name = udb_stable_name(*validator, wanted, source, exact);
        wanted_names_.emplace(key, wanted);
        dest_names_.emplace(key, name);
        // A listed name the source holds no table of is told as missing:
        // it takes no name from a table that is there (t9 beside T9).
        if (query.empty() && listed_name(key).empty())
            continue;
        if (!taken.insert(name).second)
            shared_names_.insert(key);
    }
}

// Names the table or column of every rename, so the user finds it: a name
// cut to 64 characters, a refused character replaced, or a collision
// numbered. Source names are shown as PostgreSQL quotes them.
void conversion_run::report_renames(const std::wstring& key, const std::wstring& query,
                                    const std::wstring& dest_name, const udb_indexes& indexes) {
    std::wstring source = pgs_quote_ident(key);
    if (query.empty()) {
        const auto [schema, table] = source_->get_full_name_pair(listed_name(key));
        source = c_.schema.empty() ? pgs_quote_ident(schema) + L"." + pgs_quote_ident(table)
                                   : pgs_quote_ident(table);
    }
    std::vector<std::wstring> lines;
    if (dest_name != wanted_names_.at(key))
        lines.push_back(L"Table " + source + L" is written as " + dest_name);
    // The column names the writer gives, from the source's columns alone,
    // column by column: a query may give two columns one name, and only the
    // one renamed is told.
    std::wstring auto_column;
    sql_schema_initializer columns(dest_name, reader_->schema, indexes, auto_column);
    const udb_schema& written = columns.schema();
    for (std::size_t i = 0; i < reader_->schema.size() && i < written.size(); ++i) {
        const std::wstring& name = reader_->schema[i].name;
        if (written[i].name != name)
            lines.push_back(L"Column " + pgs_quote_ident(name) + L" of table " + source +
                            L" is written as " + written[i].name);
    }
    for (const auto& line : lines) {
        const std::wstring safe = sql_comment_safe(line);
        tk_logger::write(tk_log_milestone, L"%s", safe);
        if (c_.on_rename)
            c_.on_rename(safe);
    }
}

void conversion_run::convert_entry(const std::wstring& key, const std::wstring& query) {
    try {
        try {
            convert_rows(key, query);
        } catch (const std::bad_alloc&) {
            // Told as the errors that end the run are, with what the table
            // and the destination keep.
            throw tk_out_of_memory();
        }
    } catch (const tk_exception& e) {
        fail_entry(key, e);
    }
}

void conversion_run::convert_rows(const std::wstring& key, const std::wstring& query) {
    c_.set_cur_table(key);
    c_.rec_count = 0;
    c_.rec_done = 0;
    if (shared_names_.count(key))
        throw tk_exception(L"The MySQL name " + dest_names_.at(key) +
                               L" of this table is the name of another table of this run: "
                               L"the table is not converted.",
                           tk_level_continue);
    if (!query.empty()) {
        reader_ = std::move(queries_.at(key));
        queries_.erase(key);
    } else {
        const std::wstring listed = listed_name(key);
        tk_logger::write(tk_log_entry, L"Tuned table name: '%s'", listed);
        if (listed.empty()) {
            const std::wstring shown = shown_name(key);
            const auto [schema, table] =
                c_.schema.empty() ? source_->split_name(key) : std::pair{c_.schema, key};
            const std::wstring kind = source_->relation_kind(schema, table);
            if (c_.on_missing_table && c_.on_missing_table(shown, kind))
                return;
            if (!kind.empty())
                throw tk_exception(L"Table " + shown + L" is " + kind +
                                       L" of the source database: it is not converted.",
                                   tk_level_continue);
            throw tk_exception(L"Table " + shown + L" does not exist in the source database.",
                               tk_level_continue);
        }
        reader_ = source_->get_table(listed, 1);
        if (listed != key)
            dest_->add_tn_mapping(listed, key);
    }
    if (reader_->schema.empty()) {
        // PostgreSQL keeps a table whose columns were all dropped, or
        // made without any; MySQL has no table without columns.
        throw tk_exception(tk::format(L"A table without columns cannot be created in MySQL: "
                                      L"its %d records are not converted.",
                                      reader_->n_records),
                           tk_level_continue);
    }
    // Nothing is created or written once the run was asked to stop.
    if (stop_seen()) {
        stopped_ = true;
        reader_.reset();
        return;
    }
    const std::wstring& dest_name = dest_names_.at(key);
    auto* server = dynamic_cast<sql_database*>(dest_.get());
    dest_->write_options.row_per_statement = false;
    bool matched_rows = false;
    kept_rows_ = false;
    if (dest_->is_table_exist(dest_name)) {
        switch (c_.mode) {
            case mode_overwrite_tables:
                // The old table goes only once the new one holds every
                // row; a dump file drops and creates it as it loads.
                if (server) {
                    replacing_ = dest_name;
                    referenced_ = is_referenced(*server, dest_name);
                } else {
                    dest_->delete_tab(dest_name);
                }
                break;
            case mode_skip_tables: {
                reader_.reset();
                const std::wstring line =
                    sql_comment_safe(L"Table " + dest_name + L" exists and is skipped");
                tk_logger::write(tk_log_milestone, L"%s", line);
                if (c_.on_skip)
                    c_.on_skip(line);
                return;
            }
            case mode_merge:
            case mode_synchronize:
                // One row to a statement, so a refused row reaches the
                // record-level handling with its own record.
                dest_->write_options.row_per_statement = true;
                matched_rows = true;
                kept_rows_ = server != nullptr;
                break;
            default:
                break;
        }
    }
    udb_indexes indexes;
    if (!c_.skip_idx)
        indexes = reader_->indexes;
    // Until its writer is made, whether a failure left the table there is
    // asked of the server (the CREATE may have gone through).
    creating_ = dest_name;
    writer_ = !replacing_.empty() ? server->create_replacement(dest_name, reader_->schema, indexes)
                                  : dest_->create_table(dest_name, reader_->schema, indexes);
    writing_ = dest_name;
    creating_.clear();
    if (matched_rows)
        report_unmatched(key, dest_name);
    // Keys the writer could not create as they were; each message names
    // its table.
    std::vector<std::wstring> key_reports;
    if (auto* dump = dynamic_cast<dmp_database*>(dest_.get()))
        key_reports = dump->take_reports();
    else if (server)
        key_reports = server->take_reports();
    for (const auto& message : key_reports) {
        if (handler_)
            handler_->clear_context();
        report(tk_exception(message, tk_level_continue), 0);
    }
    if (dest_name != key) {
        tk_logger::write(tk_log_entry, L"Store generated table name '%s'", dest_name);
        dest_->add_tn_mapping(key, dest_name);
    }

    c_.rec_count = reader_->n_records;
    tk_logger::write(tk_log_milestone, L"Converting table %s (%d records)", key,
                     c_.rec_count.load());
    if (c_.on_table_start)
        c_.on_table_start(key, c_.rec_count.load());
    report_renames(key, query, dest_name, indexes);
    if (c_.rec_count != 0 && !c_.tab_def) {
        reader_->reset();
        while (!reader_->is_eof()) {
            if (stop_seen()) {
                stopped_ = true;
                break;
            }
            tk_logger::write(tk_log_detail, "Converting %d record", c_.rec_done.load());
            copy_record();
            // Counted before the next row is read, which may fail: the
            // count says how many rows the table holds.
            ++c_.rec_done;
            reader_->next();
        }
    }
    // After a stop the rows still held are not sent, and a new table is not
    // swapped in.
    if (stop_seen())
        stopped_ = true;
    if (stopped_)
        discard_held_rows();
    else
        finish_rows();
    std::int64_t written = c_.rec_done.load();
    if (auto* server_table = dynamic_cast<sql_table*>(writer_.get()))
        written = server_table->rows_written();
    writer_.reset();
    reader_.reset();
    if (!replacing_.empty()) {
        if (stopped_ || stop_seen()) {
            stopped_ = true;
            drop_replacement(*server, key, dest_name);
            replacing_.clear();
            report_kept(key, dest_name);
        } else if (!c_.tab_def && c_.rec_done.load() > 0 && written == 0) {
            // Every row was refused: an empty table never takes the
            // place of one whose source had rows.
            drop_replacement(*server, key, dest_name);
            replacing_.clear();
            if (handler_)
                handler_->set_context(key);
            report(tk_exception(tk::format(L"None of the %d rows of this run were written: "
                                           L"table %s is not replaced and keeps its earlier "
                                           L"rows.",
                                           c_.rec_done.load(), dest_name),
                                tk_level_continue),
                   0);
        } else {
            tk_logger::write(tk_log_entry, L"Swapping in the new rows of table '%s'", dest_name);
            bool replaced = true;
            try {
                replaced = server->swap_replacement(dest_name, referenced_);
            } catch (const sql_dropped_exception& e) {
                // Nothing is left to drop: the new table holds the
                // only rows there are.
                replacing_.clear();
                writing_.clear();
                const std::wstring where = tk::format(
                    L"the server refused its name to the new table: %s%d new rows "
                    L"are in table %s. Server message: %s",
                    e.by_other ? L"the " : L"its earlier rows are gone, and its ", written,
                    sql_database::replacement_name(dest_name), tk_utf8_to_unicode(e.message()));
                throw tk_exception(e.by_other
                                       ? L"Table " + dest_name +
                                             L" was dropped or renamed by another session during "
                                             L"the run, and " +
                                             where
                                       : L"Table " + dest_name +
                                             L", which foreign keys of other tables reference, was "
                                             L"dropped to take its new rows, and " +
                                             where,
                                   e.level());
            }
            replacing_.clear();
            if (!replaced) {
                if (handler_)
                    handler_->set_context(key);
                report(tk_exception(tk::format(L"Table %s was dropped or renamed by another "
                                               L"session during the run: the new table takes "
                                               L"its name, holding the %d rows of this run.",
                                               dest_name, written),
                                    tk_level_continue),
                       0);
            }
            // The backup of the old table, should it not be dropped.
            for (const auto& message : server->take_reports()) {
                if (handler_)
                    handler_->clear_context();
                report(tk_exception(message, tk_level_continue), 0);
            }
        }
    }
    writing_.clear();
}

void conversion_run::fail_entry(const std::wstring& key, const tk_exception& e) {
    // What follows a stop (the new table dropped) runs whole.
    stop_seen();
    const std::wstring replaced = replacing_;
    // What the table holds of this run's rows, before the writer goes.
    std::int64_t kept = 0;
    bool may_hold_more = false;
    if (auto* table = dynamic_cast<sql_table*>(writer_.get())) {
        kept = table->rows_written() + table->rows_present();
        may_hold_more = table->may_hold_more();
    }
    std::wstring outcome = end_failed_table();
    // The run's transaction on the source failed past the table's
    // savepoint: no later table can be read in it.
    const bool source_failed = e.level() == tk_level_continue && !source_lost() &&
                               c_.pgs_converter_impl::engine().run_failed();
    // An error that ends the run leaves no dump file: the rows its
    // table held are not what the user gets.
    if (e.level() != tk_level_continue || source_lost() || source_failed)
        if (dynamic_cast<dmp_database*>(dest_.get()))
            outcome = L" (" + dump_not_written() + L")";
    if (c_.stop_cancels()) {
        // A call cancelled by the stop request: not an error of the table.
        stopped_ = true;
        if (!replaced.empty())
            report_kept(key, replaced);
    } else if (dynamic_cast<const tk_out_of_memory*>(&e)) {
        // Whatever step met it, and though the client library may have
        // dropped its connection for it: the run ends with it.
        pending_.push_back({std::make_exception_ptr(tk_exception(e.what(), tk_level_stop)),
                            context_of(key + outcome), 1, run_ends_text(key)});
        abandoned_ = true;
    } else if (e.level() == tk_level_continue && source_lost()) {
        // Whatever step met it first: the source cannot give the rows
        // of this or any later table.
        pending_.push_back({std::make_exception_ptr(pgs_lost_exception(e.what())),
                            context_of(key + outcome), 1, run_ends_text(key)});
        abandoned_ = true;
    } else if (source_failed) {
        // Ends the run with its first cause, rather than failing each
        // later table with "current transaction is aborted".
        pending_.push_back(
            {std::make_exception_ptr(tk_exception(
                 tk_as_sentence(e.what()) + " " + not_read_on_text(key), tk_level_stop)),
             context_of(key + outcome),
             1,
             {}});
        abandoned_ = true;
    } else if (e.level() == tk_level_continue && refusal_reach(e) != sql_refusal_reach::row) {
        // Told once for the table, not for each of its rows; where every
        // table would meet it, the run ends here.
        const bool run_ends = refusal_reach(e) == sql_refusal_reach::server;
        const auto* rows = dynamic_cast<const sql_row_exception*>(&e);
        const std::string words = rows ? rows->errors().front().message : e.message();
        // A table refused at its CREATE has not counted its rows yet.
        const std::int64_t count = reader_ ? reader_->n_records : c_.rec_count.load();
        const std::int64_t lost =
            replaced.empty() ? std::max<std::int64_t>(count - kept, 0) : count;
        std::wstring text = L"The MySQL server refused to write the rows of this table: ";
        if (may_hold_more && replaced.empty())
            text += tk::format(
                L"%d of its %d rows were written for certain, and some rows "
                L"of the refused statement may have been written too.",
                std::min(kept, count), count);
        else if (lost == count)
            text += tk::format(L"none of its %d rows were written.", count);
        else
            text += tk::format(L"%d of its %d rows were not written.", lost, count);
        if (run_ends)
            text += L" Every table would meet this refusal.";
        text += L" Server message: " + tk_utf8_to_unicode(words);
        tk_exception told(text, run_ends ? tk_level_stop : tk_level_continue);
        if (run_ends) {
            pending_.push_back(
                {std::make_exception_ptr(told), context_of(key + outcome), 1, run_ends_text(key)});
            abandoned_ = true;
        } else {
            if (handler_)
                handler_->set_context(key + outcome);
            report(told, 0);
        }
    } else if (e.level() == tk_level_continue) {
        if (!report_rows(e)) {
            if (handler_)
                handler_->set_context(key + outcome);
            report(e, 0);
        }
    } else {
        // Ends the run (a lost MySQL connection, say); reported after the
        // end steps, with the entries it leaves unconverted.
        defer(context_of(key + outcome), 1, run_ends_text(key));
        abandoned_ = true;
    }
    writer_.reset();
    reader_.reset();
}

// Whether foreign keys of other tables reference the table being replaced:
// InnoDB would move their references to the old table with the rename, so
// it is swapped in as a referenced table (dropped, then the new one renamed
// to its name). A look-up that fails takes it for one: that swap keeps the
// references of either kind.
bool conversion_run::is_referenced(sql_database& server, const std::wstring& dest_name) {
    try {
        return server.is_referenced(dest_name);
    } catch (const sql_exception& e) {
        tk_logger::write(tk_log_milestone,
                         "Cannot read the foreign keys that reference %s (%s): it is swapped as "
                         "a referenced table",
                         dest_name, e.message());
    }
    return true;
}

// Sends the rows still held. Rows the server refused for their own values
// are reported and do not make the table fail; anything else raises.
void conversion_run::finish_rows() {
    try {
        writer_->finish();
    } catch (const sql_row_exception& e) {
        if (e.level() != tk_level_continue || ends_table(e) || !report_rows(e))
            throw;
    }
}

// A stop request ended the rows of a replacement, which is dropped.
void conversion_run::report_kept(const std::wstring& key, const std::wstring& dest_name) {
    if (handler_)
        handler_->set_context(key);
    report(tk_exception(L"The run was stopped before the new rows were complete: table " +
                            dest_name + L" is not replaced and keeps its earlier rows.",
                        tk_level_continue),
           0);
}

// After the table being written failed: a replacement is dropped, so the
// old table stays as it was; a table written in place keeps the rows sent
// so far. Gives what the table holds now, to follow its name in the
// message (empty when no table was created yet).
std::wstring conversion_run::end_failed_table() {
    const std::wstring creating = std::exchange(creating_, std::wstring());
    if (!replacing_.empty()) {
        const std::wstring table = std::exchange(replacing_, std::wstring());
        // Set once the new table was created.
        const bool created = !std::exchange(writing_, std::wstring()).empty();
        writer_.reset();
        if (auto* server = dynamic_cast<sql_database*>(dest_.get()))
            drop_replacement(*server, c_.get_cur_table(), table, created);
        return L" (table " + table + L" is not replaced and keeps its earlier rows)";
    }
    if (writing_.empty()) {
        // Failed while the table or its writer was made: a table the
        // server holds has none of this run's rows.
        auto* server = dynamic_cast<sql_database*>(dest_.get());
        if (creating.empty() || !server)
            return {};
        if (kept_rows_)
            return table_holds_text(creating, 0, false);
        const std::optional<bool> held = server->holds_table(creating);
        // The server cannot be asked after a lost connection: a CREATE it
        // answered made the table (one it did not answer is taken for not
        // carried out, as a session already gone refuses it).
        if (held == true || (!held && server->is_table_exist(creating)))
            return table_holds_text(creating, 0, false);
        return {};
    }
    const std::wstring table = std::exchange(writing_, std::wstring());
    // A dump file holds every row handed to its writer; a server table the
    // rows the server confirmed, which after a lost connection are fewer
    // than those read.
    std::int64_t written = c_.rec_done.load();
    std::wstring at_least;
    if (writer_) {
        try {
            if (c_.stop_requested())
                discard_held_rows();
            else
                finish_rows();
        } catch (const std::exception& e) {
            tk_logger::write(tk_log_milestone, "Table '%s': ERROR '%s'", table, e.what());
        }
        if (auto* server_table = dynamic_cast<sql_table*>(writer_.get())) {
            written = server_table->rows_written();
            if (server_table->may_hold_more())
                at_least = L"at least ";
        }
        writer_.reset();
    }
    if (dynamic_cast<dmp_database*>(dest_.get()))
        return tk::format(L" (table %s is incomplete in the dump file: %d rows were written)",
                          table, written);
    return table_holds_text(table, written, !at_least.empty());
}

// What a server table written in place holds after its failure: the rows
// of this run it holds, and the rows it held before the run where it
// existed. Every row of its source makes it complete (the failure came
// after its last row).
std::wstring conversion_run::table_holds_text(const std::wstring& table, std::int64_t written,
                                              bool at_least) const {
    const std::wstring count = tk::format(L"%s%d", at_least ? L"at least " : L"", written);
    if (kept_rows_) {
        if (c_.mode == mode_synchronize)
            return tk::format(
                L" (table %s is incomplete: %s rows of this run were written or "
                L"updated; the other rows it held are kept as they were)",
                table, count);
        return tk::format(
            L" (table %s is incomplete: %s rows of this run were written beside "
            L"the rows it held, which are kept as they were)",
            table, count);
    }
    const std::int64_t source_rows = c_.rec_count.load();
    if (source_rows > 0 && written >= source_rows && c_.rec_done.load() >= source_rows)
        return tk::format(L" (table %s holds all its %d rows)", table, written);
    return tk::format(L" (table %s is incomplete: %s rows were written)", table, count);
}

// Modes 0 and 1 on a server: another run replacing the tables of the same
// database would meet this run's new tables under the same names, or a
// mode 0 run drop the database under it, so one run at a time does; a
// second one waits for the first to end, a while.
void conversion_run::take_run_lock() {
    if (!c_.direct || (c_.mode != mode_overwrite_tables && c_.mode != mode_overwrite_database))
        return;
    unsigned long holder = 0;
    if (mysql_.take_run_lock(c_.dest, holder)) {
        run_locked_ = true;
        return;
    }
    throw tk_exception(
        tk::format(
            L"Another run is replacing tables of the MySQL database '%s'%s, and it did not "
            L"end within %d seconds; one run at a time replaces the tables of a database",
            c_.dest,
            holder ? tk::format(L" (MySQL connection %d holds its lock)", holder) : std::wstring(),
            mysql_.run_lock_wait_s),
        tk_level_continue);
}

void conversion_run::drop_replacement(sql_database& server, const std::wstring& key,
                                      const std::wstring& table, bool created) {
    std::wstring why = server.drop_replacement(table);
    if (created && !why.empty())
        left_behind_.emplace_back(key,
                                  tk::format(L"The new table %s of this run could not be "
                                             L"dropped and is left in the MySQL database "
                                             L"'%s': table %s keeps its earlier rows, and %s "
                                             L"holds rows of this run only; drop it when "
                                             L"they are not needed. Server message: %s",
                                             sql_database::replacement_name(table), c_.dest, table,
                                             sql_database::replacement_name(table), why));
}

// Told together once the run has ended, so the user finds every table the
// run left behind in one place.
void conversion_run::report_left_behind() {
    for (const auto& [key, text] : std::exchange(left_behind_, {})) {
        if (handler_)
            handler_->context = context_of(key);
        try {
            report(tk_exception(text, tk_level_continue), 1);
        } catch (const tk_final_exception&) {
        }
    }
}

std::wstring conversion_run::dump_not_written() const {
    return dump_not_written_text(c_.dest);
}

conversion_run::held_tables conversion_run::tables_held() {
    const std::string name = sql_quote_text(tk_unicode_to_utf8(c_.dest));
    held_tables held;
    try {
        held.exists = mysql_
                          .query_value(
                              "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE "
                              "SCHEMA_NAME = " +
                              name)
                          .value_or("0") != "0";
        // information_schema lists the tables the server still has, in the
        // letter case they were created with; each name in hexadecimal, so
        // that no character of a name passes for the separator. MySQL's
        // GROUP_CONCAT cuts its text at 1024 bytes unless told otherwise;
        // 4 MiB is within every server's range and max_allowed_packet.
        mysql_.execute("SET SESSION group_concat_max_len = 4194304");
        const std::string hex = mysql_
                                    .query_value(
                                        "SELECT GROUP_CONCAT(HEX(TABLE_NAME) ORDER BY TABLE_NAME "
                                        "SEPARATOR ',') FROM information_schema.TABLES WHERE "
                                        "TABLE_SCHEMA = " +
                                        name)
                                    .value_or(std::string());
        for (const std::string& digits : tk_string::split(hex, ',')) {
            std::string table;
            for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
                table += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
            if (!table.empty())
                held.names.push_back(std::move(table));
        }
    } catch (const std::exception& e) {
        held.unreadable = e.what();
    }
    return held;
}

namespace {

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

std::string conversion_run::drop_outcome_text(const std::optional<held_tables>& before,
                                              const held_tables& now,
                                              const std::string& when) const {
    const std::string database = "the MySQL database '" + tk_unicode_to_utf8(c_.dest) + "'";
    if (!now.unreadable.empty())
        return "but " + database + " was being dropped " + when +
               " and may have lost tables: which of its tables remain cannot be read (" +
               tk_without_full_stop(now.unreadable) + ").";
    if (!now.exists)
        return "but " + database + " was dropped: it no longer exists.";
    if (!before || !before->unreadable.empty()) {
        // What it held is not known: what it holds is all there is to tell.
        if (now.names.empty())
            return "but " + database + " was being dropped " + when +
                   " and may have lost tables: it holds no table now.";
        return "but " + database + " was being dropped " + when +
               " and may have lost tables: the tables it still holds are " + joined(now.names) +
               ".";
    }
    std::vector<std::string> lost;
    for (const auto& table : before->names)
        if (std::find(now.names.begin(), now.names.end(), table) == now.names.end())
            lost.push_back(table);
    if (lost.empty())
        return {};
    return "but " + database + " was being dropped " + when + " and lost tables: " +
           (lost.size() == 1 ? "table " + lost.front() + " is gone" : joined(lost) + " are gone") +
           (now.names.empty() ? ", and it holds no table now."
                              : "; it still holds " + joined(now.names) + ".");
}

std::string conversion_run::drop_failed_text(const std::optional<held_tables>& before) {
    const held_tables now = tables_held();
    const std::string outcome = drop_outcome_text(before, now, "when this error came");
    if (outcome.empty())
        return "Nothing was converted; the MySQL database '" + tk_unicode_to_utf8(c_.dest) +
               "' was not changed: the drop ended before it removed any of its tables.";
    return "Nothing was converted, " + outcome;
}

std::string conversion_run::stopped_in_drop_text(const std::optional<held_tables>& before) {
    const std::string outcome =
        drop_outcome_text(before, tables_held(), "when the run was asked to stop");
    if (outcome.empty()) {
        c_.dest_touched = false;
        return {};
    }
    return "Interrupted before the conversion started: nothing was converted, " + outcome;
}

void conversion_run::note_given_up() {
    const std::string statement = mysql_.given_up_statement();
    if (!mysql_.given_up() || statement.empty())
        return;
    const std::string may =
        "the stop could not end the MySQL statement in flight, and the connection to the "
        "server was given up: the server may still carry the statement out once it answers (" +
        statement + ")";
    // Before the run wrote anything (the drop of the existing database, its
    // creation): that statement is all it may have done.
    if (!c_.dest_touched || c_.stop_note.starts_with("Interrupted before")) {
        c_.dest_touched = true;
        c_.stop_note = "Interrupted before the conversion started: nothing was converted, but " +
                       may + ".";
        return;
    }
    c_.stop_note = stopped_run_text(c_) + "; " + may;
}

std::string conversion_run::entries_from(const std::wstring& key, bool with_key) const {
    std::wstring names;
    auto it = c_.selected.find(key);
    if (!with_key && it != c_.selected.end())
        ++it;
    for (; it != c_.selected.end(); ++it)
        names += (names.empty() ? L"" : L", ") + it->first;
    return tk_unicode_to_utf8(names);
}

std::string conversion_run::not_read_on_text(const std::wstring& key) const {
    return "The run's transaction on the PostgreSQL server cannot go on after this error, so "
           "nothing more can be read in it. Not converted: " +
           entries_from(key, true) + ".";
}

std::string conversion_run::run_ends_text(const std::wstring& key) const {
    const std::string names = entries_from(key, false);
    if (names.empty())
        return "The run ends here.";
    return "The run ends here. Not converted: " + names + ".";
}

// Merge and synchronize find a row that is already there by a duplicate
// key, and tell it from another row by the key that identifies it (the
// source's primary key, else one the source fills). Into a table without a
// primary or unique key whose columns the source fills all (a surrogate
// AUTO_INCREMENT key beside the source's id) every run appends the rows
// again. They are still written (the table may be meant to grow), and the
// table is reported, once per run; a source table without rows appends
// nothing and is not.
void conversion_run::report_unmatched(const std::wstring& key, const std::wstring& dest_name) {
    auto* table = dynamic_cast<sql_table*>(writer_.get());
    if (!table || reader_->n_records == 0)
        return;
    std::vector<std::wstring> columns;
    for (std::size_t i = 0; i < reader_->schema.size(); ++i)
        columns.push_back(reader_->schema[i].name);
    std::vector<std::wstring> source_key;
    for (const auto& index : reader_->indexes)
        if (index.primary)
            source_key = index.fields;
    try {
        if (!table->match_rows_by(columns, source_key).empty())
            return;
    } catch (const sql_exception& e) {
        tk_logger::write(tk_log_entry, "Cannot read the keys of %s: %s", dest_name, e.message());
        return;
    }
    if (handler_)
        handler_->set_context(key);
    report(tk_exception(L"The existing MySQL table " + dest_name +
                            L" has no primary or unique key whose columns this run fills: its "
                            L"rows cannot be matched, so the rows of this run are appended to "
                            L"those already there.",
                        tk_level_continue),
           0);
}

void conversion_run::report_read(const tk_exception& e, const udb_record* record) {
    std::string text;
    for (std::size_t i = 0; record && i < record->size(); ++i) {
        const udb_field& field = (*record)[i];
        if (!field.changed || field.report.empty())
            continue;
        std::string part = field.report;
        if (field.is_null()) {
            const std::string written = writer_->null_written_as(*record, i);
            part += written.empty() ? "; left NULL" : "; written as " + written;
        }
        text += (text.empty() ? "" : "; ") + part;
    }
    if (text.empty())
        report_record(e);
    else if (dynamic_cast<const ole_type_exception*>(&e))
        report_record(ole_type_exception(text));
    else
        report_record(ole_cast_exception(text));
}

void conversion_run::copy_record() {
    udb_record* record = nullptr;
    try {
        record = reader_->get_item();
    } catch (const tk_exception& e) {
        if (e.level() != tk_level_continue)
            throw;
        // The record is built, the failing value left NULL: report it, with
        // what is written in its place, and write the rest of the row.
        // After Abort the record is not written.
        record = reader_->get_item();
        try {
            report_read(e, record);
        } catch (const tk_final_exception&) {
            c_.aborted_record = c_.rec_done.load() + 1;
            throw;
        }
    }
    if (!record)
        return;
    try {
        writer_->append_record(*record);
    } catch (const sql_exception& e) {
        // A lost connection comes as a level-1 error: it ends the run; a
        // refusal that is not about the rows ends the table.
        if (e.level() != tk_level_continue || ends_table(e))
            throw;
        if (report_rows(e))
            return;
        tk_logger::write(tk_log_detail, "GOT ERROR: %s (%08X)", e.what(), e.code());
        tk_logger::write(tk_log_detail, "MODE=%d", c_.mode);
        if (e.code() == duplicate_key_code && c_.mode == mode_synchronize) {
            try {
                writer_->update(*record);
            } catch (const tk_exception& u) {
                if (u.level() != tk_level_continue || ends_table(u))
                    throw;
                report_record(u);
            }
        } else if (e.code() != duplicate_key_code || c_.mode != mode_merge) {
            report_record(e);
        }
    } catch (const tk_exception& e) {
        if (e.level() != tk_level_continue)
            throw;
        report_record(e);
    }
}

void conversion_run::end_steps() {
    if (!stop_seen())
        mysql_.set_stoppable(false);
    if (handler_)
        handler_->clear_context();
    c_.table_done = 0;
    c_.table_count = 0;
    if (!replacing_.empty()) {
        // A replacement interrupted by an abort or a run-level error: the
        // old table stays.
        writer_.reset();
        if (auto* server = dynamic_cast<sql_database*>(dest_.get()))
            drop_replacement(*server, c_.get_cur_table(), replacing_, !writing_.empty());
        replacing_.clear();
        writing_.clear();
    }
    if (writer_) {
        // An entry interrupted by an abort or a run-level error: its rows
        // are still sent, unless a stop was asked.
        if (c_.stop_requested())
            discard_held_rows();
        try {
            writer_->finish();
        } catch (const tk_exception&) {
            defer(context_of(c_.get_cur_table()), 1);
        }
        writer_.reset();
    }
    reader_.reset();
    queries_.clear();
    if (dest_) {
        // A dump file takes its name only when it holds the whole run; an
        // earlier file of that name is left as it was.
        auto* dump = dynamic_cast<dmp_database*>(dest_.get());
        if (dump && (stopped_ || abandoned_ || !pending_.empty())) {
            dump->discard();
        } else {
            try {
                dest_->close();
                // The session runs with autocommit on; should anything have
                // opened a transaction, its rows are committed here, not
                // rolled back by the disconnect. Nothing is sent on a
                // connection the stop gave up.
                if (dynamic_cast<sql_database*>(dest_.get()) && !mysql_.given_up())
                    mysql_.execute("COMMIT");
            } catch (const sql_exception& e) {
                // The lost connection that ended the run is reported once.
                // So is a connection the stop gave up.
                if ((abandoned_ || mysql_.given_up()) &&
                    sql_is_connection_lost(e.code() & 0xFFFFu))
                    tk_logger::write(tk_log_milestone, "Cannot end the session: %s", e.what());
                else
                    defer(std::string(), 1);
            } catch (const tk_exception&) {
                std::wstring note = dump ? dump_not_written() : std::wstring();
                if (!note.empty())
                    note[0] = L'T';
                defer(tk_wstring_to_string(note), 1);
            }
        }
        dest_.reset();
    }
    source_.reset();
    if (std::exchange(run_locked_, false))
        mysql_.release_run_lock(c_.dest);
}

}  // namespace

std::string unchanged_run_text(const tovrel_convertor& conv) {
    if (conv.dest.empty())
        return "Nothing was converted.";
    if (conv.direct)
        return "Nothing was converted; the MySQL database '" + tk_unicode_to_utf8(conv.dest) +
               "' was not changed.";
    std::wstring note = dump_not_written_text(conv.dest);
    note[0] = L'T';
    return "Nothing was converted. " + tk_unicode_to_utf8(note) + ".";
}

std::string failure_before_run_text(const tovrel_convertor& conv, const std::exception& e) {
    return tk_as_sentence(failure_cause(e)) + " " + unchanged_run_text(conv);
}

std::string before_run_after(const tovrel_convertor& conv, const std::exception& e) {
    if (dynamic_cast<const conv_unchanged_refusal*>(&e))
        return {};
    return unchanged_run_text(conv);
}

std::wstring aborted_run_text(const tovrel_convertor& conv) {
    std::wstring text = L"The conversion was stopped here (Abort)";
    if (conv.aborted_record > 0 && !conv.not_converted.empty())
        text += tk::format(L": record #%d of %s was not written", conv.aborted_record,
                           conv.not_converted.front());
    text += L". Not converted:";
    for (std::size_t i = 0; i < conv.not_converted.size(); ++i) {
        text += (i == 0 ? L" " : L", ") + conv.not_converted[i];
        if (i == 0)
            text += L" (stopped while it was converted)";
    }
    return text + L".";
}

init_conversion::init_conversion(std::atomic<std::uint8_t>* finish_flag, int no_com,
                                 const std::function<void()>& start_action)
    : no_com_(no_com), finish_flag_(finish_flag) {
    tk_logger::write(tk_log_entry, "init_conversion::ctor");
    finish_flag_->store(0);
    log_local_time("Conversion started on %02d/%02d/%04d at %02d:%02d:%02d\n");
    // No COM on Linux: no_com_ has nothing to switch.
    if (start_action)
        start_action();
    tk_logger::write(tk_log_entry, "finish_flag=%d", finish_flag_->load());
}

init_conversion::~init_conversion() {
    tk_logger::write(tk_log_entry, "init_conversion::dtor");
    log_local_time("Conversion ended on %02d/%02d/%04d at %02d:%02d:%02d\n");
    finish_flag_->store(1);
}

void tovrel_convertor::operator()() {
    tk_logger::write(tk_log_entry, "tovrel_convertor::operator()");
    // The finish flag is raised when the guard ends, after any report.
    std::optional<init_conversion> guard;
    try {
        guard.emplace(&finish_flag, 0, on_run_start);
        conversion_run run(*this);
        run.execute();
    } catch (...) {
        // execute reports what it meets; what still escapes it ends the run
        // as a failure, so a front end never takes the run for a success.
        // Nothing may leave a worker thread.
        tk_logger::write(tk_log_milestone, "Conversion ended by an unexpected error");
        if (error_handler* handler = error_handler::try_instance()) {
            try {
                handler->handle(tk_exception("The conversion ended by an unexpected error; the "
                                             "destination may be incomplete.",
                                             tk_level_stop),
                                1);
            } catch (...) {
            }
        }
        if (!guard)
            finish_flag.store(1);
    }
}
