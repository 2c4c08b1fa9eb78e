#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/agent.hpp"
#include "converter/tovrel_conv.hpp"
#include "platform/system.hpp"
#include "platform/utf.hpp"
#include "tk/tk_cmdli.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

enum option_id : int {
    opt_dest = 0,
    opt_dump = 1,
    opt_help = 2,
    opt_logfile = 3,
    opt_mode = 4,
    opt_myport = 5,
    opt_mysqlh = 6,
    opt_mysqlu = 7,
    opt_mysqlp = 8,
    opt_pgport = 10,
    opt_posgsh = 11,
    opt_posgsu = 12,
    opt_posgsp = 13,
    opt_profile = 14,
    opt_schema = 15,
    opt_silent = 16,
    opt_skip_idx = 17,
    opt_src = 18,
    opt_tab_def = 19,
    opt_tab_file = 20,
};

// Matching takes the first row whose text starts the argument, so the order
// is part of the interface ("--dumpfile" is "--dump").
const cmd_line_option options[] = {
    {opt_dest, "--dest="},       {opt_dump, "--dump"},          {opt_help, "--help"},
    {opt_logfile, "--logfile="}, {opt_mode, "--mode="},         {opt_myport, "--myport="},
    {opt_mysqlh, "--mysqlh="},   {opt_mysqlu, "--mysqlu="},     {opt_mysqlp, "--mysqlp="},
    {opt_pgport, "--pgport="},   {opt_posgsh, "--posgsh="},     {opt_posgsu, "--posgsu="},
    {opt_posgsp, "--posgsp="},   {opt_profile, "--profile="},   {opt_schema, "--schema="},
    {opt_silent, "--silent"},    {opt_skip_idx, "--skip_idx"},  {opt_src, "--src="},
    {opt_tab_def, "--tab_def"},  {opt_tab_file, "--tab_file="}, {0, ""},
};

constexpr std::string_view password_prefixes[] = {"--mysqlp=", "--posgsp="};

// The options without a value; "--dumpfile" still counts as "--dump".
bool is_flag(int id) {
    return id == opt_dump || id == opt_help || id == opt_silent || id == opt_skip_idx ||
           id == opt_tab_def;
}

constexpr const char* msg_invalid_mode = "Invalid merge/overwrite mode";
constexpr const char* msg_invalid_port = "Invalid port number";
constexpr const char* msg_no_src = "You should enter source PostgreSQL database name";
constexpr const char* msg_no_dest = "You should enter destination MySQL database or dump file name";

const std::string_view* password_prefix_of(std::string_view argument) {
    for (const auto& prefix : password_prefixes)
        if (argument.starts_with(prefix))
            return &prefix;
    return nullptr;
}

constexpr std::string_view password_mask = "********";

// The process list shows the program's argument area: every password value
// there is replaced by the same mask, so that neither the password nor its
// length can be read. The area is rewritten as a whole (the arguments after
// a password move up, the end is filled with NULs) and argv points into it
// again. When the arguments do not lie one after another, or the masks do
// not fit, each value is overwritten with '*' in place instead.
void mask_passwords(int argc, char** argv) {
    if (argc < 2)
        return;
    std::string area;
    std::vector<std::size_t> offsets;
    bool contiguous = true;
    for (int i = 1; i < argc; ++i) {
        const std::size_t length = std::strlen(argv[i]);
        if (i + 1 < argc && argv[i + 1] != argv[i] + length + 1)
            contiguous = false;
        offsets.push_back(area.size());
        const std::string_view* prefix = password_prefix_of(argv[i]);
        if (prefix && length > prefix->size())
            area.append(*prefix).append(password_mask);
        else
            area.append(argv[i], length);
        area.push_back('\0');
    }
    char* const start = argv[1];
    const std::size_t size =
        static_cast<std::size_t>(argv[argc - 1] + std::strlen(argv[argc - 1]) + 1 - start);
    if (contiguous && area.size() <= size) {
        std::memcpy(start, area.data(), area.size());
        std::memset(start + area.size(), 0, size - area.size());
        for (int i = 1; i < argc; ++i)
            argv[i] = start + offsets[static_cast<std::size_t>(i - 1)];
        return;
    }
    for (int i = 1; i < argc; ++i)
        if (const std::string_view* prefix = password_prefix_of(argv[i]))
            std::memset(argv[i] + prefix->size(), '*', std::strlen(argv[i]) - prefix->size());
}

// The decimal number that `text` is written as exactly: no sign, no blanks,
// no leading zeros, nothing after it.
std::optional<long> canonical_number(std::string_view text) {
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 0 ||
        std::to_string(value) != text)
        return std::nullopt;
    return value;
}

// A port text as the user gave it: blanks around it are dropped; empty
// stays empty (the default); anything else must be a port number.
std::string checked_port(const std::string& given) {
    std::string port = tk_trim(given);
    if (port.empty())
        return port;
    if (!conv_port_number(port))
        exit_with_message(msg_invalid_port);
    return port;
}

// A value the program needs as text (a name of a database, schema, user or
// host, or a path it keeps as text): one that is not valid UTF-8 stops the
// program naming the option, before anything is written.
void check_text(std::string_view option, const std::string& value) {
    std::wstring ignored;
    if (!platform::utf8_to_utf32(value, ignored))
        exit_with_message("The value of " + std::string(option) + " is not valid UTF-8 text.");
}

void set_name(std::wstring& field, std::string_view option, const std::string& value) {
    check_text(option, value);
    field = tk_utf8_to_unicode(value);
}

// Reads the file at `path` to its end into `bytes`: 0, or the error number
// of the failed open or read.
int read_whole_file(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int error = platform::read_to_end(fd, bytes);
    ::close(fd);
    return error;
}

}  // namespace

std::string usage_text() {
    return tk::format(
        "TVRAGENT v%d.%d\n"
        "Usage: tvragent OPTIONS\n"
        "\n"
        "   --dest=...     MySQL database or dump file name\n"
        "   --dump         convert PostgreSQL database into MySQL dump file\n"
        "   --help         display this help message and exit\n"
        "   --logfile=...  path to the file where execution trace will be written\n"
        "   --mode=...     how to process an existing MySQL database\n"
        "                  (0 - overwrite the entire database, 1 - overwrite\n"
        "                  existing tables only, 2 - skip existing tables,\n"
        "                  3 - merge, 4 - synchronize)\n"
        "   --myport=...   MySQL port\n"
        "   --mysqlh=...   MySQL server IP address or network name\n"
        "   --mysqlu=...   MySQL user name\n"
        "   --mysqlp=...   MySQL user password\n"
        "   --pgport=...   PostgreSQL port\n"
        "   --posgsh=...   PostgreSQL server IP address or network name\n"
        "   --posgsu=...   PostgreSQL user name\n"
        "   --posgsp=...   PostgreSQL user password\n"
        "   --profile=...  path to the file to load conversion settings from\n"
        "   --schema=...   convert tables from this schema only\n"
        "   --silent       disable program output\n"
        "   --skip_idx     skip converting indexes\n"
        "   --src=...      PostgreSQL database name\n"
        "   --tab_def      convert table definitions only\n"
        "   --tab_file=... file containing the list of tables to convert\n"
        "                  (one table name per line)\n"
        "\n"
        "NOTES:\n"
        "   1) You can omit 'posgsh' or 'mysqlh' to connect local database server.\n"
        "   2) It is necessary to specify 'port' parameter only if it differs from\n"
        "      the default MySQL port 3306.\n"
        "   3) If you omit 'tab_file' parameter, all database tables will be converted.\n"
        "   4) If you omit 'mode' parameter, default mode 'overwrite the entire\n"
        "      database' will be used.\n"
        "   5) Exit code: 0 - no error, 1 - the conversion reported errors,\n"
        "      255 - the program stopped before or during the conversion.\n",
        agent_version_major, agent_version_minor);
}

namespace {

// A stored password of the profile that does not open for this user (saved
// by another user, or damaged): the password its option gives takes its
// place; without the option nothing can be run, and the message says where
// the password is and what to do. `*_option` is the option's password when
// it was given.
void take_unreadable_passwords(const std::string* pg_option, const std::string* my_option) {
    tovrel_convertor& conv = tovrel_convertor::instance();
    std::string refused;
    auto take = [&refused](std::optional<conv_unreadable_password>& unreadable,
                           std::string& password, const std::string* option) {
        if (!unreadable)
            return;
        if (option) {
            tk_logger::write(tk_log_milestone, "%s %s gives it.", unreadable->text(),
                             unreadable->option);
            password = *option;
            unreadable.reset();
            return;
        }
        refused += (refused.empty() ? "" : " ") + unreadable->text() + " Give the password with " +
                   unreadable->option + ", or save the profile again as this user.";
    };
    take(conv.pgs_converter_impl::unreadable_password, conv.pgs_converter_impl::password,
         pg_option);
    take(conv.mysql_converter_impl::unreadable_password, conv.mysql_converter_impl::password,
         my_option);
    if (!refused.empty())
        throw tk_exception(refused, tk_level_stop);
}

}  // namespace

bool parse_cmd_line(int argc, char** argv) {
    tovrel_convertor& conv = tovrel_convertor::instance();
    tk_logger::write(tk_log_entry, "parse_cmd_line");
    for (int i = 0; i < argc; ++i) {
        std::string_view argument(argv[i]);
        if (const std::string_view* prefix = password_prefix_of(argument))
            tk_logger::write(tk_log_detail, "parameter #%d: %s%s", i, *prefix, password_mask);
        else
            tk_logger::write(tk_log_detail, "parameter #%d: %s", i, argument);
    }

    // A setting no option gives stays empty, so the client libraries' own
    // settings (environment, service and option files) apply.
    std::string my_port, pg_port;
    std::string my_host, my_user, my_password, pg_host, pg_user, pg_password;
    bool my_password_given = false, pg_password_given = false;
    bool profile_loaded = false;
    // The files the options make the program read, each with what it is.
    std::vector<std::pair<std::string, const char*>> inputs;
    // Held until every option is read: see tovrel_convertor::check_run_files.
    conv.hold_log = true;

    // The options are read from copies, so that the process list shows the
    // masked passwords from here on.
    std::vector<std::string> arguments(argv, argv + argc);
    std::vector<char*> copies;
    for (auto& argument : arguments)
        copies.push_back(argument.data());
    copies.push_back(nullptr);
    mask_passwords(argc, argv);

    ansi_cmd_line line(argc, copies.data(), options);
    for (; line.has_more(); line.advance()) {
        const std::string value = line.get_value();
        // A flag takes no value: "--dump=no" or "--skip_idx=0" would
        // otherwise turn it on.
        if (is_flag(line.get_id()) && value.starts_with('='))
            return false;
        switch (line.get_id()) {
            case opt_dest:
                set_name(conv.dest, "--dest=", value);
                tk_logger::write(tk_log_entry, L"\tgot dest %s", conv.dest);
                break;
            case opt_dump:
                conv.direct = 0;
                tk_logger::write(tk_log_entry, "\tconvert into dump files");
                break;
            case opt_help:
                exit_with_message(usage_text());
            case opt_logfile:
                tk_logger::write(tk_log_detail, "parse_cmd_line - got logfile %s", value);
                conv.set_logfile(value);
                break;
            case opt_mode: {
                long mode = 0;
                std::from_chars(value.data(), value.data() + value.size(), mode);
                tk_logger::write(tk_log_entry, "\tgot mode %d", mode);
                auto number = canonical_number(value);
                if (!number || *number > mode_synchronize)
                    exit_with_message(msg_invalid_mode);
                conv.set_mode(static_cast<std::int32_t>(*number));
                break;
            }
            case opt_myport:
                my_port = value;
                break;
            case opt_mysqlh:
                check_text("--mysqlh=", value);
                my_host = value;
                break;
            case opt_mysqlu:
                check_text("--mysqlu=", value);
                my_user = value;
                break;
            case opt_mysqlp:
                my_password = value;
                my_password_given = true;
                break;
            case opt_pgport:
                pg_port = value;
                break;
            case opt_posgsh:
                check_text("--posgsh=", value);
                pg_host = value;
                break;
            case opt_posgsu:
                check_text("--posgsu=", value);
                pg_user = value;
                break;
            case opt_posgsp:
                pg_password = value;
                pg_password_given = true;
                break;
            case opt_profile: {
                tk_logger::write(tk_log_detail, "parse_cmd_line - got profile %s", value);
                std::wstring path;
                set_name(path, "--profile=", value);
                inputs.emplace_back(value, "profile");
                profile_loaded = conv.load_profile_file(path);
                // Without its settings the run would go on with the
                // command line's, the destructive mode 0 among them.
                if (!profile_loaded)
                    exit_with_message("Profile " + value + " cannot be read.");
                break;
            }
            case opt_schema:
                set_name(conv.schema, "--schema=", value);
                tk_logger::write(tk_log_entry, L"parse_cmd_line - got schema '%s'", conv.schema);
                break;
            case opt_silent:
                tk_logger::write(tk_log_detail, "parse_cmd_line - silent mode is ON");
                conv.set_silent(1);
                error_handler::instance().silent = 1;
                break;
            case opt_skip_idx:
                conv.skip_idx = 1;
                tk_logger::write(tk_log_entry, "\tskip converting indexes");
                break;
            case opt_src:
                set_name(conv.src, "--src=", value);
                tk_logger::write(tk_log_entry, L"\tparse_cmd_line - got src %s", conv.src);
                break;
            case opt_tab_def:
                conv.tab_def = 1;
                tk_logger::write(tk_log_entry, "\tconvert table definitions only");
                break;
            case opt_tab_file:
                tk_logger::write(tk_log_entry, "\tparse_cmd_line - got tab_file %s", value);
                inputs.emplace_back(value, "table names file");
                process_tab_file(value);
                break;
            default:
                break;  // positional: refused after the loop
        }
    }
    if (profile_loaded)
        take_unreadable_passwords(pg_password_given ? &pg_password : nullptr,
                                  my_password_given ? &my_password : nullptr);
    conv.hold_log = false;
    conv.check_run_files(inputs);
    conv.start_log();
    if (!line.positional().empty())
        return false;
    if (conv.src.empty())
        exit_with_message(msg_no_src);
    if (conv.dest.empty())
        exit_with_message(msg_no_dest);
    if (!profile_loaded) {
        const std::string pg = checked_port(pg_port);
        conv.store_pgs_settings(pg_host, pg_user, pg_password,
                                pg.empty() ? 0 : *conv_port_number(pg));
        conv.store_mysql_settings(my_host, my_user, my_password, checked_port(my_port));
    }
    return true;
}

void process_tab_file(const std::string& path) {
    tovrel_convertor& conv = tovrel_convertor::instance();
    tk_logger::write(tk_log_detail, "process_tab_file(%s)", path);
    // A pipe (--tab_file=<(...)) is read as a file: the list is read once,
    // from start to end.
    const std::string problem = platform::file_problem(path, platform::file_use::read_piped);
    if (!problem.empty())
        exit_with_message(platform::file_problem_text("Table names file", path, problem));
    std::string bytes;
    if (const int error = read_whole_file(path, bytes); error != 0)
        exit_with_message(platform::file_problem_text(
            "Table names file", path, "cannot be read: " + platform::error_text(error)));

    std::vector<std::wstring> names;
    std::size_t start = 0;
    for (int line_no = 1; start < bytes.size(); ++line_no) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string_view line(bytes.data() + start, end - start);
        start = end + 1;
        // Files written on Windows end their lines with CR LF.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (names.empty() && line.starts_with("\xEF\xBB\xBF"))
            line.remove_prefix(3);
        // Blanks around a name are not part of it.
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            continue;
        const std::string_view trimmed =
            line.substr(first, line.find_last_not_of(" \t") - first + 1);
        // A NUL would cut the name short and an invalid byte has no name:
        // either would convert another table than the one listed.
        if (trimmed.find('\0') != std::string::npos)
            exit_with_message(
                tk::format("Table names file %s: line %d holds a NUL byte.", path, line_no));
        std::wstring name;
        if (!platform::utf8_to_utf32(trimmed, name))
            exit_with_message(
                tk::format("Table names file %s: line %d is not UTF-8 text.", path, line_no));
        if (name.size() > agent_tab_line_limit)
            exit_with_message(
                tk::format("Table names file %s: line %d is longer than %d characters.", path,
                           line_no, agent_tab_line_limit));
        names.push_back(std::move(name));
    }
    if (names.empty())
        exit_with_message("Table names file contains no table name: " + path);
    conv.table_list = std::move(names);
    conv.table_list_file = path;
}
