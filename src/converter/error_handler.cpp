#include "converter/error_handler.hpp"

#include <algorithm>

#include "tk/tk_exception.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

constexpr const char* msg_access_write =
    "Access denied. Ask your system administrator to grant you\nthe necessary privileges to write "
    "into the database.";
constexpr const char* msg_access_login =
    "Access denied. Verify the user name and password are correct, and you have\nthe necessary "
    "privileges to connect "
    "to the target MySQL server.";
constexpr const char* msg_duplicate =
    "Duplicate field values being used for an unique index were found.\nSee 'Troubleshooting' "
    "article of the product "
    "documentation\nfor solution.";
constexpr const char* msg_key_too_long =
    "Primary key in the original database is too long.\nRestart the program with \"Skip converting "
    "indexes\"\ncheckbox selected in order to resolve the conflict.\n";
constexpr const char* msg_in_use =
    "Failed to overwrite MySQL database. It is being used by\nanother application. Specify a "
    "different destination "
    "name.";
constexpr const char* msg_not_allowed =
    "You are not allowed to connect to the destination MySQL server.\nAsk your system "
    "administrator to grant you "
    "necessary privileges\nto create new databases on target MySQL server.";
constexpr const char* msg_cannot_connect =
    "Can't connect to the MySQL server. Check to verify that MySQL server\nis launched and the "
    "correct host/port "
    "values were given.";
constexpr const char* msg_too_big =
    "Transferred value is too big. Increase MySQL max packet size and try\nagain. See "
    "'Troubleshooting' article of "
    "the product documentation.";
constexpr const char* msg_auth_protocol =
    "The program does not support authentication protocol requested by server.\nSee "
    "'Troubleshooting' article of "
    "the product documentation.";
constexpr const char* msg_connection_lost =
    "The connection to the MySQL server was lost: the server stopped or restarted, ended the\n"
    "session, or refused a statement longer than its max_allowed_packet. Check that the server\n"
    "is running and reachable, then run the conversion again. See 'Troubleshooting' article of\n"
    "the product documentation.";

}  // namespace

const tk_error_item error_items_mysql[] = {
    {mysql_error_code(1044), msg_access_write},
    {mysql_error_code(1045), msg_access_login},
    {mysql_error_code(1062), msg_duplicate},
    {mysql_error_code(1071), msg_key_too_long},
    {mysql_error_code(1011), msg_in_use},
    {mysql_error_code(1130), msg_not_allowed},
    {mysql_error_code(1051), msg_in_use},
    {mysql_error_code(2003), msg_cannot_connect},
    {mysql_error_code(2005), msg_cannot_connect},
    // The session is gone (2006 server gone away, 2013 and 2055 lost
    // during a statement); the server ends it this way after a statement
    // over max_allowed_packet too.
    {mysql_error_code(2006), msg_connection_lost},
    // A login refused for its authentication method: the server asks for a
    // protocol the client does not speak (1251), or for an old-format
    // password (1275, and 2049 on the client's side), or the client cannot
    // load (2059) or complete (2061, for example a method that needs TLS)
    // the server's authentication plugin. The connection page opens its
    // help topic for exactly these (mysql_auth_method_error).
    {mysql_error_code(1251), msg_auth_protocol},
    {mysql_error_code(1275), msg_auth_protocol},
    {mysql_error_code(2049), msg_auth_protocol},
    {mysql_error_code(2059), msg_auth_protocol},
    {mysql_error_code(2061), msg_auth_protocol},
    {mysql_error_code(2002), msg_cannot_connect},  // no server on the local socket
    {mysql_error_code(1153), msg_too_big},         // packet larger than max_allowed_packet
    {mysql_error_code(2013), msg_connection_lost},
    {mysql_error_code(2055), msg_connection_lost},
};
const std::size_t error_items_mysql_count = std::size(error_items_mysql);

bool mysql_auth_method_error(std::uint32_t code) {
    return std::any_of(std::begin(error_items_mysql), std::end(error_items_mysql),
                       [code](const tk_error_item& item) {
                           return item.code == code && item.text == msg_auth_protocol;
                       });
}

const tk_error_item error_items_pgs[] = {
    {static_cast<std::uint32_t>(-1032),
     "Cannot connect to pgs server. Check to verify that pgs server is launched and allows "
     "connection."},
    {static_cast<std::uint32_t>(-30082), "Incorrect username or password"},
};
const std::size_t error_items_pgs_count = std::size(error_items_pgs);

error_handler::error_handler(std::size_t count, const tk_error_item* items) : map_(count, items) {
    tk_logger::write(tk_log_entry, "error_handler::ctor");
}

error_handler::~error_handler() = default;

void error_handler::load_err_map(std::size_t count, const tk_error_item* items) {
    tk_logger::write(tk_log_entry, "error_handler::load_err_map");
    map_.load_map(count, items);
}

// A name's control characters as '?', as in every other line.
void error_handler::set_context(const std::wstring& text) {
    context = tk_wstring_to_string(tk_control_safe(text));
}

void error_handler::set_context(const std::wstring& text, std::int64_t record) {
    context = tk_wstring_to_string(tk::format(L"%s, record #%d", tk_control_safe(text), record));
}

std::string error_handler::compose(const tk_exception& e) const {
    if (e.level() >= tk_level_internal)
        return e.what();  // the front end reports it as an internal error
    std::string text = context.empty() ? std::string() : context + ": ";
    std::string mapped = map_.convert(e.code());
    text += mapped.empty() ? std::string(e.what()) : mapped;
    // A refused login: the server's own message names the user and the
    // host it came from, and why (no password sent, TLS required).
    if (!mapped.empty() && e.code() == mysql_error_code(1045) && *e.what() != '\0')
        text += std::string(" Server message: ") + e.what();
    // A server not reached: the client's message names the address tried
    // and why.
    else if (mapped == msg_cannot_connect && *e.what() != '\0')
        text += std::string(" ") + e.what();
    if (!after.empty())
        text = tk_as_sentence(text) + " " + after;
    // One line: a line feed of a message becomes a blank, and any other
    // control character (in a name, say) a '?', so no text shown or logged
    // passes for a line of its own.
    std::replace(text.begin(), text.end(), '\n', ' ');
    text = tk_control_safe(text);
    tk_logger::write(tk_log_milestone, "Error:\n%s", text);
    return text;
}

void error_handler::handle(const tk_exception& e, int stop) {
    tk_logger::write(tk_log_entry, "error_handler::handle");
    display(e, compose(e), stop);
}

void error_handler::handle(const std::exception& e, int stop) {
    if (auto* tk = dynamic_cast<const tk_exception*>(&e))
        return handle(*tk, stop);
    handle(tk_exception(std::string_view(e.what()), tk_level_stop), stop);
}

void error_handler::display(const tk_exception& e, const std::string& text, int /*stop*/) {
    if (e.level() < tk_level_internal)
        messages.push_back(text);
}
