#include "pgs/pgs_engine.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <new>
#include <stdexcept>
#include <utility>

#include <libpq-fe.h>
#include <pqxx/pqxx>

#include "pgs/pgs_db.hpp"
#include "platform/system.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

// Settings that change the text of data or of type names, pinned whatever
// the database, the role or an earlier user of the server session sets: hex
// bytea, floats printed exactly, ISO dates, plain intervals, type names and
// defaults written without quotes around plain names, string literals
// without E'' escapes. Time stamps with time zone are read in UTC: in a zone
// with daylight saving two instants of the hour the clocks go back would
// read as one wall time. row_security off: a table whose rows a policy would
// hide from this login is refused by the server instead of read in part. A
// transaction left open while the destination is written (the rows of a
// table, the run's snapshot) is not ended for being idle, and no statement
// of the run is cancelled by a role's statement_timeout (as pg_dump: the run
// waits for its locks as long as it means to, and a large table takes as
// long as it takes). Every transaction that reads is READ ONLY itself, so a
// user's query cannot change the source.
//
// Each is set with SET LOCAL in every transaction that reads
// (pgs_engine::local_settings), never for the session: through a pooler in
// transaction pooling each transaction may run on another server session,
// and a session setting would stay on the server session for the pooler's
// next client. Money's lc_monetary is pinned the same way, to the
// database's own (monetary_locale).
constexpr const char* pinned_settings[][2] = {
    {"bytea_output", "hex"},
    {"extra_float_digits", "3"},
    {"DateStyle", "ISO"},
    {"IntervalStyle", "postgres"},
    {"quote_all_identifiers", "off"},
    {"standard_conforming_strings", "on"},
    {"TimeZone", "'UTC'"},
    {"row_security", "off"},
    {"idle_in_transaction_session_timeout", "0"},
    {"statement_timeout", "0"},
};
// Settings a client may change for its session that change what a query
// returns, or which text it builds, set back with SET LOCAL ... TO DEFAULT
// in every transaction that reads: to the value the session had at login
// (the role's and database's setting, else the server's), as a direct
// connection has it. Through a pooler in transaction pooling the server
// session may come from another client that set its own (a schema of its
// own first in search_path, another role), and a named query would read as
// that client. The user and role come first: the others' defaults may be
// the role's. Besides those that change results, the two that decide
// whether a read ends in error: lock_timeout and exit_on_error (which
// would end the session at an error the run recovers from).
constexpr const char* login_settings[] = {
    "session_authorization",
    "role",
    "search_path",
    "lc_numeric",
    "lc_time",
    "default_text_search_config",
    "timezone_abbreviations",
    "array_nulls",
    "backslash_quote",
    "transform_null_equals",
    "xmloption",
    "xmlbinary",
    "gin_fuzzy_search_limit",
    "lock_timeout",
    "exit_on_error",
};
// PostgreSQL 17 ends a transaction older than transaction_timeout, which the
// run's transaction may well be; no earlier server knows the name.
constexpr int transaction_timeout_version = 170000;

// The database's own lc_monetary: the one ALTER DATABASE sets for it; else
// the server's, which a session shows once it is reset to its default,
// unless the role (or the connection's options) set one of its own: then
// the server's configuration, where the login may read it, else the locale
// the server was initialised with (template0's LC_CTYPE, which initdb also
// writes as its lc_monetary). Columns: the database's setting, the reset
// value, its source and the built-in default, whether the configuration
// may be read, template0's LC_CTYPE. Asked after "SET LOCAL lc_monetary TO
// DEFAULT", so that the reset value shows whatever the session was set to.
constexpr const char* monetary_sql = R"(
SELECT (SELECT pg_catalog.substr(c, 13)
          FROM pg_catalog.pg_db_role_setting s, pg_catalog.unnest(s.setconfig) AS c
         WHERE s.setrole OPERATOR(pg_catalog.=) 0
           AND s.setdatabase OPERATOR(pg_catalog.=)
               (SELECT oid FROM pg_catalog.pg_database
                 WHERE datname OPERATOR(pg_catalog.=) pg_catalog.current_database())
           AND pg_catalog.lower(pg_catalog.substr(c, 1, 12)) OPERATOR(pg_catalog.=)
               'lc_monetary='),
       setting, source, boot_val,
       pg_catalog.has_function_privilege('pg_catalog.pg_show_all_file_settings()', 'EXECUTE'),
       (SELECT datctype FROM pg_catalog.pg_database
         WHERE datname OPERATOR(pg_catalog.=) 'template0')
  FROM pg_catalog.pg_settings
 WHERE name OPERATOR(pg_catalog.=) 'lc_monetary')";
// The server's configuration files' lc_monetary, the line that applies.
constexpr const char* file_monetary_sql = R"(
SELECT setting FROM pg_catalog.pg_file_settings
 WHERE pg_catalog.lower(name) OPERATOR(pg_catalog.=) 'lc_monetary' AND applied
 ORDER BY seqno DESC LIMIT 1)";

constexpr const char* password_mask = "'********'";

// Without them a server (or anything on its port) that takes the connection
// and never answers, or a peer that is gone, leaves libpq waiting for ever.
// The same connect time-out as the MySQL side; keepalives probe an idle
// connection after 60 s and give it up after 6 unanswered probes 10 s apart.
constexpr int connect_timeout_seconds = 10;
const std::string connection_limits = " connect_timeout='" +
                                      std::to_string(connect_timeout_seconds) +
                                      "' keepalives='1' keepalives_idle='60' "
                                      "keepalives_interval='10' keepalives_count='6'";

// The server said that the database tried does not exist (SQLSTATE 3D000).
// libpq keeps no SQLSTATE of a connection it could not open, only the text,
// which the server writes in the language of its lc_messages: a server set
// to another language is told as it said, and not tried a second time.
bool is_missing_database(std::string_view library_text, const std::string& database) {
    return library_text.find("database \"" + database + "\" does not exist") !=
           std::string_view::npos;
}

// The client library's text of a failed connection, and what it cannot
// know: that a connection made without a database was to the maintenance
// database (told where the server's refusal names a database: its pg_hba.conf
// rules, CONNECT rights and limits are per database; a host not reached or a
// login refused whatever the database has no need of it), and that a role
// may be refused a second session while the program holds its first.
std::string connect_failure_text(const std::string& library_text, bool maintenance,
                                 bool second_session) {
    std::string text = pgs_one_line(library_text);
    if (maintenance && library_text.find("database \"") != std::string::npos)
        text +=
            " (The program first connects to the maintenance database postgres, or when the "
            "server has none to the client library's default database, and then opens the "
            "source database.)";
    if (second_session && library_text.find("too many connections for role") != std::string::npos)
        text +=
            " The program holds two sessions to the PostgreSQL server while it opens the "
            "source database: a role with CONNECTION LIMIT 1 is refused the second one.";
    return text;
}

// The client library's text of a lost connection on one line: what the
// server said (its FATAL or ERROR line, DETAIL and HINT) without the
// library's own guess after it, that the server may have crashed; the
// library's text alone when the server said nothing.
std::string server_words(std::string text) {
    const auto guess = text.find("server closed the connection unexpectedly");
    if (guess != std::string::npos && text.find_first_not_of(" \t\r\n") < guess)
        text.erase(guess);
    std::string words;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            words += c;
        else if (!words.empty() && words.back() != ' ')
            words += ' ';
    }
    while (!words.empty() && words.back() == ' ')
        words.pop_back();
    return words;
}

// The client library's connection under a transaction.
class raw_connection : pqxx::largeobject {
  public:
    static PGconn* of(const pqxx::dbtransaction& w) { return largeobject::raw_connection(w); }
};

// `text` as a string literal that reads the same whatever the session's
// standard_conforming_strings (an escape string, E'...'): a value read back
// from the server goes back as a value, never as SQL text.
std::string text_literal(std::string_view text) {
    std::string literal = "E'";
    for (char c : text) {
        if (c == '\'' || c == '\\')
            literal += c;
        literal += c;
    }
    return literal + "'";
}

// The database's own lc_monetary (monetary_sql), asked in `w`.
std::string monetary_locale(pqxx::dbtransaction& w) {
    w.exec0("SET LOCAL lc_monetary TO DEFAULT");
    const pqxx::row r = w.exec1(monetary_sql);
    if (!r[0].is_null())
        return r[0].c_str();
    const std::string source = r[2].c_str();
    if (source != "user" && source != "database user" && source != "client")
        return r[1].c_str();
    if (r[4].as<bool>()) {
        const pqxx::result file = w.exec(file_monetary_sql);
        return file.empty() ? r[3].c_str() : file[0][0].c_str();
    }
    return r[5].is_null() ? r[3].c_str() : r[5].c_str();
}

}  // namespace

namespace {

const char* isolation_name(pqxx::isolation_level level) {
    switch (level) {
        case pqxx::serializable:
            return pqxx::isolation_traits<pqxx::serializable>::name();
        case pqxx::repeatable_read:
            return pqxx::isolation_traits<pqxx::repeatable_read>::name();
        default:
            return pqxx::isolation_traits<pqxx::read_committed>::name();
    }
}

}  // namespace

pgs_transaction::pgs_transaction(pqxx::connection_base& c, const std::string& name,
                                 pqxx::isolation_level level, pqxx::readwrite_policy access,
                                 bool begin_now)
    : pqxx::internal::namedclass("transaction", name),
      basic_transaction(c, isolation_name(level), access),
      start_(std::string("BEGIN ISOLATION LEVEL ") + isolation_name(level) +
             (access == pqxx::read_only ? " READ ONLY" : " READ WRITE") + " NOT DEFERRABLE") {
    if (begin_now)
        Begin();
}

void pgs_transaction::do_begin() {
    direct_exec(start_.c_str());
}

pgs_exception::pgs_exception(std::string_view message, int)
    : pgs_exception(message, tk_level_continue, true) {}

pgs_exception::pgs_exception(std::string_view message, int level, bool)
    : tk_exception(raw_tag{}, std::string(message), 0, level) {
    tk_logger::write(tk_log_entry, "pgs_exception(%s)", message_);
}

pgs_lost_exception::pgs_lost_exception(std::string_view detail)
    : pgs_exception("The connection to the PostgreSQL server was lost" +
                        (detail.empty() ? std::string() : ": " + pgs_one_line(std::string(detail))),
                    tk_level_stop, true) {}

namespace {

// The client library's own words for an allocation that failed start a
// line of its message; the server's "out of memory" starts with its
// severity, and is an error of the server's.
bool client_out_of_memory(std::string_view text) {
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        if (line.starts_with("out of memory") || line.starts_with("cannot allocate memory"))
            return true;
        start = end + 1;
    }
    return false;
}

// A connection that could not be made for want of memory is told so, not
// in the library's bare words ("std::bad_alloc").
void refuse_out_of_memory(const std::exception& e) {
    constexpr std::string_view context = "Cannot connect to the PostgreSQL server";
    if (dynamic_cast<const std::bad_alloc*>(&e))
        throw tk_out_of_memory(context);
    if (client_out_of_memory(e.what()))
        throw tk_out_of_memory(context, pgs_one_line(e.what()));
}

}  // namespace

void pgs_raise(std::string_view context, const std::exception& e) {
    // This program ran out of memory, not the server: even where the
    // client library dropped the connection for it, it is not told as a
    // lost server.
    if (dynamic_cast<const std::bad_alloc*>(&e))
        throw tk_out_of_memory(context);
    if (client_out_of_memory(e.what()))
        throw tk_out_of_memory(context, pgs_one_line(e.what()));
    pgs_engine* engine = pgs_engine::try_instance();
    const bool lost =
        dynamic_cast<const pqxx::broken_connection*>(&e) || (engine && engine->is_lost());
    // The client library's own text of a lost connection says nothing of
    // why ("Could not obtain client encoding: not connected."); the server
    // may have said it.
    const std::string what = lost && engine && !engine->lost_reason().empty()
                                 ? engine->lost_reason()
                                 : std::string(e.what());
    if (lost && client_out_of_memory(what))
        throw tk_out_of_memory(context, pgs_one_line(what));
    std::string text = context.empty() ? what : std::string(context) + ": " + what;
    if (lost)
        throw pgs_lost_exception(text);
    throw pgs_exception(text);
}

std::string pgs_one_line(std::string text) {
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\n' && c != '\r' && c != '\t') {
            line += c;
            continue;
        }
        // libpq indents the further lines of a message of its own with a
        // tab; one that starts a sentence ends the line before it.
        const std::size_t next = text.find_first_not_of("\r\n\t", i);
        if (c == '\n' && next != std::string::npos && text[next - 1] == '\t' &&
            std::isupper(static_cast<unsigned char>(text[next])) && !line.empty() &&
            std::isalnum(static_cast<unsigned char>(line.back())))
            line += '.';
        if (!line.empty() && line.back() != ' ')
            line += ' ';
        if (next == std::string::npos)
            break;
        i = next - 1;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

std::string pgs_conninfo_value(std::string_view value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

std::wstring pgs_quote_ident(std::wstring_view name) {
    std::wstring quoted = L"\"";
    for (wchar_t c : name) {
        if (c == L'"')
            quoted += L'"';
        quoted += c;
    }
    return quoted + L"\"";
}

namespace {

// The quoted identifier that starts at `at`, unquoted; `at` then follows it.
std::optional<std::wstring> read_quoted(std::wstring_view text, std::size_t& at) {
    if (at >= text.size() || text[at] != L'"')
        return std::nullopt;
    std::wstring name;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] != L'"') {
            name += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == L'"') {
            name += L'"';
            ++i;
        } else {
            at = i + 1;
            return name;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::wstring, std::wstring>> pgs_split_quoted(std::wstring_view name) {
    std::size_t at = 0;
    auto schema = read_quoted(name, at);
    if (!schema || at >= name.size() || name[at] != L'.')
        return std::nullopt;
    ++at;
    auto table = read_quoted(name, at);
    if (!table || at != name.size())
        return std::nullopt;
    return std::pair{std::move(*schema), std::move(*table)};
}

pgs_engine::pgs_engine() {
    tk_logger::write(tk_log_entry, "pgs_engine::ctor");
}

pgs_engine::~pgs_engine() {
    tk_logger::write(tk_log_entry, "pgs_engine::dtor");
    end_snapshot();
    wait_background();
    std::lock_guard lock(cancel_mutex_);
    connection_.reset();
}

std::string pgs_engine::make_conninfo(const std::string& host, const std::string& user,
                                      const std::string& password, const std::string& database,
                                      int port, bool masked) {
    // A keyword given, even empty, overrules libpq's environment and service
    // file: an empty user would log in as the operating-system user.
    std::string s;
    auto add = [&s](const char* keyword, const std::string& quoted) {
        s += (s.empty() ? "" : " ") + std::string(keyword) + "=" + quoted;
    };
    if (!user.empty())
        add("user", pgs_conninfo_value(user));
    if (!password.empty())
        add("password", masked ? std::string(password_mask) : pgs_conninfo_value(password));
    if (!host.empty())
        add("host", pgs_conninfo_value(host));
    if (!database.empty())
        add("dbname", pgs_conninfo_value(database));
    if (port != 0)
        add("port", pgs_conninfo_value(std::to_string(port)));
    return s;
}

// The client library's connection as pgs_engine::start_connection makes it,
// under the library's connection class.
class pgs_stoppable_connection : public pqxx::connection_base {
  public:
    pgs_stoppable_connection(pgs_engine& engine, const std::string& conninfo)
        : connection_base(policy_), policy_(engine, conninfo) {
        init();
    }
    ~pgs_stoppable_connection() noexcept { close(); }
    pgs_stoppable_connection(const pgs_stoppable_connection&) = delete;
    pgs_stoppable_connection& operator=(const pgs_stoppable_connection&) = delete;

  private:
    class policy : public pqxx::connectionpolicy {
      public:
        policy(pgs_engine& engine, const std::string& conninfo)
            : connectionpolicy(conninfo), engine_(engine) {}
        handle do_startconnect(handle orig) override {
            return orig ? orig : engine_.start_connection(options(), connect_timeout_seconds);
        }

      private:
        pgs_engine& engine_;
    };

    policy policy_;
};

namespace {

// Where a connection in progress is trying: a new address restarts its
// connect time-out, as the client library's own blocking connect does.
std::string attempt_of(PGconn* conn) {
    const char* host = PQhost(conn);
    const char* address = PQhostaddr(conn);
    const char* port = PQport(conn);
    return std::string(host ? host : "") + '\n' + (address ? address : "") + '\n' +
           (port ? port : "");
}

// The items of one of the client library's comma-separated lists (host,
// hostaddr, port); an empty text is one empty item.
std::vector<std::string> list_items(const std::string& text) {
    std::vector<std::string> items;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        items.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            return items;
        start = comma + 1;
    }
}

// The items as one such list; with `one_for_all`, items all alike as the
// one item (a port list of one item holds for every host).
std::string list_text(const std::vector<std::string>& items, bool one_for_all = false) {
    if (one_for_all && !items.empty() &&
        std::all_of(items.begin(), items.end(), [&](const auto& i) { return i == items[0]; }))
        return items[0];
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : ",") + items[i];
    return text;
}

// An address as the client library writes the one it tries (PQhostaddr):
// numeric, in the resolver's own form; empty when it is none.
std::string address_text(const sockaddr* address, socklen_t length) {
    char text[NI_MAXHOST] = "";
    if (::getnameinfo(address, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        return std::string();
    return text;
}

// A hostaddr as given, written as the client library writes it.
std::string numeric_address(const std::string& given) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (given.empty() || ::getaddrinfo(given.c_str(), nullptr, &hints, &found) != 0)
        return given;
    std::string text = address_text(found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    return text.empty() ? given : text;
}

// A connection's settings as the client library took them (from the
// connection string, its environment and service file), with its host list
// as entries of their own. Without a connect time-out of its own in
// non-blocking use, the library stays on an address that never answers;
// the rest of the list is tried on a new connection made from these
// settings, which then names every setting itself.
//
// The walk keeps the library's place in the list by position: an entry
// passed (refused, unknown, turned away) is never tried again, even where a
// later entry names the same host, and the addresses of a host name are
// each tried once, so that a silent address costs one time-out.
class host_walk {
  public:
    explicit host_walk(PGconn* conn) {
        std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfo(conn),
                                                                             PQconninfoFree);
        if (!options)
            throw std::bad_alloc();
        std::string host, hostaddr, port;
        for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
            const std::string keyword = o->keyword;
            const std::string value = o->val ? o->val : "";
            if (keyword == "host")
                host = value;
            else if (keyword == "hostaddr")
                hostaddr = value;
            else if (keyword == "port")
                port = value;
            // The service file was read once: its settings are among these.
            else if (o->val && keyword != "service")
                settings_.emplace_back(keyword, value);
        }
        const auto hosts = list_items(host), addresses = list_items(hostaddr),
                   ports = list_items(port);
        const std::size_t count = std::max(hosts.size(), addresses.size());
        for (std::size_t i = 0; i < count; ++i)
            entries_.push_back(entry(i < hosts.size() ? hosts[i] : std::string(),
                                     i < addresses.size() ? addresses[i] : std::string(),
                                     ports.size() == 1  ? ports[0]
                                     : i < ports.size() ? ports[i]
                                                        : std::string()));
    }

    // Follows the library along the list: the first entry from its place on
    // that names what the library tries now, by host (PQhost: its host, else
    // its address), port and, for an entry with a hostaddr, the address.
    // Entries alike in all three are tried alike: which of them the library
    // is on changes nothing that follows.
    void follow(PGconn* conn) {
        const char* host = PQhost(conn);
        if (!host)
            return;
        const std::string port = port_or_default(PQport(conn));
        const char* address = PQhostaddr(conn);
        for (std::size_t i = current_; i < entries_.size(); ++i) {
            const entry& e = entries_[i];
            if ((e.host.empty() ? e.hostaddr : e.host) == host && e.port_key == port &&
                (e.address_key.empty() || (address && e.address_key == address))) {
                current_ = i;
                return;
            }
        }
    }

    // The address now tried never answered within the time-out: a new
    // connection for the addresses after it, those of the same host name
    // first (in the order the resolver gives them, as the library takes
    // them), then the entries after it; null when there are none.
    PGconn* start_next(PGconn* conn) {
        const char* tried = PQhostaddr(conn);
        std::vector<entry> rest;
        const entry& e = entries_[current_];
        if (e.hostaddr.empty() && !e.host.empty() && e.host[0] != '/' && e.host[0] != '@' &&
            tried && *tried) {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* found = nullptr;
            if (::getaddrinfo(e.host.c_str(), nullptr, &hints, &found) == 0) {
                bool after = false;
                for (const addrinfo* a = found; a; a = a->ai_next) {
                    const std::string text = address_text(a->ai_addr, a->ai_addrlen);
                    if (text.empty())
                        continue;
                    if (after)
                        rest.push_back(entry(e.host, text, e.port));
                    else if (text == tried)
                        after = true;
                }
                ::freeaddrinfo(found);
            }
        }
        rest.insert(rest.end(), entries_.begin() + static_cast<std::ptrdiff_t>(current_) + 1,
                    entries_.end());
        if (rest.empty())
            return nullptr;
        entries_ = std::move(rest);
        current_ = 0;
        std::vector<std::string> hosts, addresses, ports;
        bool any_address = false;
        for (const auto& r : entries_) {
            hosts.push_back(r.host);
            addresses.push_back(r.hostaddr);
            ports.push_back(r.port);
            any_address = any_address || !r.hostaddr.empty();
        }
        std::vector<std::pair<std::string, std::string>> settings = settings_;
        settings.emplace_back("host", list_text(hosts));
        if (any_address)
            settings.emplace_back("hostaddr", list_text(addresses));
        settings.emplace_back("port", list_text(ports, true));
        std::vector<const char*> keywords, values;
        for (const auto& [keyword, value] : settings) {
            keywords.push_back(keyword.c_str());
            values.push_back(value.c_str());
        }
        keywords.push_back(nullptr);
        values.push_back(nullptr);
        PGconn* next = PQconnectStartParams(keywords.data(), values.data(), 0);
        if (!next)
            throw std::bad_alloc();
        return next;
    }

  private:
    // The library's port for an entry without one of its own (its
    // built-in default; PGPORT, where set, is in the settings).
    static std::string port_or_default(const char* port) { return port && *port ? port : "5432"; }

    struct entry {
        entry(std::string host_, std::string hostaddr_, std::string port_)
            : host(std::move(host_)),
              hostaddr(std::move(hostaddr_)),
              port(std::move(port_)),
              address_key(numeric_address(hostaddr)),
              port_key(port_or_default(port.c_str())) {}
        std::string host, hostaddr, port;
        // As the library names them while it tries the entry.
        std::string address_key, port_key;
    };
    std::vector<std::pair<std::string, std::string>> settings_;
    std::vector<entry> entries_;
    std::size_t current_ = 0;
};

}  // namespace

PGconn* pgs_engine::start_connection(const std::string& conninfo, int connect_timeout_s) {
    give_up_connecting_ = false;
    connecting_ = true;
    struct connecting_end {
        std::atomic<bool>& flag;
        ~connecting_end() { flag = false; }
    } end{connecting_};
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectStart(conninfo.c_str()), PQfinish);
    if (!conn)
        throw std::bad_alloc();
    if (PQstatus(conn.get()) == CONNECTION_BAD)
        throw pqxx::broken_connection(PQerrorMessage(conn.get()));
    // Each address of the host list is given the time-out on its own, as
    // the client library's blocking connect gives it; what the addresses
    // given up said comes first in the text of a failure.
    std::optional<host_walk> walk;
    std::string given_up;
    const auto timeout = std::chrono::seconds(connect_timeout_s);
    std::string attempt = attempt_of(conn.get());
    auto deadline = std::chrono::steady_clock::now() + timeout;
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED)
            throw pqxx::broken_connection(given_up + PQerrorMessage(conn.get()));
        // Short waits, so that a stop is seen at once.
        bool timed_out = false;
        for (;;) {
            if (give_up_connecting_)
                throw pqxx::broken_connection("the connection was given up: a stop was asked");
            const int socket = PQsocket(conn.get());
            if (socket < 0)
                break;
            pollfd wait{socket,
                        static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
            const int ready = ::poll(&wait, 1, 100);
            if (ready != 0)
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                timed_out = true;
                break;
            }
        }
        if (timed_out) {
            if (!walk)
                walk.emplace(conn.get());
            walk->follow(conn.get());
            given_up += std::string(PQerrorMessage(conn.get())) + "timeout expired\n";
            PGconn* next = walk->start_next(conn.get());
            if (!next)
                throw pqxx::broken_connection(given_up);
            conn.reset(next);
            if (PQstatus(conn.get()) == CONNECTION_BAD)
                throw pqxx::broken_connection(given_up + PQerrorMessage(conn.get()));
            status = PGRES_POLLING_WRITING;
            attempt = attempt_of(conn.get());
            deadline = std::chrono::steady_clock::now() + timeout;
            continue;
        }
        status = PQconnectPoll(conn.get());
        if (walk)
            walk->follow(conn.get());
        if (std::string now = attempt_of(conn.get()); now != attempt) {
            attempt = std::move(now);
            deadline = std::chrono::steady_clock::now() + timeout;
        }
    }
    return conn.release();
}

void pgs_engine::open_connection(const std::string& conninfo) {
    std::string local;
    std::string monetary;
    std::unique_ptr<pgs_stoppable_connection> c;
    PGconn* raw = nullptr;
    // The client encoding goes with the login, as a startup parameter: no
    // SET stays on the server session (a pooler keeps it for this client).
    // A SQL_ASCII database holds bytes of no stated encoding, and its server
    // refuses a UTF-8 client a whole result for one byte that is not UTF-8
    // (a Latin-1 letter of an old database): such a database is opened again
    // as SQL_ASCII, its bytes read as stored; the reader checks each text.
    for (const char* encoding : {"UTF8", "SQL_ASCII"}) {
        c.reset();
        c = std::make_unique<pgs_stoppable_connection>(
            *this, conninfo + connection_limits + " client_encoding='" + encoding + "'");
        // A broken connection stays broken: the client library would
        // otherwise open it again at its next statement (outside the run's
        // snapshot), and on the way drop the text that says why it broke.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        c->inhibit_reactivation(true);
#pragma GCC diagnostic pop
        // Read-only READ COMMITTED, begun once the client library's
        // connection is known: a pooler that refuses transactions answers
        // its BEGIN by closing the session.
        pgs_transaction probe(*c, "probe", pqxx::read_committed, pqxx::read_only, false);
        raw = raw_connection::of(probe);
        // A stop cancels the statements of the setup too (a pooler may
        // queue them until a server session is free).
        {
            std::lock_guard lock(cancel_mutex_);
            opening_ = raw;
            socket_shut_ = false;
            // One in flight for another connection is left to end on its own.
            cancel_request_.reset();
        }
        struct opening_end {
            pgs_engine& engine;
            ~opening_end() {
                std::lock_guard lock(engine.cancel_mutex_);
                engine.opening_ = nullptr;
            }
        } setup_end{*this};
        const char* server_encoding = PQparameterStatus(raw, "server_encoding");
        if (encoding == std::string_view("UTF8") && server_encoding &&
            server_encoding == std::string_view("SQL_ASCII"))
            continue;
        try {
            probe.begin();
        } catch (const std::exception& e) {
            if (PQstatus(raw) != CONNECTION_BAD)
                throw;
            // The session ended at its first transaction: the server's (or
            // the pooler's) words, not the client library's "not connected".
            std::string text = server_words(PQerrorMessage(raw));
            if (text.find("pooling") != std::string::npos)
                text = tk_as_sentence(text) +
                       " The run reads in transactions: it needs a direct connection to the "
                       "PostgreSQL server or a connection pooler in transaction pooling";
            throw std::runtime_error(text);
        }
        try {
            for (const char* setting : login_settings)
                local +=
                    std::string(local.empty() ? "" : "; ") + "SET LOCAL " + setting + " TO DEFAULT";
            for (const auto& setting : pinned_settings)
                local += std::string("; SET LOCAL ") + setting[0] + " = " + setting[1];
            if (c->server_version() >= transaction_timeout_version)
                local += "; SET LOCAL transaction_timeout = 0";
            probe.exec0(local);
            // The login's search path, with the session's temporary tables
            // searched last: through a pooler the server session may hold
            // another client's, which PostgreSQL would search first and take
            // for a named query's table of that name. The path is the server's
            // text of a list ("order, public" from the configuration is valid
            // there, not as the words of a SET): it goes back as a value.
            // set_config's row is not the batch's last result, which callers
            // expect to hold none.
            const std::string path = probe.exec1("SHOW search_path")[0].c_str();
            local += "; SELECT pg_catalog.set_config('search_path', " +
                     text_literal((path.empty() || path == "\"\"" ? std::string() : path + ", ") +
                                  "pg_temp") +
                     ", true)";
            monetary = monetary_locale(probe);
            const std::string pin_monetary = "SET LOCAL lc_monetary = " + text_literal(monetary);
            // A locale the server refuses is told now, not at every read.
            probe.exec0(pin_monetary);
            local += "; " + pin_monetary;
        } catch (const std::exception&) {
            if (PQstatus(raw) != CONNECTION_BAD)
                throw;
            // Ended while it was set up (an administrator's
            // pg_terminate_backend): the server's words, not the client
            // library's "Could not obtain client encoding: not connected".
            throw pgs_lost_exception(server_words(PQerrorMessage(raw)));
        }
        break;
    }
    tk_logger::write(tk_log_detail, "lc_monetary=%s", monetary);
    end_snapshot();
    wait_background();
    std::lock_guard lock(cancel_mutex_);
    connection_ = std::move(c);
    local_settings_ = std::move(local);
    raw_ = raw;
    lost_reason_.clear();
    socket_shut_ = false;
    cancel_request_.reset();
}

void pgs_engine::connect(const std::string& host_, const std::string& user_,
                         const std::string& password_, const std::string& database_, int port_) {
    tk_logger::write(tk_log_entry, "pgs_engine::connect(%s,%s,%s,%d)", host_, user_,
                     password_.empty() ? "" : "********", port_);
    user = user_;
    password = password_;
    host = host_;
    port = port_;
    database = database_.empty() ? std::string("postgres") : database_;
    if (!database_.empty() && !case_sensitive)
        tk_string::to_lower(database);
    tk_logger::write(tk_log_detail, "database=%s", database);

    tk_logger::write(tk_log_milestone, "Connecting to PostgreSQL server (1)...");
    tk_logger::write(tk_log_milestone, "strConn=%s",
                     make_conninfo(host, user, password, database, port, true));
    // A session already open stays open until this one is: a limit of the
    // role's sessions counts both.
    const bool second_session = is_connected() && !is_lost();
    try {
        open_connection(make_conninfo(host, user, password, database, port, false));
        tk_logger::write(tk_log_detail, "The connection has been established");
        return;
    } catch (const std::exception& e) {
        refuse_out_of_memory(e);
        // The second try is for a server without the maintenance database
        // only: any other refusal (pg_hba.conf, a login refused, a limit of
        // sessions) would only be met again, or told for a database the
        // user never named.
        if (!database_.empty() || !is_missing_database(e.what(), database))
            throw pgs_exception(connect_failure_text(e.what(), database_.empty(), second_session));
    }
    tk_logger::write(tk_log_milestone, "Connecting to PostgreSQL server (2)...");
    tk_logger::write(tk_log_milestone, "strConn=%s",
                     make_conninfo(host, user, password, "", port, true));
    try {
        open_connection(make_conninfo(host, user, password, "", port, false));
        tk_logger::write(tk_log_detail, "The connection has been established");
    } catch (const std::exception& e) {
        refuse_out_of_memory(e);
        throw pgs_exception(connect_failure_text(e.what(), true, second_session));
    }
}

pqxx::connection_base& pgs_engine::conn() {
    wait_background();
    if (!connection_)
        throw pgs_exception("Not connected to a PostgreSQL server");
    if (is_lost())
        throw pgs_lost_exception(lost_reason());
    return *connection_;
}

bool pgs_engine::is_lost() const noexcept {
    return connection_ && !connection_->is_open();
}

const std::string& pgs_engine::lost_reason() noexcept {
    if (lost_reason_.empty() && raw_ && is_lost()) {
        try {
            lost_reason_ = server_words(PQerrorMessage(raw_));
        } catch (const std::exception&) {
        }
    }
    return lost_reason_;
}

void pgs_engine::wait_background() noexcept {
    if (auto wait = std::exchange(background_, {}))
        wait();
}

// A cancel request on its thread: written there, read once `done` is.
struct pgs_engine::cancel_request {
    std::atomic<bool> done{false};
    bool sent = false;
    char error[256] = "";
};

void pgs_engine::cancel() noexcept {
    std::lock_guard lock(cancel_mutex_);
    if (connecting_)
        give_up_connecting_ = true;
    PGconn* target = opening_ ? opening_ : connection_ ? raw_ : nullptr;
    if (!target)
        return;
    // The calls of one stop come every 250 ms; a pause longer than a
    // second begins another.
    const auto now = std::chrono::steady_clock::now();
    if (now - cancelled_last_ > std::chrono::seconds(1))
        cancelling_since_ = now;
    cancelled_last_ = now;
    if (cancel_request_ && cancel_request_->done.load(std::memory_order_acquire)) {
        if (cancel_request_->sent)
            tk_logger::write(tk_log_milestone, "Cancel request sent to the PostgreSQL server");
        else
            tk_logger::write(tk_log_milestone, "Cannot cancel the statement: %s",
                             cancel_request_->error);
        cancel_request_.reset();
    }
    // PQcancel sends the request on a connection of its own and waits for
    // the server to close it; it reads only the backend's key, copied here,
    // which does not change while a statement runs. A request still in
    // flight for this connection is not sent again.
    if (!cancel_request_ || cancel_target_ != target) {
        PGcancel* key = PQgetCancel(target);
        if (!key) {
            tk_logger::write(tk_log_milestone, "Cannot cancel the statement: no cancel key");
        } else {
            std::shared_ptr<cancel_request> request;
            try {
                request = std::make_shared<cancel_request>();
                pthread_t thread{};
                const int rc = platform::start_thread(
                    [request, key] {
                        request->sent = PQcancel(key, request->error, sizeof request->error) != 0;
                        PQfreeCancel(key);
                        request->done.store(true, std::memory_order_release);
                    },
                    platform::helper_stack_size, thread);
                if (rc == 0) {
                    ::pthread_detach(thread);
                    cancel_request_ = std::move(request);
                    cancel_target_ = target;
                    key = nullptr;
                } else {
                    tk_logger::write(tk_log_milestone,
                                     "Cannot send a cancel request: no thread (%s)",
                                     platform::error_text(rc));
                }
            } catch (const std::exception& e) {
                tk_logger::write(tk_log_milestone, "Cannot send a cancel request: %s", e.what());
            }
            if (key)
                PQfreeCancel(key);
        }
    }
    // The socket stays open (the call in progress on the other thread
    // still uses it), but no longer carries anything: the waiting call
    // ends, and the session with it.
    if (!socket_shut_ && now - cancelling_since_ >= std::chrono::seconds(1)) {
        const int socket = PQsocket(target);
        if (socket >= 0 && ::shutdown(socket, SHUT_RDWR) == 0) {
            socket_shut_ = true;
            tk_logger::write(tk_log_milestone,
                             "The cancel request did not end the wait within a second (a "
                             "connection pooler queues a statement until a server session is "
                             "free, or the server does not answer): the PostgreSQL connection "
                             "is closed");
        }
    }
}

bool pgs_engine::is_db_exist(const std::wstring& name) {
    tk_logger::write(tk_log_entry, L"pgs_engine::is_db_exist(%s)", name);
    std::wstring n = name;
    if (!case_sensitive)
        tk_wstring::to_lower(n);
    static const std::string sql = R"(
SELECT datname
  FROM pg_catalog.pg_database
 WHERE NOT datistemplate
   AND datname OPERATOR(pg_catalog.=) $1)";
    tk_logger::write(tk_log_detail, "query=%s", sql);
    return pgs_guard("", [&] {
        pgs_transaction w(conn(), "get_contents", pqxx::read_committed, pqxx::read_only);
        w.exec0(local_settings());
        return !w.exec_params(sql, tk_unicode_to_utf8(n)).empty();
    });
}

std::vector<std::wstring> pgs_engine::get_contents() {
    tk_logger::write(tk_log_entry, "pgs_engine::get_contents");
    // datname by name: the first column of pg_database is its oid.
    static const std::string sql = R"(
SELECT datname
  FROM pg_catalog.pg_database
 WHERE NOT datistemplate
 ORDER BY datname)";
    std::vector<std::wstring> list;
    pgs_guard("", [&] {
        pgs_transaction w(conn(), "get_contents", pqxx::read_committed, pqxx::read_only);
        w.exec0(local_settings());
        for (const auto& row : w.exec(sql))
            list.push_back(tk_utf8_to_unicode(row[0].is_null() ? "" : row[0].c_str()));
    });
    return list;
}

std::unique_ptr<pgs_database> pgs_engine::open_db(const std::wstring& name, std::uint32_t mode,
                                                  const std::wstring& schema_pattern) {
    tk_logger::write(tk_log_detail, L"pgs_engine::open_db(%s,%d,%s)", name, mode, schema_pattern);
    connect(host, user, password, tk_unicode_to_utf8(name), port);
    return std::make_unique<pgs_database>(name, schema_pattern, mode);
}

std::wstring pgs_engine::make_name(const std::wstring& name) const {
    tk_logger::write(tk_log_detail, L"pgs_engine::make_name(%s,%d)", name, case_sensitive);
    std::wstring n = name;
    if (!case_sensitive)
        tk_wstring::to_lower(n);
    std::size_t dot = n.find(L'.');
    if (dot == std::wstring::npos)
        return pgs_quote_ident(n);
    return pgs_quote_ident(n.substr(0, dot)) + L"." + pgs_quote_ident(n.substr(dot + 1));
}

std::map<std::pair<std::wstring, std::wstring>, std::string> pgs_engine::begin_snapshot(
    const std::vector<pgs_lock_target>& tables) {
    tk_logger::write(tk_log_entry, "pgs_engine::begin_snapshot(%d tables)", tables.size());
    end_snapshot();
    std::map<std::pair<std::wstring, std::wstring>, std::string> refused;
    try {
        pgs_guard("Cannot start reading the source database", [&] {
            pqxx::connection_base& c = conn();
            run_work_ =
                std::make_unique<pgs_transaction>(c, "run", pqxx::repeatable_read, pqxx::read_only);
            // The pinned settings hold for the whole run's transaction
            // (statement_timeout off among them, so that a role's shorter
            // one does not cut the lock wait short); one batch. The login's
            // own wait comes back once the locks are taken.
            run_work_->exec0(local_settings() + "; " + lock_wait_setting());
            const std::string wait = lock_wait_text();
            // Partitioned tables whose lock did not come in time: which
            // partition held it back is asked once the snapshot is taken.
            std::vector<const pgs_lock_target*> timed_out;
            // The locks come before the first query, which takes the
            // snapshot: no table changes shape between the snapshot and its
            // lock. This session reads under its own locks, so its reads
            // never queue behind another session's waiting ALTER TABLE.
            for (const auto& table : tables) {
                const std::string name = tk_unicode_to_utf8(pgs_quote_ident(table.schema) + L"." +
                                                            pgs_quote_ident(table.table));
                try {
                    pqxx::subtransaction lock(*run_work_, "lock_table");
                    // Without ONLY a lock reaches every inheritance child:
                    // another session's lock on a child would keep out a
                    // parent read ONLY.
                    lock.exec0("LOCK TABLE " + std::string(table.partitioned ? "" : "ONLY ") +
                               name + " IN ACCESS SHARE MODE");
                    lock.commit();
                } catch (const pqxx::sql_error& e) {
                    const std::string what = tk_unicode_to_utf8(table.schema + L"." + table.table);
                    std::string cause = pgs_one_line(e.what());
                    // Cancelled (the run is asked to stop, or a time-out of
                    // the server's): the wait ends, and with it the run.
                    if (e.sqlstate() == "57014")
                        throw pgs_exception(
                            "Cannot start reading the source database: the wait "
                            "for the lock of table " +
                            what + " was cancelled: " + cause);
                    // The server's lock table is full: no table after this
                    // one can be locked, nor the locked ones read.
                    if (e.sqlstate() == "53200")
                        throw tk_exception("Cannot lock table " + what + ": " +
                                               tk_as_sentence(cause) + " " +
                                               lock_table_full_text(tables.size()),
                                           tk_level_stop);
                    if (e.sqlstate() == "55P03" && table.partitioned) {
                        timed_out.push_back(&table);
                        continue;
                    }
                    std::string message =
                        e.sqlstate() == "55P03"
                            ? "Cannot lock table " + what +
                                  ": another session holds a lock on it that did not end within " +
                                  wait + "; the table is not read"
                            : "Cannot lock table " + what + ": " + cause;
                    tk_logger::write(tk_log_milestone, "%s", message);
                    refused.emplace(std::pair{table.schema, table.table}, std::move(message));
                }
            }
            run_work_->exec0("SET LOCAL lock_timeout TO DEFAULT");
            // The first query takes the snapshot: the run's moment is now.
            run_work_->exec1("SELECT 1");
            for (const pgs_lock_target* table : timed_out) {
                const std::string what = tk_unicode_to_utf8(table->schema + L"." + table->table);
                const std::string partition = blocked_partition(*table);
                const std::string holder = partition.empty()   ? "it or one of its partitions"
                                           : partition == what ? "it"
                                                               : "its partition " + partition;
                std::string message = "Cannot lock table " + what + ": another session holds a " +
                                      "lock on " + holder + " that did not end within " + wait +
                                      "; the table is not read";
                tk_logger::write(tk_log_milestone, "%s", message);
                refused.emplace(std::pair{table->schema, table->table}, std::move(message));
            }
        });
    } catch (...) {
        end_snapshot();
        throw;
    }
    tk_logger::write(tk_log_milestone, "Reading the source in one transaction");
    return refused;
}

std::string pgs_engine::lock_wait_setting() const {
    return "SET LOCAL lock_timeout = " + std::to_string(std::max(1, lock_timeout_ms));
}

std::string pgs_engine::lock_wait_text() const {
    return lock_timeout_ms % 1000 == 0 ? std::to_string(lock_timeout_ms / 1000) + " seconds"
                                       : std::to_string(lock_timeout_ms) + " ms";
}

std::string pgs_engine::blocked_partition(const pgs_lock_target& table) {
    // The table first, then its partitions level by level, as the server
    // locks them.
    static const std::string tree_sql = R"(
WITH RECURSIVE tree AS (
  SELECT c.oid, 0 AS depth
    FROM pg_catalog.pg_class c
    JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace
   WHERE n.nspname OPERATOR(pg_catalog.=) $1 AND c.relname OPERATOR(pg_catalog.=) $2
  UNION ALL
  SELECT i.inhrelid, t.depth OPERATOR(pg_catalog.+) 1
    FROM pg_catalog.pg_inherits i
    JOIN tree t ON i.inhparent OPERATOR(pg_catalog.=) t.oid
)
SELECT n.nspname, c.relname
  FROM tree t
  JOIN pg_catalog.pg_class c ON c.oid OPERATOR(pg_catalog.=) t.oid
  JOIN pg_catalog.pg_namespace n ON n.oid OPERATOR(pg_catalog.=) c.relnamespace
 ORDER BY t.depth, t.oid)";
    try {
        pqxx::result tree;
        {
            pqxx::subtransaction read(*run_work_, "partitions");
            tree = read.exec_params(tree_sql, tk_unicode_to_utf8(table.schema),
                                    tk_unicode_to_utf8(table.table));
            read.commit();
        }
        for (const auto& row : tree) {
            const std::string schema = row[0].c_str(), name = row[1].c_str();
            // NOWAIT: a lock another session holds now fails at once. The
            // subtransaction is rolled back either way: the table is not
            // read.
            pqxx::subtransaction probe(*run_work_, "probe_lock");
            try {
                probe.exec0("LOCK TABLE ONLY " + probe.quote_name(schema) + "." +
                            probe.quote_name(name) + " IN ACCESS SHARE MODE NOWAIT");
            } catch (const pqxx::sql_error& e) {
                if (e.sqlstate() == "55P03")
                    return schema + "." + name;
            }
        }
    } catch (const std::exception& e) {
        tk_logger::write(tk_log_milestone, "Cannot tell which partition is locked: %s", e.what());
    }
    return std::string();
}

std::string pgs_engine::lock_table_full_text(std::size_t tables) {
    std::string limit;
    try {
        limit =
            " (" + std::string(run_work_->exec1("SHOW max_locks_per_transaction")[0].c_str()) + ")";
    } catch (const std::exception&) {
    }
    return "The PostgreSQL server's max_locks_per_transaction" + limit +
           " is too small for the run to lock its " + std::to_string(tables) +
           " tables in one transaction; a table list converts fewer tables per run";
}

bool pgs_engine::run_failed() const noexcept {
    if (!run_work_ || !connection_)
        return false;
    // Failed and waiting for its rollback, or already ended by one.
    const PGTransactionStatusType status = PQtransactionStatus(raw_connection::of(*run_work_));
    return status == PQTRANS_INERROR || status == PQTRANS_IDLE;
}

void pgs_engine::end_snapshot() noexcept {
    if (!run_work_)
        return;
    tk_logger::write(tk_log_entry, "pgs_engine::end_snapshot");
    wait_background();
    // Rolled back: nothing was written, and the locks end with it.
    const in_call rollback(this);
    run_work_.reset();
}

pgs_read_work::pgs_read_work(pgs_engine& engine, const std::string& name) : engine_(&engine) {
    pqxx::connection_base& c = engine.conn();
    run_ = engine.run_work();
    if (run_) {
        // A savepoint of this side's own around the client library's, which
        // does not undo a failed statement (a cursor's fetch): the
        // destructor rolls back to it.
        PGresult* r = PQexec(raw_connection::of(*run_), "SAVEPOINT tvr_read");
        const bool made = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        // The caller's guard names what was to be read, and tells a lost
        // connection by the server's words.
        if (!made)
            throw std::runtime_error(pgs_one_line(PQerrorMessage(raw_connection::of(*run_))));
        work_ = std::make_unique<pqxx::subtransaction>(*run_, name);
    } else {
        work_ = std::make_unique<pgs_transaction>(c, name, pqxx::repeatable_read, pqxx::read_only);
        work_->exec0(engine.local_settings());
    }
}

pgs_read_work::~pgs_read_work() {
    const pgs_engine::in_call ending(engine_);
    // Kept before a statement below changes the client library's text.
    engine_->lost_reason();
    work_.reset();
    if (!run_)
        return;
    PGconn* conn = raw_connection::of(*run_);
    const char* end = PQtransactionStatus(conn) == PQTRANS_INERROR
                          ? "ROLLBACK TO SAVEPOINT tvr_read; RELEASE SAVEPOINT tvr_read"
                          : "RELEASE SAVEPOINT tvr_read";
    PGresult* r = PQexec(conn, end);
    if (PQresultStatus(r) != PGRES_COMMAND_OK)
        tk_logger::write(tk_log_milestone, "Cannot end a read of the source: %s",
                         PQerrorMessage(conn));
    PQclear(r);
}
