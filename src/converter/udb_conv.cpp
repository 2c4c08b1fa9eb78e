/*
 * Copies udb_converter settings into a udb_profile and back. store_profile writes the available
 * queries, the selected queries and the generic settings into three sections, and load_profile
 * reads those sections back. load_profile checks the mode first and throws before any field
 * changes, so a bad mode leaves the converter as it was. It adds to the existing query maps and
 * table list instead of replacing them, so clear_selection must run first for a fresh load. The
 * current table name has its own mutex, unlike the other fields.
 */
#include "converter/udb_conv.hpp"

#include <optional>

#include "tk/tk_exception.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"
#include "udb/udb_prof.hpp"

namespace {

// Any nonzero flag is written as "1". load_profile reads anything other than "0" as set, so the
// two functions agree.
std::wstring flag_text(std::uint8_t flag) {
    return flag ? L"1" : L"0";
}

}  // namespace

udb_converter::udb_converter() {
    tk_logger::write(tk_log_entry, "udb_converter::ctor");
}

udb_converter::~udb_converter() = default;

void udb_converter::set_mode(std::int32_t new_mode) {
    mode = new_mode;
    tk_logger::write(tk_log_detail, "udb_converter::set_mode(%d)", new_mode);
}

void udb_converter::clear_selection() {
    available_queries.clear();
    table_list.clear();
    selected.clear();
}

std::wstring udb_converter::get_cur_table() const {
    // The lock keeps a concurrent set_cur_table from being seen half-written, and the name is
    // returned by value.
    std::lock_guard lock(cur_table_mutex_);
    return cur_table_;
}

void udb_converter::set_cur_table(const std::wstring& name) {
    std::lock_guard lock(cur_table_mutex_);
    cur_table_ = name;
}

bool udb_converter::store_profile(udb_profile& profile) const {
    tk_logger::write(tk_log_entry, "udb_converter::store_profile");
    for (const auto& [name, text] : available_queries) {
        tk_logger::write(tk_log_detail, L"Available Query: (%s,%s)", name, text);
        profile.set_value(udb_section_queries, name, text);
    }
    for (const auto& [name, text] : selected) {
        tk_logger::write(tk_log_detail, L"Selected Query: (%s,%s)", name, text);
        profile.set_value(udb_section_selected, name, text);
    }
    profile.set_value(udb_section_generic, L"src", src);
    profile.set_value(udb_section_generic, L"dest", dest);
    // log_file is held as UTF-8 and converted to wide text for the profile; load_profile converts
    // it back before calling set_logfile.
    profile.set_value(udb_section_generic, L"logfile", tk_utf8_to_unicode(log_file));
    profile.set_value(udb_section_generic, L"skip indexes", flag_text(skip_idx));
    profile.set_value(udb_section_generic, L"only definitions", flag_text(tab_def));
    profile.set_value(udb_section_generic, L"mode", std::to_wstring(mode));
    return true;
}

bool udb_converter::load_profile(const udb_profile& profile) {
    tk_logger::write(tk_log_detail, "udb_converter::load_profile");
    // The mode is checked before anything is applied: the run knows the
    // modes 0 to 4 only, and the command line refuses the others with the
    // same words. Blanks around the digit do not count.
    std::optional<std::int32_t> profile_mode;
    // The mode is checked only when the key is present. If the key is missing, the current mode
    // stays.
    if (auto g = profile.sections.find(udb_section_generic);
        g != profile.sections.end() && g->second.count(L"mode")) {
        const std::wstring raw = profile.get_value(udb_section_generic, L"mode");
        const std::wstring v = tk_trim(raw);
        // For example, " 3 " trims to "3" and gives mode 3. "10" has two characters and is
        // refused, and so is a blank value.
        if (v.size() != 1 || v[0] < L'0' || v[0] > L'4')
            throw tk_exception(tk::format("%s: Invalid merge/overwrite mode \"%s\"; it should be "
                                          "one of 0 to 4.",
                                          profile.where(udb_section_generic, L"mode"), raw),
                               tk_level_stop);
        profile_mode = static_cast<std::int32_t>(v[0] - L'0');
    }
    if (auto s = profile.sections.find(udb_section_selected); s != profile.sections.end()) {
        for (const auto& [name, text] : s->second) {
            selected.emplace(name, text);
            // A selected entry with empty text names a whole table rather than a query, so it is
            // also queued in table_list.
            if (text.empty()) {
                tk_logger::write(tk_log_detail, L"Push back table '%s'", name);
                table_list.push_back(name);
            }
        }
    }
    if (auto s = profile.sections.find(udb_section_queries); s != profile.sections.end()) {
        for (const auto& [name, text] : s->second)
            available_queries.emplace(name, text);
    }
    auto generic = [&](const wchar_t* key) { return profile.get_value(udb_section_generic, key); };
    // Empty values are skipped, so a profile cannot clear src, dest or logfile by leaving them
    // blank.
    if (auto v = generic(L"src"); !v.empty())
        src = v;
    if (auto v = generic(L"dest"); !v.empty())
        dest = v;
    if (auto v = generic(L"logfile"); !v.empty()) {
        const std::string name = tk_unicode_to_utf8(v);
        tk_logger::write(tk_log_detail, "Logfile=%s", name);
        set_logfile(name);
    }
    // "0" clears the flag; any other non-blank text, such as "yes", sets it.
    if (auto v = tk_trim(generic(L"skip indexes")); !v.empty())
        skip_idx = v != L"0";
    if (auto v = tk_trim(generic(L"only definitions")); !v.empty())
        tab_def = v != L"0";
    // The mode was checked before anything else, but it is stored only here, after the other
    // fields.
    if (profile_mode)
        mode = *profile_mode;
    return true;
}
