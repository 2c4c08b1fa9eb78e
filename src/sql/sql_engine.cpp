#include "sql/sql_engine.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sql/sql_dump.hpp"
#include "sql/sql_grants.hpp"
#include "sql/sql_util.hpp"
#include "sql/sql_vali.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "udb/udb_names.hpp"

namespace {

// A password in a trace line: never its text nor its length.
const char* masked(const std::string& password) {
    return password.empty() ? "<none>" : "********";
}

bool is_mariadb(std::string_view version_text) {
    return version_text.find("MariaDB") != std::string_view::npos;
}

// TLS when the server offers it, plain otherwise, as libpq's
// sslmode=prefer: a server with require_secure_transport, or a login
// created REQUIRE SSL, refuses a plain connection with 1045. The
// certificate is not verified; the option group read at connect
// (ssl-verify-server-cert, ssl-ca, ssl-enforce=0 ...) comes after these
// settings and wins.
void prefer_tls(MYSQL* connection) {
    mysql_ssl_set(connection, nullptr, nullptr, nullptr, nullptr, nullptr);
    my_bool verify = 0;
    mysql_options(connection, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
}

// A peer that vanishes (a server host switched off, a dropped route) sends
// nothing: without keepalives a read waits for ever. After 60 s of silence
// the kernel probes every 10 s and gives up after 6 unanswered probes, and
// the waiting call fails with 2013. Connector/C has no option for it.
void keep_alive(MYSQL* connection) {
    const int socket = static_cast<int>(mysql_get_socket(connection));
    if (socket < 0)
        return;
    const int on = 1, idle = 60, interval = 10, count = 6;
    if (::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
        return;  // a local socket has no keepalives
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

// A setting not given is handed over as null, so the client library takes
// it from its option files and environment.
const char* given(const std::string& setting) {
    return setting.empty() ? nullptr : setting.c_str();
}

// The connection's options are kept after a failed connect (the library
// clears them otherwise), so the failure can be told with the address
// and the TLS setting the option files gave.
constexpr unsigned long connect_flags = CLIENT_REMEMBER_OPTIONS;

// The port a connection without one uses: the option group's, else the
// client library's default (MYSQL_TCP_PORT, else 3306).
unsigned effective_port(MYSQL* connection, int port) {
    if (port != 0)
        return static_cast<unsigned>(port);
    if (connection->options.port != 0)
        return connection->options.port;
    if (const char* env = std::getenv("MYSQL_TCP_PORT")) {
        const unsigned number = static_cast<unsigned>(std::strtoul(env, nullptr, 10));
        if (number != 0)
            return number;
    }
    return MYSQL_PORT;
}

// What a TCP connection to host:port meets, as the system names it: empty
// when it connects. Connector/C reports a refused or unreachable address
// with the errno of its non-blocking connect (EINPROGRESS), not the reason.
std::string tcp_failure(const std::string& host, unsigned port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return {};
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    const int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            found->ai_protocol);
    if (fd < 0)
        return {};
    int error = 0;
    if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            // A peer that drops packets was already waited for by the
            // library: a short look is enough for an answer that comes.
            error = ::poll(&wait, 1, 2000) == 1 ? 0 : ETIMEDOUT;
            socklen_t size = sizeof error;
            if (error == 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = 0;
        }
    }
    ::close(fd);
    return error == 0 ? std::string() : std::strerror(error);
}

// The library's " (n)" at the end of its message, with the reason it
// stands for: a system error number, or a negative resolver code.
std::string with_reason(std::string message, const std::string& probed) {
    const std::size_t open = message.rfind(" (");
    if (open == std::string::npos || message.empty() || message.back() != ')')
        return message;
    int number = 0;
    const char* first = message.data() + open + 2;
    const char* last = message.data() + message.size() - 1;
    auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc{} || end != last)
        return message;
    std::string reason;
    if (number == EINPROGRESS)
        reason = probed;
    else if (number < 0)
        reason = ::gai_strerror(number);
    else if (number > 0)
        reason = std::strerror(number);
    if (reason.empty())
        return message;
    return message.substr(0, open) + " (" + reason + ")";
}

bool is_local_host(const std::string& host) {
    return host.empty() || host == "localhost";
}

// A connect that met a peer which never answered as a MySQL server: the
// library tells it as a lost connection (a time-out, a closed socket) or a
// malformed packet (another protocol).
bool no_mysql_answer(unsigned error_number) {
    return sql_is_connection_lost(error_number) || error_number == sql_cr_malformed_packet;
}

// Why the peer of such a connect gave no MySQL greeting, in words. The
// library's own text names a lost connection with the errno of a read,
// which is stale when the peer closed the socket or sent what is not a
// MySQL packet: how long the connect took tells a time-out from these.
std::string no_answer_reason(MYSQL* connection, unsigned error_number,
                             std::chrono::steady_clock::duration took) {
    if (error_number == sql_cr_malformed_packet)
        return "the service listening there answered in another protocol than MySQL's";
    const unsigned timeout = connection->options.connect_timeout;
    if (timeout != 0 && took >= std::chrono::seconds(timeout))
        return "the connection timed out, no MySQL server greeting came within " +
               std::to_string(timeout) +
               " seconds (the service listening there is not a MySQL server, or the server "
               "hangs)";
    return "the service listening there did not greet as a MySQL server does (it closed the "
           "connection, or spoke another protocol)";
}

}  // namespace

std::string sql_connect_failure_text(MYSQL* connection, const std::string& host, int port,
                                     std::chrono::steady_clock::duration took) {
    const unsigned error_number = mysql_errno(connection);
    std::string message = mysql_error(connection);
    const char* option_host = connection->options.host;
    const std::string tried_host = !host.empty() ? host : option_host ? option_host : "";
    // localhost is the local socket unless the option group asks for TCP.
    const bool socket = is_local_host(tried_host) &&
                        connection->options.protocol != static_cast<unsigned>(MYSQL_PROTOCOL_TCP);
    std::string address;
    if (socket) {
        const char* path = connection->options.unix_socket;
        if (!path)
            path = std::getenv("MYSQL_UNIX_PORT");
        address = path ? std::string("the local socket ") + path : std::string("the local socket");
        if (port != 0)
            address +=
                " (localhost is reached through the local socket, where the port is not "
                "used; 127.0.0.1 connects over TCP)";
    } else {
        address = (tried_host.empty() ? std::string("localhost") : tried_host) + " port " +
                  std::to_string(effective_port(connection, port));
    }
    constexpr unsigned cr_connection_error = 2002, cr_conn_host_error = 2003,
                       cr_unknown_host = 2005;
    if (error_number == cr_connection_error || error_number == cr_conn_host_error ||
        error_number == cr_unknown_host) {
        const std::string probed =
            socket || message.find("(" + std::to_string(EINPROGRESS) + ")") == std::string::npos
                ? std::string()
                : tcp_failure(tried_host.empty() ? "localhost" : tried_host,
                              effective_port(connection, port));
        return "Tried " + address + ": " + with_reason(message, probed);
    }
    if (no_mysql_answer(error_number))
        return "Tried " + address + ": no MySQL server answered there: " +
               no_answer_reason(connection, error_number, took);
    return message;
}

namespace {

// A refused login's message, with a note when the connection was not
// encrypted for the option group's ssl-enforce=0 although the server offers
// TLS: MariaDB refuses a login that requires TLS, or any login under
// require_secure_transport, as a wrong password.
std::string refusal_message(MYSQL* connection) {
    std::string message = mysql_error(connection);
    if (mysql_errno(connection) != 1045)
        return message;
    // Read after the failed connect, which keeps the options
    // (connect_flags): the option files have been applied by then.
    if (connection->options.use_ssl)
        return message;
    unsigned long capabilities = 0;
    if (mariadb_get_infov(connection, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities) != 0)
        return message;
    if ((capabilities & CLIENT_SSL) != 0)
        message +=
            " The connection was not encrypted: the server offers TLS, but the client option "
            "files turned it off (ssl-enforce), and a server or login that requires TLS refuses "
            "a plain connection this way.";
    return message;
}

}  // namespace

std::optional<std::uint32_t> sql_parse_version(std::string_view text) {
    // MariaDB reports "5.5.5-" before its real version to clients that
    // would otherwise refuse a major version above 5.
    constexpr std::string_view replication_prefix = "5.5.5-";
    if (text.substr(0, replication_prefix.size()) == replication_prefix &&
        text.size() > replication_prefix.size() &&
        std::isdigit(static_cast<unsigned char>(text[replication_prefix.size()])))
        text.remove_prefix(replication_prefix.size());
    std::uint32_t parts[3] = {};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (p == end || *p != '.')
                return std::nullopt;
            ++p;
        }
        auto [stop, error] = std::from_chars(p, end, parts[i]);
        if (error != std::errc{} || parts[i] > 255)
            return std::nullopt;
        p = stop;
    }
    return parts[0] << 16 | parts[1] << 8 | parts[2];
}

std::wstring sql_row_format_option(const std::wstring& table_engine, std::uint32_t server_version) {
    if (tk_wstring::compare_nocase(table_engine, L"InnoDB") != 0)
        return {};
    if (server_version != 0 && server_version < sql_ver_dynamic_rows)
        return {};
    return L" ROW_FORMAT=DYNAMIC";
}

bool sql_is_system_database(std::wstring_view name) {
    for (const wchar_t* system : {L"mysql", L"information_schema", L"performance_schema", L"sys"}) {
        if (tk_wstring::compare_nocase(name, system) == 0)
            return true;
    }
    return false;
}

bool sql_is_connection_lost(unsigned error_number) noexcept {
    constexpr unsigned er_net_packet_too_large = 1153;
    constexpr unsigned cr_server_gone = 2006;
    constexpr unsigned cr_server_lost = 2013;
    constexpr unsigned cr_server_lost_extended = 2055;
    return error_number == cr_server_gone || error_number == cr_server_lost ||
           error_number == cr_server_lost_extended || error_number == er_net_packet_too_large;
}

sql_refusal_reach sql_refusal_reach_of(unsigned error_number) noexcept {
    switch (error_number) {
        case 1290:  // ER_OPTION_PREVENTS_STATEMENT: --read-only
        case 1792:  // ER_CANT_EXECUTE_IN_READ_ONLY_TRANSACTION
        case 1836:  // ER_READ_ONLY_MODE
        case 1021:  // ER_DISK_FULL
            return sql_refusal_reach::server;
        case 1598:  // ER_BINLOG_LOGGING_IMPOSSIBLE
        case 1661:  // ER_BINLOG_ROW_ENGINE_AND_STMT_ENGINE ...
        case 1662:
        case 1663:
        case 1664:
        case 1665:  // ER_BINLOG_STMT_MODE_AND_ROW_ENGINE
        case 1666:
        case 1667:  // ... ER_BINLOG_MULTIPLE_ENGINES_AND_SELF_LOGGING_ENGINE
        case 1036:  // ER_OPEN_AS_READONLY
        case 1874:  // ER_INNODB_READ_ONLY
        case 1114:  // ER_RECORD_FILE_FULL
        case 1026:  // ER_ERROR_ON_WRITE
        case 1205:  // ER_LOCK_WAIT_TIMEOUT
        case 1213:  // ER_LOCK_DEADLOCK
        case 1044:  // ER_DBACCESS_DENIED_ERROR
        case 1142:  // ER_TABLEACCESS_DENIED_ERROR
        case 1143:  // ER_COLUMNACCESS_DENIED_ERROR
        case 1146:  // ER_NO_SUCH_TABLE
        // The statement was ended, not refused for a row: a KILL QUERY (a
        // stop), a statement time-out. Sent again row by row, its rows would
        // be written after the stop, or time out one by one.
        case 1317:  // ER_QUERY_INTERRUPTED
        case 1969:  // ER_STATEMENT_TIMEOUT (MariaDB)
        case 3024:  // ER_QUERY_TIMEOUT (MySQL)
            return sql_refusal_reach::table;
        default:
            return sql_refusal_reach::row;
    }
}

sql_exception::sql_exception(const char* message, unsigned error_number)
    : tk_exception(raw_tag{}, message && *message ? message : tk_msg_unknown_exception,
                   0x400000u | (error_number & 0xFFFFu),
                   sql_is_connection_lost(error_number) ? tk_level_stop : tk_level_continue) {
    tk_logger::write(tk_log_entry, "sql_exception::sql_exception( msg=%s)", message_);
    tk_logger::write(tk_log_entry, "Got MySQL error code=%d", code_);
}

sql_exception::sql_exception(std::string message, std::uint32_t code, int level)
    : tk_exception(raw_tag{}, std::move(message), code, level) {
    tk_logger::write(tk_log_entry, "sql_exception::sql_exception( msg=%s)", message_);
}

sql_exception::sql_exception()
    : sql_exception(sql_engine::instance().get_last_error().c_str(),
                    sql_engine::instance().get_last_errno()) {}

sql_exception::sql_exception(MYSQL* connection)
    : sql_exception(mysql_error(connection), mysql_errno(connection)) {}

sql_login_exception::sql_login_exception(const std::string& message, unsigned error_number)
    : sql_exception(message.c_str(), error_number) {
    // Nothing was connected that could be lost: the caller reports the
    // refusal as any other.
    level_ = tk_level_continue;
}

sql_auth_not_supported_exception::sql_auth_not_supported_exception()
    : tk_exception(
          "The program does not support authentication protocol requested by server. See "
          "'Troubleshooting' article of the product documentation.",
          tk_level_stop) {}

sql_engine::sql_engine() {
    initialize();
}

sql_engine::~sql_engine() {
    if (connected) {
        try {
            execute("SET FOREIGN_KEY_CHECKS = 1");
        } catch (const tk_exception& e) {
            tk_logger::write(tk_log_entry, "Cannot turn ON foreign key check: %s", e.message());
        }
    }
    disconnect();
}

void sql_engine::initialize() {
    tk_logger::write(tk_log_detail, "sql_engine::initialize");
    disconnect();
    mysql.reset(mysql_init(nullptr));
    if (!mysql)
        throw tk_exception("Cannot prepare the MySQL client connection (out of memory)",
                           tk_level_stop);
    tk_logger::write(tk_log_detail, "sql_engine::initialize - 1");
    mysql_options(mysql.get(), MYSQL_READ_DEFAULT_GROUP, "QM MySQL Lib");
    tk_logger::write(tk_log_detail, "sql_engine::initialize - 2");
    unsigned int timeout = 10;
    mysql_options(mysql.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    // The handshake already agrees on utf8mb4, before SET NAMES confirms it.
    mysql_options(mysql.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    prefer_tls(mysql.get());
    tk_logger::write(tk_log_detail, "sql_engine::initialize - END");
}

void sql_engine::disconnect() noexcept {
    settle();
    {
        std::lock_guard lock(killer_mutex_);
        thread_id_ = 0;
        killer_.reset();
        has_killer_ = false;
    }
    {
        // A give-up from another thread never reaches a socket number the
        // system may hand out again once the connection is closed.
        std::lock_guard hold(flight_mutex_);
        socket_ = -1;
        busy_ = false;
        in_flight_.clear();
    }
    mysql.reset();
    connected = 0;
    shortened_ = false;
}

int sql_engine::open(MYSQL* connection, const std::string& host, const std::string& user,
                     const std::string& password, int port, unsigned long flags) {
    // Blocking calls still work on the connection once it is made.
    mysql_options(connection, MYSQL_OPT_NONBLOCK, nullptr);
    struct connecting {
        sql_engine& engine;
        explicit connecting(sql_engine& e) : engine(e) {
            engine.connect_stopped_ = false;
            engine.connecting_ = true;
        }
        ~connecting() { engine.connecting_ = false; }
    } const mark(*this);
    MYSQL* made = nullptr;
    int status =
        mysql_real_connect_start(&made, connection, given(host), given(user), given(password),
                                 nullptr, static_cast<unsigned>(port), nullptr, flags);
    using clock = std::chrono::steady_clock;
    std::optional<clock::time_point> deadline;
    while (status != 0) {
        if (connect_stopped_) {
            // What the library waits for is given up: its socket is shut, so
            // closing the connection sends nothing that could wait.
            const int socket = static_cast<int>(mysql_get_socket(connection));
            if (socket >= 0)
                ::shutdown(socket, SHUT_RDWR);
            return 1;
        }
        if ((status & MYSQL_WAIT_TIMEOUT) != 0 && !deadline)
            deadline =
                clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(connection));
        // A stop is looked for every 50 ms.
        auto slice = std::chrono::milliseconds(50);
        if (deadline)
            slice = std::clamp(
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock::now()),
                std::chrono::milliseconds(0), slice);
        pollfd wait{static_cast<int>(mysql_get_socket(connection)), 0, 0};
        if ((status & MYSQL_WAIT_READ) != 0)
            wait.events |= POLLIN;
        if ((status & MYSQL_WAIT_WRITE) != 0)
            wait.events |= POLLOUT;
        if ((status & MYSQL_WAIT_EXCEPT) != 0)
            wait.events |= POLLPRI;
        const int got = wait.fd >= 0 && wait.events != 0
                            ? ::poll(&wait, 1, static_cast<int>(slice.count()))
                            : ::poll(nullptr, 0, static_cast<int>(slice.count()));
        int ready = 0;
        if (got > 0) {
            if ((wait.revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                ready |= MYSQL_WAIT_READ;
            if ((wait.revents & (POLLOUT | POLLHUP | POLLERR)) != 0)
                ready |= MYSQL_WAIT_WRITE;
            if ((wait.revents & POLLPRI) != 0)
                ready |= MYSQL_WAIT_EXCEPT;
            ready &= status;
        } else if (got < 0 && errno != EINTR) {
            ready = status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
        }
        if (ready == 0 && deadline && clock::now() >= *deadline)
            ready = MYSQL_WAIT_TIMEOUT;
        if (ready == 0)
            continue;
        deadline.reset();
        status = mysql_real_connect_cont(&made, connection, ready);
    }
    return made ? 0 : -1;
}

bool sql_engine::open_killer(int timeout_s) {
    std::string host, user, password;
    int port = 0;
    {
        std::lock_guard lock(killer_mutex_);
        host = host_;
        user = user_;
        password = password_;
        port = port_;
    }
    sql_connection_ptr killer(mysql_init(nullptr));
    if (!killer)
        throw tk_exception("Cannot prepare the MySQL client connection (out of memory)",
                           tk_level_stop);
    mysql_options(killer.get(), MYSQL_READ_DEFAULT_GROUP, "QM MySQL Lib");
    const unsigned int timeout = static_cast<unsigned>(timeout_s), answer = 2;
    mysql_options(killer.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    // A KILL QUERY is answered at once: a server that does not answer it
    // within seconds never holds the stop longer.
    mysql_options(killer.get(), MYSQL_OPT_READ_TIMEOUT, &answer);
    mysql_options(killer.get(), MYSQL_OPT_WRITE_TIMEOUT, &answer);
    prefer_tls(killer.get());
    const int opened = open(killer.get(), host, user, password, port, 0);
    if (opened == 1)
        throw tk_exception("The connection to the MySQL server was interrupted by the stop",
                           tk_level_continue);
    if (opened != 0) {
        tk_logger::write(tk_log_entry,
                         "The MySQL server refused a second connection of the login (%d): %s",
                         mysql_errno(killer.get()), mysql_error(killer.get()));
        return false;
    }
    std::lock_guard lock(killer_mutex_);
    keep_alive(killer.get());
    // Idle for as long as the run's own session may be.
    if (mysql_query(killer.get(),
                    "set session wait_timeout=cast(if(@@session.wait_timeout < "
                    "28800,28800,@@session.wait_timeout) as unsigned);") == 0)
        sql_result_ptr rest(mysql_use_result(killer.get()));
    killer_ = std::move(killer);
    has_killer_ = true;
    return true;
}

bool sql_engine::is_alive() noexcept {
    if (!connected || !mysql || given_up_)
        return false;
    settle();
    // The client library does not reconnect by itself here (no
    // MYSQL_OPT_RECONNECT): a closed session answers with an error.
    in_flight({});
    const bool alive = mysql_ping(mysql.get()) == 0;
    answered();
    return alive && !given_up_;
}

void sql_engine::session_statement(const char* statement) {
    settle();
    if (mysql_query(mysql.get(), statement) != 0) {
        sql_exception error;
        tk_logger::write(tk_log_milestone, "Failed");
        tk_logger::write(tk_log_entry, "Session statement failed: %s: %s", statement,
                         error.message());
        throw error;
    }
    sql_result_ptr rest(mysql_use_result(mysql.get()));
}

void sql_engine::choose_charset(std::string_view version_text) {
    // utf8mb4 arrived in 5.5.3; before it "utf8" is the best there is.
    if (server_version < 0x050503) {
        charset = L"utf8";
        collation = L"utf8_bin";
        return;
    }
    charset = L"utf8mb4";
    // utf8mb4_bin pads with blanks: 'x' and 'x ' would be one key. MariaDB
    // 10.2.2 and MySQL 8.0.17 have binary collations without padding.
    const bool mariadb = is_mariadb(version_text);
    if (mariadb && server_version >= 0x0A0202)
        collation = L"utf8mb4_nopad_bin";
    else if (!mariadb && server_version >= 0x080011)
        collation = L"utf8mb4_0900_bin";
    else
        collation = L"utf8mb4_bin";
}

void sql_engine::connect(const std::string& host, const std::string& user,
                         const std::string& password, int port) {
    tk_logger::write(tk_log_entry, "sql_engine::connect(%s,%s,%s,%d)", host, user, masked(password),
                     port);
    if (connected) {
        tk_logger::write(tk_log_entry, "Connection was established already - disconnecting...");
        disconnect();
    }
    if (!mysql)
        initialize();
    tk_logger::write(tk_log_milestone, "Connecting to MySQL server...");
    const auto started = std::chrono::steady_clock::now();
    const int opened = open(mysql.get(), host, user, password, port, connect_flags);
    if (opened == 1) {
        tk_logger::write(tk_log_milestone, "The connect was ended by a stop");
        initialize();
        throw tk_exception("The connection to the MySQL server was interrupted by the stop",
                           tk_level_continue);
    }
    if (opened != 0) {
        // No session was made: whatever the library calls it, a connection
        // that timed out or met another service is a server not reached,
        // never a lost session.
        unsigned error_number = mysql_errno(mysql.get());
        const std::string text =
            error_number == 1045
                ? refusal_message(mysql.get())
                : sql_connect_failure_text(mysql.get(), host, port,
                                           std::chrono::steady_clock::now() - started);
        if (no_mysql_answer(error_number))
            error_number = sql_cr_conn_host_error;
        tk_logger::write(tk_log_entry, "mysql_real_connect failed (%d): %s",
                         mysql_errno(mysql.get()), mysql_error(mysql.get()));
        sql_login_exception error(text, error_number);
        initialize();
        throw error;
    }
    connected = 1;
    {
        std::lock_guard hold(flight_mutex_);
        socket_ = static_cast<int>(mysql_get_socket(mysql.get()));
        given_up_statement_.clear();
        given_up_reason_.clear();
        given_up_ = false;
    }
    keep_alive(mysql.get());
    if (const char* cipher = mysql_get_ssl_cipher(mysql.get()))
        tk_logger::write(tk_log_entry, "Connected with TLS (%s)", cipher);
    text_defaults = sql_text_defaults::left_out;
    long_unique = sql_long_unique::none;
    try {
        const char* info = mysql_get_server_info(mysql.get());
        if (info && *info) {
            tk_logger::write(tk_log_entry, "Got MySQL server version: %s", info);
            auto version = sql_parse_version(info);
            if (!version) {
                tk_logger::write(tk_log_milestone, "Invalid MySQL version: %s", info);
                throw tk_mail_assertion("sql_engi", 288);
            }
            server_version = *version;
            tk_logger::write(tk_log_detail, "Hex version: %08X", server_version);
            if (server_version == sql_ver_new_rules && !password.empty())
                throw sql_auth_not_supported_exception();
            choose_charset(info);
            if (is_mariadb(info) && server_version >= sql_ver_mariadb_text_defaults)
                text_defaults = sql_text_defaults::plain;
            if (is_mariadb(info) && server_version >= sql_ver_mariadb_long_unique)
                long_unique = sql_long_unique::plain;
        }
        // Servers before 4.1 know neither SET NAMES nor sql_mode.
        if (!is_old_version()) {
            tk_logger::write(tk_log_milestone, "Setting UTF-8 collation...");
            session_statement(("SET NAMES " + tk_unicode_to_utf8(charset)).c_str());
            tk_logger::write(tk_log_milestone, "Setting sql_mode...");
            session_statement(
                (std::string("SET SESSION sql_mode='") + sql_session_mode + "'").c_str());
        }
        // The reader hands over UTC wall times: a TIMESTAMP column keeps the
        // instant only when the session converts from UTC. An offset needs no
        // time-zone tables on the server.
        if (server_version == 0 || server_version >= sql_ver_session_time_zone) {
            tk_logger::write(tk_log_milestone, "Setting time_zone...");
            session_statement("SET time_zone = '+00:00'");
        }
        tk_logger::write(tk_log_milestone, "Setting wait_timeout...");
        if (mysql_query(mysql.get(),
                        "set session wait_timeout=cast(if(@@session.wait_timeout < "
                        "28800,28800,@@session.wait_timeout) as unsigned);") != 0) {
            tk_logger::write(tk_log_milestone, "Failed to set wait_timeout");
            tk_logger::write(tk_log_entry, "Cannot set wait_timeout: %s", get_last_error());
        } else {
            sql_result_ptr rest(mysql_use_result(mysql.get()));
        }
        // A statement's warnings name the rows whose values the server
        // changed; past max_error_count (64 by default) they would go
        // unnamed. The largest value every server takes.
        if (mysql_query(mysql.get(), "SET SESSION max_error_count = 65535") != 0)
            tk_logger::write(tk_log_entry, "Cannot set max_error_count: %s", get_last_error());
        {
            std::lock_guard lock(killer_mutex_);
            host_ = host;
            user_ = user;
            password_ = password;
            port_ = port;
        }
        read_lock_waits();
        if (info && *info)
            session_statement("SET FOREIGN_KEY_CHECKS = 0");
        // After init_connect, which may have turned it off: a server started
        // with autocommit=0 would otherwise roll back the rows of every
        // statement not yet committed when the run disconnects.
        tk_logger::write(tk_log_milestone, "Setting autocommit...");
        session_statement("SET autocommit=1");
        max_packet = 0;
        if (!is_old_version()) {
            // A statement longer than this makes the server drop the
            // connection, so the table writer never sends one.
            try {
                if (auto packet = query_value("SELECT @@max_allowed_packet"))
                    max_packet = std::strtoull(packet->c_str(), nullptr, 10);
            } catch (const sql_exception& e) {
                tk_logger::write(tk_log_entry, "Cannot read max_allowed_packet: %s", e.message());
            }
            tk_logger::write(tk_log_entry, "max_allowed_packet=%d", max_packet);
        }
    } catch (...) {
        disconnect();
        initialize();
        throw;
    }
    thread_id_ = mysql_thread_id(mysql.get());
}

// create_db and open_db are defined with the database (sql_db.cpp).

void sql_engine::db_delete(const std::wstring& name) {
    tk_logger::write(tk_log_entry, "sql_engine::db_delete(%s)", name);
    tk_logger::write(tk_log_milestone, "Deleting MySQL database '%s'", name);
    if (sql_is_system_database(name))
        throw tk_exception(L"The system database '" + name + L"' is never dropped", tk_level_stop);
    try {
        execute("SET FOREIGN_KEY_CHECKS = 0");
    } catch (const tk_exception& e) {
        tk_logger::write(tk_log_entry, "Cannot turn off foreign key check: %s", e.message());
    }
    tk_logger::write(tk_log_detail, "is_old_version(%08X)", server_version);
    execute(tk_unicode_to_utf8(L"DROP DATABASE " + mysql_quote_by_version(name)));
    try {
        execute("SET FOREIGN_KEY_CHECKS = 1");
    } catch (const tk_exception& e) {
        tk_logger::write(tk_log_entry, "Cannot turn on foreign key check: %s", e.message());
    }
}

bool sql_engine::is_db_exist(const std::wstring& name) {
    tk_logger::write(tk_log_detail, "sql_engine::is_db_exist(%s)", name);
    if (!mysql)
        return false;
    settle();
    in_flight({});
    const bool selected = mysql_select_db(mysql.get(), tk_unicode_to_utf8(name).c_str()) == 0;
    answered();
    return selected;
}

std::vector<std::string> sql_engine::missing_privileges(const std::wstring& name,
                                                        const std::vector<std::string>& wanted,
                                                        std::string& login) {
    tk_logger::write(tk_log_entry, "sql_engine::missing_privileges(%s)", name);
    login.clear();
    if (!mysql || is_old_version())
        return {};
    try {
        login = query_value("SELECT CURRENT_USER()").value_or(std::string());
        // MySQL lists a role's grants only when the role is named (SHOW
        // GRANTS ... USING): with one enabled nothing can be told.
        const bool mariadb = server_version >= 0x0A0000;
        if (!mariadb && server_version >= 0x080000 &&
            query_value("SELECT CURRENT_ROLE()").value_or("NONE") != "NONE")
            return {};
        const bool fold_case =
            query_value("SELECT @@lower_case_table_names").value_or("0") != "0";
        // SHOW GRANTS lists what the session holds: the login's grants,
        // and on MariaDB those of its enabled roles and of PUBLIC, which
        // information_schema's privilege tables leave out.
        std::vector<sql_grant> grants;
        for (const std::string& line : query_column("SHOW GRANTS")) {
            auto grant = sql_parse_grant(line);
            if (!grant) {
                tk_logger::write(tk_log_entry, "Cannot read the grant '%s'", line);
                return {};
            }
            grants.push_back(std::move(*grant));
        }
        const std::string database = tk_unicode_to_utf8(name);
        auto holds = [&](const sql_grant& grant, const std::string& privilege) {
            if (!grant.grants(privilege))
                return false;
            switch (grant.level) {
                case sql_grant::level_kind::global:
                    return true;
                case sql_grant::level_kind::database:
                    return !database.empty() &&
                           sql_grant_pattern_matches(grant.database, database, fold_case);
                case sql_grant::level_kind::table:
                    // A right on some tables of the database may be all the
                    // run needs of it.
                    return !database.empty() &&
                           (grant.database == database ||
                            sql_grant_pattern_matches(grant.database, database, fold_case));
                case sql_grant::level_kind::other:
                    break;
            }
            return false;
        };
        std::vector<std::string> missing;
        for (const auto& privilege : wanted)
            if (std::none_of(grants.begin(), grants.end(),
                             [&](const sql_grant& grant) { return holds(grant, privilege); }))
                missing.push_back(privilege);
        return missing;
    } catch (const tk_exception& e) {
        tk_logger::write(tk_log_entry, "Cannot read the login's privileges: %s", e.message());
        return {};
    }
}

bool sql_engine::read_only_refuses(std::string& privilege, std::string& login) {
    tk_logger::write(tk_log_entry, "sql_engine::read_only_refuses");
    privilege.clear();
    login.clear();
    if (!mysql || is_old_version())
        return false;
    auto on = [](const std::optional<std::string>& value) {
        return value && *value != "0" && *value != "OFF";
    };
    try {
        if (!on(query_value("SELECT @@GLOBAL.read_only")))
            return false;
        login = query_value("SELECT CURRENT_USER()").value_or(std::string());
        // MySQL's super_read_only (MariaDB has no such variable).
        const bool mariadb = server_version >= 0x0A0000;
        if (!mariadb && server_version >= 0x050708 &&
            on(query_value("SELECT @@GLOBAL.super_read_only")))
            return true;
        std::vector<std::string> passes;
        if (!mariadb || server_version < 0x0A0B00)
            passes.emplace_back("SUPER");
        if (mariadb && server_version >= 0x0A0502)
            passes.emplace_back("READ_ONLY ADMIN");
        if (!mariadb && server_version >= 0x080000)
            passes.emplace_back("CONNECTION_ADMIN");
        std::string other;
        const auto lacked = missing_privileges(L"", passes, other);
        if (lacked.size() < passes.size())
            return false;
        privilege = passes.back();
        return true;
    } catch (const tk_exception& e) {
        tk_logger::write(tk_log_entry, "Cannot read the server's read_only mode: %s", e.message());
        login.clear();
        return false;
    }
}

void sql_engine::set_properties(const udb_properties* properties) {
    udb_engine::set_properties(properties);
    if (!properties)
        return;
    const auto& map = properties->get_map();
    if (auto it = map.find(L"engine"); it != map.end()) {
        table_engine = it->second;
        tk_logger::write(tk_log_detail, "Set tab.type='%s'", table_engine);
    } else {
        table_engine = L"InnoDB";
        tk_logger::write(tk_log_detail, "Set InnoDB as default");
    }
    if (auto it = map.find(L"character set"); it != map.end())
        charset = it->second;
}

std::string sql_engine::get_last_error() const {
    return mysql ? mysql_error(mysql.get()) : std::string();
}

unsigned sql_engine::get_last_errno() const {
    return mysql ? mysql_errno(mysql.get()) : 0;
}

bool sql_engine::is_old_version() const noexcept {
    return server_version != 0 && server_version < sql_ver_new_rules;
}

void sql_engine::execute(const std::string& statement) {
    tk_logger::write(tk_log_detail, "sql_engine::execute(%s)", statement);
    settle();
    if (!mysql || real_query(mysql.get(), statement) != 0)
        throw sql_exception();
    sql_result_ptr rest(mysql_use_result(mysql.get()));
    if (!rest && mysql_errno(mysql.get()) != 0)
        throw sql_exception();
}

std::optional<std::string> sql_engine::query_value(const std::string& statement) {
    tk_logger::write(tk_log_detail, "sql_engine::query_value(%s)", statement);
    std::optional<std::string> value;
    bool first = true;
    read_first_column(statement, [&](const char* cell, unsigned long length) {
        if (first && cell)
            value = std::string(cell, length);
        first = false;
    });
    return value;
}

std::vector<std::string> sql_engine::query_column(const std::string& statement) {
    tk_logger::write(tk_log_detail, "sql_engine::query_column(%s)", statement);
    std::vector<std::string> values;
    read_first_column(statement, [&](const char* cell, unsigned long length) {
        if (cell)
            values.emplace_back(cell, length);
    });
    return values;
}

void sql_engine::read_first_column(const std::string& statement,
                                   const std::function<void(const char*, unsigned long)>& take) {
    settle();
    if (!mysql || real_query(mysql.get(), statement) != 0)
        throw sql_exception();
    sql_result_ptr result(mysql_use_result(mysql.get()));
    if (!result) {
        if (mysql_errno(mysql.get()) != 0)
            throw sql_exception();
        return;
    }
    const bool any = mysql_num_fields(result.get()) > 0;
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        if (any)
            take(row[0], mysql_fetch_lengths(result.get())[0]);
    }
    if (mysql_errno(mysql.get()) != 0)
        throw sql_exception();
}

void sql_engine::read_lock_waits() {
    lock_wait_s_ = 0;
    row_lock_wait_s_ = 0;
    short_lock_wait_s_ = 0;
    short_row_lock_wait_s_ = 0;
    shortened_ = false;
    has_lock_waits_ = false;
    has_row_locks_ = false;
    if (is_old_version())
        return;
    const auto seconds = [](const std::optional<std::string>& value) {
        return value ? static_cast<unsigned long>(std::ceil(std::strtod(value->c_str(), nullptr)))
                     : 0UL;
    };
    try {
        lock_wait_s_ = seconds(query_value("SELECT @@SESSION.lock_wait_timeout"));
    } catch (const sql_exception& e) {
        tk_logger::write(tk_log_entry, "Cannot read lock_wait_timeout: %s", e.message());
        return;
    }
    has_lock_waits_ = true;
    try {
        row_lock_wait_s_ = seconds(query_value("SELECT @@SESSION.innodb_lock_wait_timeout"));
        has_row_locks_ = true;
    } catch (const sql_exception& e) {
        // A server without InnoDB has no such variable.
        tk_logger::write(tk_log_entry, "Cannot read innodb_lock_wait_timeout: %s", e.message());
    }
    tk_logger::write(tk_log_entry, "lock_wait_timeout=%d innodb_lock_wait_timeout=%d", lock_wait_s_,
                     row_lock_wait_s_);
}

void sql_engine::shorten_lock_waits() {
    if (shortened_ || !has_lock_waits_)
        return;
    // No KILL QUERY may come (a stop opens the connection it needs, which
    // the server may refuse): the waits are shortened so that a stop is
    // seen, where the session's statement profile tells a metadata lock's
    // time-out from a row lock's (both are 1205).
    try {
        execute("SET SESSION profiling = 1");
        if (query_value("SELECT @@SESSION.profiling_history_size").value_or("0") == "0") {
            execute("SET SESSION profiling = 0");
            tk_logger::write(tk_log_milestone,
                             "Lock waits kept as the login's, which a stop ends only where the "
                             "server gives it a second connection: the server keeps no "
                             "statement profile");
            return;
        }
    } catch (const sql_exception& e) {
        tk_logger::write(tk_log_milestone,
                         "Lock waits kept as the login's, which a stop ends only where the "
                         "server gives it a second connection: the server keeps no statement "
                         "profile (%s)",
                         e.message());
        return;
    }
    try {
        constexpr unsigned long metadata_short = 1, row_short = 2;
        if (lock_wait_s_ > metadata_short) {
            execute("SET SESSION lock_wait_timeout = " + std::to_string(metadata_short));
            short_lock_wait_s_ = metadata_short;
        }
        if (has_row_locks_ && row_lock_wait_s_ > row_short) {
            execute("SET SESSION innodb_lock_wait_timeout = " + std::to_string(row_short));
            short_row_lock_wait_s_ = row_short;
        }
    } catch (const sql_exception& e) {
        tk_logger::write(tk_log_entry, "Cannot shorten the lock waits: %s", e.message());
    }
    shortened_ = true;
    tk_logger::write(tk_log_entry, "Lock waits shortened to %d s (metadata) and %d s (row)",
                     short_lock_wait_s_, short_row_lock_wait_s_);
}

void sql_engine::restore_lock_waits() {
    if (!shortened_)
        return;
    // One by one, so that a wait not put back stays known as shortened.
    try {
        if (short_lock_wait_s_ != 0) {
            execute("SET SESSION lock_wait_timeout = " + std::to_string(lock_wait_s_));
            short_lock_wait_s_ = 0;
        }
        if (short_row_lock_wait_s_ != 0) {
            execute("SET SESSION innodb_lock_wait_timeout = " + std::to_string(row_lock_wait_s_));
            short_row_lock_wait_s_ = 0;
        }
        execute("SET SESSION profiling = 0");
        shortened_ = false;
    } catch (const sql_exception& e) {
        tk_logger::write(tk_log_entry, "Cannot put the lock waits back: %s", e.message());
        return;
    }
    tk_logger::write(tk_log_entry,
                     "Lock waits kept as the login's: a stop ends them by KILL QUERY");
}

namespace {

// The number after the last `clause` of an account's text ("... WITH
// MAX_USER_CONNECTIONS 2"), 0 where it has none. The last: the clauses
// follow the account's name, which may hold any text.
long account_limit(const std::string& account, const std::string& clause) {
    const std::size_t at = account.rfind(clause + " ");
    if (at == std::string::npos)
        return 0;
    return std::strtol(account.c_str() + at + clause.size() + 1, nullptr, 10);
}

}  // namespace

bool sql_engine::spares_connection(std::string& why_not) {
    why_not.clear();
    settle();
    MYSQL* connection = mysql.get();
    const auto number = [](const std::optional<std::string>& value) {
        return value ? std::strtol(value->c_str(), nullptr, 10) : 0L;
    };
    try {
        // The session's value is the login's own MAX_USER_CONNECTIONS where
        // it has one, else the server's for every login.
        const std::optional<std::string> at_once =
            query_value("SELECT @@SESSION.max_user_connections");
        if (number(at_once) != 0) {
            why_not = "the login's connections are limited (max_user_connections " +
                      at_once.value_or("") + ")";
            return false;
        }
        // The account's resource limits; SHOW GRANTS before servers had
        // SHOW CREATE USER. Neither text is logged: it holds the password's
        // hash.
        std::vector<std::string> account;
        try {
            account = query_column("SHOW CREATE USER CURRENT_USER()");
        } catch (const sql_exception&) {
            account = query_column("SHOW GRANTS FOR CURRENT_USER()");
        }
        for (const std::string& text : account)
            for (const char* clause : {"MAX_USER_CONNECTIONS", "MAX_CONNECTIONS_PER_HOUR"})
                if (const long limit = account_limit(text, clause); limit != 0) {
                    why_not = "the login's connections are limited (" + std::string(clause) + " " +
                              std::to_string(limit) + ")";
                    return false;
                }
        const long most = number(query_value("SELECT @@GLOBAL.max_connections"));
        long open_now = -1;
        if (mysql_query(connection, "SHOW GLOBAL STATUS LIKE 'Threads_connected'") == 0) {
            sql_result_ptr result(mysql_store_result(connection));
            if (MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr;
                row && mysql_num_fields(result.get()) > 1 && row[1])
                open_now = std::strtol(row[1], nullptr, 10);
        }
        if (most <= 0 || open_now < 0) {
            why_not = "the server's free connections cannot be read";
            return false;
        }
        // This session is among those open.
        const long free = most - open_now;
        if (free - 1 < min_free_connections(most)) {
            why_not = "the server has " + std::to_string(free) + " of its " + std::to_string(most) +
                      " connections free (max_connections)";
            return false;
        }
        return true;
    } catch (const sql_exception& e) {
        why_not = std::string("the login's connection limits cannot be read: ") + e.message();
        return false;
    }
}

void sql_engine::hold_killer() noexcept {
    if (!connected || !mysql)
        return;
    tk_logger::write(tk_log_entry, "sql_engine::hold_killer");
    try {
        std::string why_not;
        bool held = has_killer_;
        if (!held && spares_connection(why_not)) {
            held = open_killer(10);
            if (!held)
                why_not = "the server refused it";
        }
        if (held) {
            tk_logger::write(tk_log_milestone,
                             "A second connection of the login is held for a stop's KILL QUERY");
            restore_lock_waits();
            return;
        }
        tk_logger::write(tk_log_milestone,
                         "No second connection of the login is held (%s): a stop opens the one "
                         "its KILL QUERY needs",
                         why_not);
        shorten_lock_waits();
    } catch (const std::exception& e) {
        // A stop that ended the connect, or no memory: the run sees the
        // stop, or meets the failure, at its first statement.
        tk_logger::write(tk_log_milestone, "No second connection of the login is held: %s",
                         e.what());
        try {
            shorten_lock_waits();
        } catch (const std::exception& again) {
            tk_logger::write(tk_log_entry, "Cannot shorten the lock waits: %s", again.what());
        }
    }
}

void sql_engine::release_killer() noexcept {
    std::lock_guard lock(killer_mutex_);
    if (killer_)
        tk_logger::write(tk_log_entry, "The second connection of the login is closed");
    killer_.reset();
    has_killer_ = false;
}

std::optional<bool> sql_engine::waited_for_metadata() {
    if (mysql_query(mysql.get(), "SHOW PROFILE") != 0)
        return std::nullopt;
    sql_result_ptr stages(mysql_store_result(mysql.get()));
    if (!stages)
        return std::nullopt;
    // InnoDB takes back a statement whose row lock wait timed out: its
    // profile holds a Rollback stage. One whose wait for a metadata or table
    // lock timed out never opened a table, and has none.
    bool rolled_back = false;
    while (MYSQL_ROW stage = mysql_fetch_row(stages.get()))
        if (stage[0] && ::strcasecmp(stage[0], "Rollback") == 0)
            rolled_back = true;
    return !rolled_back;
}

int sql_engine::real_query(MYSQL* connection, std::string_view statement) {
    in_flight(statement);
    struct done {
        sql_engine& engine;
        ~done() { engine.answered(); }
    } const end{*this};
    lock_waits waited;
    for (;;) {
        const auto tried = std::chrono::steady_clock::now();
        if (mysql_real_query(connection, statement.data(), statement.size()) == 0)
            return 0;
        if (!wait_again(mysql_errno(connection), tried, waited))
            return 1;
    }
}

bool sql_engine::wait_again(unsigned error_number, std::chrono::steady_clock::time_point tried,
                            lock_waits& waited) {
    constexpr unsigned er_lock_wait_timeout = 1205;
    if (error_number != er_lock_wait_timeout || !shortened_ || stop_asked())
        return false;
    const auto now = std::chrono::steady_clock::now();
    // The statement's error is put back after the profile is read: the
    // caller reports the time-out.
    MYSQL* connection = mysql.get();
    const NET saved = connection->net;
    const std::optional<bool> metadata = waited_for_metadata();
    const auto put_back = [&] {
        connection->net.last_errno = saved.last_errno;
        std::memcpy(connection->net.last_error, saved.last_error, sizeof saved.last_error);
        std::memcpy(connection->net.sqlstate, saved.sqlstate, sizeof saved.sqlstate);
    };
    if (!metadata) {
        tk_logger::write(tk_log_entry, "Cannot read the statement profile: %s", get_last_error());
        put_back();
        return false;
    }
    auto& spent = *metadata ? waited.metadata : waited.row;
    spent += now - tried;
    const unsigned long shortened = *metadata ? short_lock_wait_s_ : short_row_lock_wait_s_;
    const unsigned long bound = *metadata ? lock_wait_s_ : row_lock_wait_s_;
    // A wait kept as the login's ended at the login's own bound.
    if (shortened == 0 || spent >= std::chrono::seconds(bound)) {
        put_back();
        return false;
    }
    tk_logger::write(tk_log_detail,
                     "Another session holds a %s lock the statement waits for: sent again",
                     *metadata ? "metadata" : "row");
    return true;
}

std::string sql_run_lock_name(const std::wstring& database) {
    std::wstring folded = database;
    tk_wstring::to_lower(folded);
    return tk_unicode_to_utf8(L"tarnwell_replace_" + udb_name_hash(folded));
}

bool sql_engine::take_run_lock(const std::wstring& name, unsigned long& holder) {
    const std::string lock = sql_quote_text(sql_run_lock_name(name));
    holder = 0;
    try {
        if (query_value("SELECT GET_LOCK(" + lock + ", 0)").value_or("0") == "1")
            return true;
    } catch (const sql_exception& e) {
        // A server without named locks (a Galera cluster node refuses
        // GET_LOCK, error 1235): the run goes on as before they were used.
        if ((e.code() & 0xFFFFu) != 1235)
            throw;
        tk_logger::write(tk_log_milestone,
                         "The server gives no named lock (%s): the run goes on "
                         "without one",
                         e.message());
        return true;
    }
    tk_logger::write(tk_log_milestone,
                     L"Another run replaces tables of the MySQL database '%s': waiting up to %d "
                     L"seconds for it to end",
                     name, run_lock_wait_s);
    // A second at a time, so that a stop ends the wait without a KILL
    // QUERY, which a login limited to one connection cannot send.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(run_lock_wait_s);
    do {
        const auto got =
            stop_asked() ? std::nullopt : query_value("SELECT GET_LOCK(" + lock + ", 1)");
        // NULL: the wait was ended (a KILL QUERY that did not fail the
        // statement).
        if (!got)
            throw tk_exception("The wait for the lock of the database was interrupted",
                               tk_level_continue);
        if (*got == "1")
            return true;
    } while (std::chrono::steady_clock::now() < bound);
    if (auto id = query_value("SELECT IS_USED_LOCK(" + lock + ")"))
        holder = std::stoul(*id);
    return false;
}

void sql_engine::release_run_lock(const std::wstring& name) noexcept {
    try {
        query_value("SELECT RELEASE_LOCK(" + sql_quote_text(sql_run_lock_name(name)) + ")");
    } catch (const std::exception& e) {
        tk_logger::write(tk_log_milestone, "Cannot release the lock of the run: %s", e.what());
    }
}

void sql_engine::cancel_statement() {
    std::lock_guard lock(killer_mutex_);
    const unsigned long id = thread_id_;
    if (id == 0)
        return;
    tk_logger::write(tk_log_entry, "sql_engine::cancel_statement(%d)", id);
    const std::string kill = "KILL QUERY " + std::to_string(id);
    for (int attempt = 0;; ++attempt) {
        if (!killer_) {
            // None is held (the run holds none, or it was lost: a server
            // restarted, its wait_timeout): opened now, within 2 s, and kept.
            sql_connection_ptr killer(mysql_init(nullptr));
            if (!killer)
                throw tk_exception("Cannot prepare the MySQL client connection (out of memory)",
                                   tk_level_stop);
            mysql_options(killer.get(), MYSQL_READ_DEFAULT_GROUP, "QM MySQL Lib");
            const unsigned int bound = 2;
            mysql_options(killer.get(), MYSQL_OPT_CONNECT_TIMEOUT, &bound);
            mysql_options(killer.get(), MYSQL_OPT_READ_TIMEOUT, &bound);
            mysql_options(killer.get(), MYSQL_OPT_WRITE_TIMEOUT, &bound);
            prefer_tls(killer.get());
            if (!mysql_real_connect(killer.get(), given(host_), given(user_), given(password_),
                                    nullptr, static_cast<unsigned>(port_), nullptr, 0)) {
                // The server's words for its refusal (the login's limit, a
                // full server), client errors (2000 on) as they are.
                const unsigned error_number = mysql_errno(killer.get());
                if (error_number != 0 && error_number < 2000)
                    throw sql_login_exception(
                        std::string("the server refused the login a second connection: ") +
                            mysql_error(killer.get()),
                        error_number);
                throw sql_exception(killer.get());
            }
            killer_ = std::move(killer);
            has_killer_ = true;
        }
        if (mysql_query(killer_.get(), kill.c_str()) == 0)
            return;
        if (attempt > 0 || !sql_is_connection_lost(mysql_errno(killer_.get())))
            throw sql_exception(killer_.get());
        killer_.reset();
    }
}

bool sql_engine::set_stoppable(bool on) {
    std::lock_guard hold(stoppable_mutex_);
    return std::exchange(stoppable_, on);
}

bool sql_engine::cancel_stoppable() {
    if (connecting_)
        connect_stopped_ = true;
    std::lock_guard hold(stoppable_mutex_);
    if (!stoppable_)
        return false;
    end_in_flight();
    return true;
}

void sql_engine::end_in_flight() {
    using clock = std::chrono::steady_clock;
    // Nothing can be in flight on a connection given up.
    if (given_up_)
        return;
    if (clock::now() - cancelled_last_ > std::chrono::seconds(1))
        cancelling_since_ = clock::now();
    // A KILL QUERY the server does not answer takes seconds: the next call
    // of the same stop comes that much later.
    struct stamp {
        sql_engine& engine;
        ~stamp() { engine.cancelled_last_ = clock::now(); }
    } const last{*this};
    try {
        cancel_statement();
    } catch (const std::exception& e) {
        // Where the session shortened its waits, a lock wait ends by itself
        // within a second or two of the stop: it is given that time.
        if (!shortened_ || clock::now() - cancelling_since_ >= give_up_after_short_wait)
            give_up(std::string("KILL QUERY cannot be sent (") + tk_without_full_stop(e.what()) +
                    ")");
        throw;
    }
    bool busy = false;
    {
        std::lock_guard hold(flight_mutex_);
        busy = busy_;
    }
    if (busy && clock::now() - cancelling_since_ >= give_up_after_kill)
        give_up(tk::format("the statement did not end within %d seconds of KILL QUERY",
                           static_cast<int>(give_up_after_kill.count())));
}

void sql_engine::end_stoppable(bool stopped) {
    if (stoppable_ && has_unanswered()) {
        if (stopped) {
            try {
                std::lock_guard hold(stoppable_mutex_);
                end_in_flight();
            } catch (const std::exception& e) {
                tk_logger::write(tk_log_milestone, "Cannot end the statement in flight: %s",
                                 e.what());
            }
        }
        settle();
    }
    set_stoppable(false);
}

namespace {

// Whether a statement may change what the server holds: anything but a
// read (SELECT, SHOW) or a session setting (SET, DO, USE).
bool may_change(std::string_view statement) {
    const auto start = statement.find_first_not_of(" \t\r\n(");
    if (start == std::string_view::npos)
        return false;
    statement.remove_prefix(start);
    for (const char* read : {"SELECT", "SHOW", "SET", "DO", "USE"}) {
        const std::size_t n = std::strlen(read);
        if (statement.size() >= n && ::strncasecmp(statement.data(), read, n) == 0 &&
            (statement.size() == n || !std::isalpha(static_cast<unsigned char>(statement[n]))))
            return false;
    }
    return true;
}

// The start of a statement up to its names: before its column list or its
// values (the first parenthesis or VALUES outside a quoted name), at most
// 200 bytes.
std::string statement_head(std::string_view statement) {
    constexpr std::size_t most = 200;
    std::size_t end = 0;
    bool quoted = false;
    for (; end < statement.size() && end < most; ++end) {
        const char c = statement[end];
        if (c == '`')
            quoted = !quoted;
        else if (!quoted && (c == '(' || (c == ' ' && statement.substr(end, 7) == " VALUES")))
            break;
    }
    std::string head(statement.substr(0, end));
    while (!head.empty() && head.back() == ' ')
        head.pop_back();
    if (end == most && end < statement.size())
        head += "...";
    return head;
}

}  // namespace

void sql_engine::in_flight(std::string_view statement) {
    std::lock_guard hold(flight_mutex_);
    if (!busy_)
        busy_since_ = std::chrono::steady_clock::now();
    busy_ = true;
    in_flight_ = may_change(statement) ? statement_head(statement) : std::string();
}

void sql_engine::answered() {
    std::lock_guard hold(flight_mutex_);
    busy_ = false;
    in_flight_.clear();
}

void sql_engine::give_up(const std::string& why) noexcept {
    std::lock_guard hold(flight_mutex_);
    if (socket_ < 0 || given_up_)
        return;
    // The socket stays open (the call in progress on the run's thread still
    // holds it) but carries nothing more: that call returns at once, as a
    // lost connection, and so does every later one.
    ::shutdown(socket_, SHUT_RDWR);
    given_up_ = true;
    given_up_reason_ = why;
    given_up_statement_ = busy_ ? in_flight_ : std::string();
    tk_logger::write(tk_log_milestone,
                     "The stop cannot end the MySQL statement in flight (%s): the connection to "
                     "the MySQL server is given up%s",
                     why,
                     given_up_statement_.empty()
                         ? std::string()
                         : "; the server may still carry out " + given_up_statement_);
}

void sql_engine::give_up_if_waiting(std::chrono::steady_clock::duration bound) noexcept {
    {
        std::lock_guard hold(flight_mutex_);
        if (!busy_ || std::chrono::steady_clock::now() - busy_since_ < bound)
            return;
    }
    give_up(tk::format(
        "the server did not answer within %d seconds",
        static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(bound).count())));
}

std::string sql_engine::given_up_reason() const {
    std::lock_guard hold(flight_mutex_);
    return given_up_reason_;
}

std::string sql_engine::given_up_statement() const {
    std::lock_guard hold(flight_mutex_);
    return given_up_statement_;
}
