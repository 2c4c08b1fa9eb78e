/*
 * Reads and writes a profile of [section] headers, key=value lines and plain list lines, as UTF-8
 * text with CR LF line ends. load parses lines into sections, records each key's first line in
 * key_lines for where(), and keeps plain lines as read in lists. store writes everything back so
 * that load recovers the same keys, values and list lines. Text that a plain or key=value line
 * could not carry is written as an escaped line. Such a line starts with '=' and codes backslash,
 * line breaks, NUL, '=' and edge blanks as backslash sequences. set_value and load never overwrite
 * a key already present.
 */
#include "udb/udb_prof.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/atomic_file.hpp"
#include "platform/system.hpp"
#include "platform/utf.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_fname.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

// key_line_ok refuses empty keys and plain lines holding '=' are escaped, so no unescaped line
// that store writes starts with '='. A leading '=' therefore marks an escaped line without
// ambiguity.
constexpr wchar_t escaped_mark = L'=';

bool has_line_break(const std::wstring& s) {
    // The explicit length 3 puts the NUL into the search set; a bare literal would end before it.
    return s.find_first_of(std::wstring(L"\r\n\0", 3)) != std::wstring::npos;
}

bool looks_like_header(const std::wstring& trimmed) {
    return trimmed.size() >= 2 && trimmed.front() == L'[' && trimmed.back() == L']';
}

// Lines that start with ';' or '#' are comments wherever they stand.
bool looks_like_comment(const std::wstring& trimmed) {
    return !trimmed.empty() && (trimmed.front() == L';' || trimmed.front() == L'#');
}

// A plain line carries `text` when the reader gets it back as it stands.
bool plain_line_ok(const std::wstring& text) {
    std::wstring trimmed = tk_trim(text);
    // Refused when load would read the line back differently: empty after trimming, holding '='
    // (read as key=value), holding a line break, or looking like a header or comment.
    return !trimmed.empty() && text.find(L'=') == std::wstring::npos && !has_line_break(text) &&
           !looks_like_header(trimmed) && !looks_like_comment(trimmed);
}

bool key_line_ok(const std::wstring& key, const std::wstring& value) {
    // Key and value must already be trimmed, because load trims both sides of '='. The whole line
    // must not look like a header: key "[a" with value "b]" would.
    return !key.empty() && key == tk_trim(key) && key.find(L'=') == std::wstring::npos &&
           !has_line_break(key) && !has_line_break(value) && tk_trim(value) == value &&
           !looks_like_header(key + L"=" + value) && !looks_like_comment(key);
}

std::wstring escape(const std::wstring& s) {
    std::wstring out;
    // lead and trail bound the inner text, and only blanks outside it are written \s, since load
    // trims those. Example: "  a b " becomes "\s\sa b\s". In an all-blank string lead is npos, so
    // every blank is escaped.
    std::size_t lead = s.find_first_not_of(L' ');
    std::size_t trail = s.find_last_not_of(L' ');
    for (std::size_t i = 0; i < s.size(); ++i) {
        wchar_t c = s[i];
        switch (c) {
            case L'\\':
                out += L"\\\\";
                break;
            case L'\n':
                out += L"\\n";
                break;
            case L'\r':
                out += L"\\r";
                break;
            case L'\0':
                out += L"\\0";
                break;
            // Coding '=' leaves the first '=' of an escaped key line as the key/value separator.
            case L'=':
                out += L"\\e";
                break;
            case L' ':
                if (lead == std::wstring::npos || i < lead || i > trail)
                    out += L"\\s";
                else
                    out += c;
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::wstring unescape(const std::wstring& s) {
    std::wstring out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash as the last character has nothing to escape and is kept.
        if (s[i] != L'\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        switch (s[++i]) {
            case L'\\':
                out += L'\\';
                break;
            case L'n':
                out += L'\n';
                break;
            case L'r':
                out += L'\r';
                break;
            case L'0':
                out += L'\0';
                break;
            case L'e':
                out += L'=';
                break;
            case L's':
                out += L' ';
                break;
            default:  // not one of ours: kept as it stands
                out += L'\\';
                out += s[i];
        }
    }
    return out;
}

void add_line(std::string& file, const std::wstring& line) {
    file += tk_unicode_to_utf8(line);
    // Lines end in CR LF; load accepts that or a bare LF.
    file += "\r\n";
}

}  // namespace

udb_profile::udb_profile() {
    // These three sections exist from construction, so store writes their headers even when they
    // are empty.
    add_section(udb_section_queries);
    add_section(udb_section_selected);
    add_section(udb_section_generic);
}

void udb_profile::add_section(const std::wstring& name) {
    sections.try_emplace(name);
}

void udb_profile::set_value(const std::wstring& section, const std::wstring& key,
                            const std::wstring& value) {
    // operator[] creates a missing section; try_emplace keeps a key's existing value.
    sections[section].try_emplace(key, value);
}

std::wstring udb_profile::get_value(const std::wstring& section, const std::wstring& key) const {
    auto s = sections.find(section);
    if (s == sections.end())
        return {};
    auto k = s->second.find(key);
    // A missing section, a missing key and an empty value all give an empty string.
    return k == s->second.end() ? std::wstring() : k->second;
}

std::string udb_profile::where(const std::wstring& section, const std::wstring& key) const {
    // Without a loaded file, messages name just the profile; with one, they name the first line
    // giving the key when it is known, else the file alone.
    if (file_name.empty())
        return "The profile";
    if (auto s = key_lines.find(section); s != key_lines.end())
        if (auto k = s->second.find(key); k != s->second.end())
            return tk::format("Profile %s: line %d", file_name, k->second);
    return "Profile " + file_name;
}

bool udb_profile::store(const std::wstring& path) const {
    tk_logger::write(tk_log_entry, "udb_profile::store)");
    std::unique_ptr<char[]> narrow_path;
    if (!tk_to_narrow(path.c_str(), narrow_path))
        return false;

    // The whole file is built in memory and passed to replace_file in one call, so nothing is
    // written until every line is formed.
    std::string file;
    for (const auto& [name, keys] : sections) {
        add_line(file, L"[" + name + L"]");
        // Plain lines of this section's list come first, exactly as read.
        const std::vector<std::wstring>* list = nullptr;
        if (auto l = lists.find(name); l != lists.end())
            list = &l->second;
        // An empty-valued key that some list line trims to came from that plain line, which the
        // list already writes.
        auto listed = [&](const std::wstring& key) {
            if (!list)
                return false;
            for (const auto& line : *list)
                if (tk_trim(line) == key)
                    return true;
            return false;
        };
        // List lines are written raw when load would get them back unchanged, else escaped. An
        // escaped list line has no '=' after its mark, so load reads it back as a list line.
        if (list)
            for (const auto& line : *list)
                add_line(file, plain_line_ok(line) ? line : escaped_mark + escape(line));
        const bool plain_empty = name == udb_section_selected;
        for (const auto& [key, value] : keys) {
            if (value.empty() && listed(key))
                continue;
            // Only in the selected section is an empty-valued key written bare as a plain line;
            // elsewhere it is written as "key=" so it stays a key.
            if (value.empty() && plain_empty && plain_line_ok(key) && key == tk_trim(key))
                add_line(file, key);
            else if (key_line_ok(key, value))
                add_line(file, key + L"=" + value);
            else
                add_line(file, escaped_mark + escape(key) + L"=" + escape(value));
        }
        // A blank line ends each section; load skips it.
        add_line(file, L"");
    }
    // Lists without a key section of their name follow all key sections.
    for (const auto& [name, list] : lists) {
        // Lists whose section was written above have already been emitted with it.
        if (sections.count(name))
            continue;
        add_line(file, L"[" + name + L"]");
        for (const auto& line : list)
            add_line(file, plain_line_ok(line) ? line : escaped_mark + escape(line));
    }

    // Mode 0600 gives access to the file's owner only. A nonzero return is an error code, logged
    // with its text, and store then returns false.
    int rc = platform::replace_file(narrow_path.get(), file, 0600);
    if (rc != 0) {
        tk_logger::write(tk_log_milestone, "Cannot write profile %s: %s", narrow_path.get(),
                         platform::error_text(rc));
        return false;
    }
    return true;
}

bool udb_profile::load(const std::wstring& path) {
    tk_logger::write(tk_log_entry, "udb_profile::load(%s)", path);
    std::unique_ptr<char[]> narrow_path;
    if (!tk_to_narrow(path.c_str(), narrow_path))
        return false;
    // Said with its path and why: a missing file, a folder, a file or
    // folder this user may not read.
    const std::string problem = platform::file_problem(narrow_path.get(), platform::file_use::read);
    // A file that cannot be read stops the run with a message, while a path that cannot be
    // narrowed or a failed read only returns false.
    if (!problem.empty())
        throw tk_exception(platform::file_problem_text("Profile", narrow_path.get(), problem),
                           tk_level_stop);
    std::ifstream in(narrow_path.get(), std::ios::binary);
    if (!in)
        return false;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return false;
    if (content.starts_with("\xEF\xBB\xBF"))
        content.erase(0, 3);  // editors add a byte-order mark

    // Set before parsing so that refusal messages and where() name the file.
    file_name = narrow_path.get();
    auto refuse = [&](int line_no, const std::string& what) {
        return tk_exception(tk::format("Profile %s: line %d %s", file_name, line_no, what),
                            tk_level_stop);
    };
    // The keys this file gives, by section: a key given twice is refused,
    // except a plain line repeated (a table listed twice is still one table).
    struct given_key {
        int line_no;
        bool plain;
    };
    std::map<std::wstring, std::map<std::wstring, given_key>> given;
    key_section* current = nullptr;
    std::wstring current_name;
    std::size_t start = 0;
    // Splits on LF; a last line without LF is still read, and a trailing LF adds no empty line.
    // line_no counts every physical line, blank and comment lines included.
    for (int line_no = 1; start < content.size(); ++line_no) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string raw = content.substr(start, end - start);
        start = end + 1;
        // Drops the CR of a CR LF ending, so any CR left in the line is a bare one.
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();

        // A profile keeps a CR of a value as \r: a bare one is a line end
        // of another system, which would run lines together.
        if (raw.find('\r') != std::string::npos)
            throw refuse(line_no,
                         "holds a CR that is not followed by a line feed; lines end "
                         "with CR LF or LF.");
        // A profile keeps a NUL as \0; a raw one would cut the line short.
        if (raw.find('\0') != std::string::npos)
            throw refuse(line_no, "holds a NUL byte.");
        std::wstring line;
        // Text that is not valid UTF-8 refuses the line rather than being read in some guessed
        // encoding.
        if (!platform::utf8_to_utf32(raw, line))
            throw refuse(line_no, "is not UTF-8 text.");
        std::wstring trimmed = tk_trim(line);
        // Blank and comment lines are skipped here, but line_no still counts them.
        if (trimmed.empty() || looks_like_comment(trimmed))
            continue;
        if (looks_like_header(trimmed)) {
            current_name = trimmed.substr(1, trimmed.size() - 2);
            // A header opens or reopens a section; a name given again adds to the same map, as do
            // the constructor's sections.
            current = &sections[current_name];
            continue;
        }
        if (!current)
            throw refuse(line_no,
                         "is neither a section header nor a comment, and no section "
                         "header comes before it.");
        std::wstring key, value, list_line;
        bool plain = false;
        // An escaped line with no '=' in its rest is a list line whose key is its unescaped,
        // trimmed text; otherwise its first '=' splits key from value.
        if (trimmed.front() == escaped_mark) {
            std::wstring rest = trimmed.substr(1);
            std::size_t eq = rest.find(L'=');
            if (eq == std::wstring::npos) {
                plain = true;
                list_line = unescape(rest);
                key = tk_trim(list_line);
            } else {
                // Blanks that belong to the key or value are written \s.
                key = unescape(tk_trim(rest.substr(0, eq)));
                // Trimming before unescaping removes only raw blanks, so the coded edge blanks
                // that escape wrote survive.
                value = unescape(tk_trim(rest.substr(eq + 1)));
            }
        } else if (std::size_t eq = trimmed.find(L'='); eq != std::wstring::npos) {
            // The first '=' splits the line, and any later '=' belongs to the value.
            key = tk_trim(trimmed.substr(0, eq));
            value = tk_trim(trimmed.substr(eq + 1));
        } else {
            plain = true;
            // The list keeps the line untrimmed, so store writes it back exactly; its key is the
            // trimmed text.
            list_line = line;
            key = trimmed;
        }
        auto [first, fresh] = given[current_name].try_emplace(key, given_key{line_no, plain});
        if (!fresh && !(plain && first->second.plain))
            throw refuse(line_no, tk::format("gives the key %s of the section [%s] again (line %d "
                                             "gave it first).",
                                             key, current_name, first->second.line_no));
        if (fresh)
            key_lines[current_name].try_emplace(key, line_no);
        if (plain)
            lists[current_name].push_back(list_line);
        // try_emplace keeps a value already present, whether it came from earlier in this file or
        // from before load.
        current->try_emplace(key, value);
    }
    // Only lines that give keys fill given, so a file of headers and comments alone is refused.
    if (given.empty())
        throw tk_exception(tk::format("Profile %s holds no settings.", file_name), tk_level_stop);
    return true;
}
