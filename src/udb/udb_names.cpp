/*
 * Derives repeatable destination names and keeps the rename maps that translate names between
 * source and destination. udb_stable_name either keeps a wanted name or replaces it with a stem
 * plus a hash suffix, checking both through the caller's udb_validator. udb_case_losers picks
 * which names that collide ignoring letter case must give theirs up. t_names_map and udb_names_map
 * store source-to-destination pairs, where the first pair added wins. They look names up forward
 * and backward with exact or case-ignoring matching, and rewrite free text by replacing every old
 * name where it stands as a whole word.
 */
#include "udb/udb_names.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "platform/text_locale.hpp"
#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "udb/udb_vali.hpp"

namespace {

// With exact false, names equal under case-insensitive comparison match.
bool same_name(const std::wstring& a, const std::wstring& b, bool exact) {
    return exact ? a == b : tk_wstring::compare_nocase(a, b) == 0;
}

// Folds each character on its own, so the result has the input's length; do_global_replace2 relies
// on this to share positions.
std::wstring folded(std::wstring text) {
    for (auto& c : text)
        c = platform::fold_case(c);
    return text;
}

std::uint64_t fnv1a(const std::wstring& name) {
    // The 64-bit FNV-1a offset basis and prime; hashing UTF-8 bytes rather than wchar_t units
    // keeps the value independent of wchar_t's width.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const unsigned char c : tk_unicode_to_utf8(name)) {
        hash ^= c;
        hash *= 0x100000001b3u;
    }
    return hash;
}

// '_' and 8 hex digits (lower case).
constexpr std::size_t suffix_len = 9;

// Either case: a kept name in capitals must not meet a renamed one where
// letter case is folded.
bool is_hex(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

bool ends_like_renamed(const std::wstring& name) {
    // Example: "orders_00ab12CD" has '_' and eight hex digits at its end and counts as renamed;
    // "orders_12" fails because its ninth character from the end is not '_'.
    if (name.size() < suffix_len || name[name.size() - suffix_len] != L'_')
        return false;
    for (std::size_t i = name.size() - suffix_len + 1; i < name.size(); ++i)
        if (!is_hex(name[i]))
            return false;
    return true;
}

}  // namespace

std::wstring udb_name_hash(const std::wstring& name) {
    wchar_t text[17];
    // Sixteen digits plus the terminator fill text exactly; zero padding gives every hash the same
    // length.
    std::swprintf(text, std::size(text), L"%016llx", static_cast<unsigned long long>(fnv1a(name)));
    return text;
}

std::wstring udb_stable_name(udb_validator& validator, const std::wstring& wanted,
                             const std::wstring& source, bool exact) {
    tk_logger::write(tk_log_detail, "udb_stable_name(%s,%s,%d)", wanted, source, exact);
    // Only an exact, acceptable name without a renamed-looking tail is kept as written; every
    // other name falls through to the hashed form.
    if (exact && !ends_like_renamed(wanted) && validator.is_acceptable(wanted))
        return wanted;
    const std::uint64_t hash = fnv1a(source);
    wchar_t digits[9];
    // Folds the 64-bit hash to 32 bits by XOR of its halves; the result is eight zero-padded hex
    // digits, nine characters with the terminator.
    std::swprintf(digits, std::size(digits), L"%08lx",
                  static_cast<unsigned long>((hash ^ (hash >> 32)) & 0xffffffffu));
    const std::wstring suffix = L"_" + std::wstring(digits);
    std::wstring stem = wanted;
    // Example: max_len 64 leaves a stem of at most 55 characters, so stem plus the 9-character
    // suffix fits in 64. The floor of 10 keeps at least one stem character and keeps the
    // subtraction from wrapping. A max_len of zero or below leaves the stem whole.
    if (validator.max_len > 0)
        stem.resize(std::min(stem.size(),
                             static_cast<std::size_t>(std::max(validator.max_len, 10)) - suffix_len));
    // The validator replaces what it refuses; the suffix keeps the name
    // clear of reserved words and of blanks at its end.
    const std::wstring name = validator.get_safe_name(stem + suffix);
    // If the validator's rewriting changed the suffix, or the result is still refused, the name
    // can no longer be tied to its source; this is raised as an internal error.
    if (name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        !validator.is_acceptable(name))
        throw tk_mail_assertion("udb_names", 1);
    return name;
}

std::set<std::wstring> udb_case_losers(const std::vector<std::wstring>& names) {
    std::map<std::wstring, std::set<std::wstring>> groups;
    // Names are grouped by their folded form; each group is a set, so a name listed twice is not
    // its own rival.
    for (const auto& name : names)
        groups[folded(name)].insert(name);
    std::set<std::wstring> losers;
    for (const auto& [key, group] : groups) {
        // A name with no partner that differs only in case gives nothing up.
        if (group.size() < 2)
            continue;
        // The set is in code-point order (wchar_t is UTF-32 here).
        const std::wstring keeper = group.count(key) ? key : *group.begin();
        for (const auto& name : group)
            if (name != keeper)
                losers.insert(name);
    }
    return losers;
}

std::set<std::wstring> udb_case_losers(const std::map<std::wstring, std::wstring>& named) {
    std::vector<std::wstring> names;
    // Only the keys are used; the values play no part.
    for (const auto& [name, value] : named)
        names.push_back(name);
    return udb_case_losers(names);
}

void t_names_map::add(const std::wstring& source, const std::wstring& mapped) {
    tk_logger::write(tk_log_detail, "t_names_map::add(%s,%s)", source, mapped);
    try_emplace(source, mapped);
}

std::wstring t_names_map::get_mapped_name(const std::wstring& name, bool exact) const {
    tk_logger::write(tk_log_detail, "t_names_map::get_mapped_name(%s)", name);
    // A linear scan rather than find, because a match that ignores case cannot use the map's exact
    // ordering; with exact set, the only possible hit is the key itself.
    for (const auto& [source, mapped] : *this) {
        if (same_name(source, name, exact)) {
            tk_logger::write(tk_log_detail, "Got mapped name: %s", mapped);
            return mapped;
        }
    }
    return name;
}

void udb_names_map::add_tn_mapping(const std::wstring& source_table,
                                   const std::wstring& dest_table) {
    tk_logger::write(tk_log_entry, "udb_names_map::add_tn_mapping(%s,%s)", source_table,
                     dest_table);
    // As with t_names_map::add, a table already mapped keeps its first destination name.
    tables_.try_emplace(source_table, dest_table);
}

std::wstring udb_names_map::get_tn_mapped_name(const std::wstring& source_table, bool exact) const {
    tk_logger::write(tk_log_detail, "udb_names_map::get_tn_mapped_name(%s)", source_table);
    // The same linear scan as get_mapped_name, logging each pair it compares.
    for (const auto& [source, mapped] : tables_) {
        tk_logger::write(tk_log_detail, "Comparing with (%s,%s)", source, mapped);
        if (same_name(source, source_table, exact)) {
            tk_logger::write(tk_log_detail, "Got mapped name: %s", mapped);
            return mapped;
        }
    }
    return source_table;
}

void udb_names_map::add_fn_map(const std::wstring& table, const t_names_map& columns) {
    tk_logger::write(tk_log_entry, "udb_names_map::add_fn_map(%s)", table);
    columns_.try_emplace(table, columns);
}

const t_names_map* udb_names_map::column_map(const std::wstring& table) const {
    // Exact lookup only: the table name must match the key stored by add_fn_map letter for letter,
    // whatever exact says.
    auto it = columns_.find(table);
    if (it != columns_.end())
        return &it->second;
    tk_logger::write(tk_log_detail, "Table '%s' not found", table);
    return nullptr;
}

std::wstring udb_names_map::get_fn_mapped_name(const std::wstring& table,
                                               const std::wstring& column, bool exact) const {
    tk_logger::write(tk_log_detail, "udb_names_map::get_fn_mapped_name(%s,%s)", table, column);
    const t_names_map* renames = column_map(table);
    // A table without column renames leaves the column as given.
    return renames ? renames->get_mapped_name(column, exact) : column;
}

std::wstring udb_names_map::get_fn_orig_name(const std::wstring& table, const std::wstring& column,
                                             bool exact) const {
    tk_logger::write(tk_log_detail, "udb_names_map::get_fn_orig_name(%s,%s)", table, column);
    if (const t_names_map* renames = column_map(table)) {
        // Reverse lookup: scans mapped names and returns the first source in map order that maps
        // to column, so if two sources share a destination, the one that sorts first wins.
        for (const auto& [source, mapped] : *renames) {
            if (same_name(mapped, column, exact)) {
                tk_logger::write(tk_log_detail, "Got orignal name: %s", source);
                return source;
            }
        }
    }
    return column;
}

std::wstring udb_names_map::do_global_replace2(const std::wstring& source_text,
                                               const t_names_map& renames,
                                               const std::wstring& open_quote,
                                               const std::wstring& close_quote) const {
    tk_logger::write(tk_log_entry, "udb_names_map::do_global_replace2(%s)", source_text);
    std::wstring text = source_text;
    for (const auto& [old_name, new_name] : renames) {
        // An empty old name would match at every position; it is skipped.
        if (old_name.empty())
            continue;
        const std::wstring replacement = open_quote + new_name + close_quote;
        tk_logger::write(tk_log_detail, "Testing pair ('%s','%s')", old_name, replacement);
        // Case folding maps one character to one, so positions in the folded
        // copy are positions in the text.
        std::wstring haystack = folded(text);
        const std::wstring needle = folded(old_name);
        std::size_t pos = 0;
        while ((pos = haystack.find(needle, pos)) != std::wstring::npos) {
            tk_logger::write(tk_log_detail, "'%s' was found at pos=%d", old_name, pos);
            std::size_t end = pos + needle.size();
            // Word boundaries are tested on the real text against letters and digits of any
            // script, so "id" inside "pid" or "id2" is left alone.
            bool starts_word = pos == 0 || !platform::is_alnum_any(text[pos - 1]);
            bool ends_word = end >= text.size() || !platform::is_alnum_any(text[end]);
            if (!starts_word || !ends_word) {
                // A hit inside a word is skipped whole, and the search resumes after it.
                pos = end;
                continue;
            }
            text.replace(pos, needle.size(), replacement);
            // text and haystack are edited identically so their positions stay aligned for the
            // next find.
            haystack.replace(pos, needle.size(), folded(replacement));
            // Resuming past the inserted text keeps this pair from matching inside its own new
            // name. Example: id renamed to key with backquotes in "id, pid": "id" at 0 becomes
            // "`key`", the search resumes at 5, and the "id" of "pid" is skipped because 'p'
            // precedes it.
            pos += replacement.size();
        }
    }
    return text;
}

std::wstring udb_names_map::do_global_replace1(const std::wstring& source_text,
                                               const std::wstring& open_quote,
                                               const std::wstring& close_quote) const {
    tk_logger::write(tk_log_entry, "udb_names_map::do_global_replace1(%s)", source_text);
    // Every table's column renames are applied to the whole text. Each pass runs over the output
    // of the one before, so the text a pass sees includes names inserted earlier.
    std::wstring text = do_global_replace2(source_text, tables_, open_quote, close_quote);
    for (const auto& [table, renames] : columns_)
        text = do_global_replace2(text, renames, open_quote, close_quote);
    return text;
}
