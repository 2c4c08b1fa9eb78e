#include "sql/sql_view.hpp"

#include <algorithm>

#include "platform/text_locale.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

bool is_word_char(wchar_t c) {
    return c == L'_' || c == L'$' || platform::is_alnum_any(c);
}

// Replaces `from` by `to` at each hit that `accept` allows; the search goes
// on `step` characters after the hit.
template <typename Accept>
void replace_each(std::wstring& text, const std::wstring& from, const std::wstring& to,
                  std::size_t step, Accept accept) {
    std::ptrdiff_t pos = ci_find(text, from, 0);
    while (pos >= 0) {
        std::size_t next = static_cast<std::size_t>(pos) + step;
        if (accept(text, pos)) {
            text.replace(static_cast<std::size_t>(pos), from.size(), to);
            next = static_cast<std::size_t>(pos) + std::max(step, to.size());
        }
        pos = next < text.size() ? ci_find(text, from, next) : -1;
    }
}

bool any_hit(const std::wstring&, std::ptrdiff_t) {
    return true;
}
bool two_arguments(const std::wstring& text, std::ptrdiff_t pos) {
    return sql_view_converter::check_isnull_for_replace(text, pos);
}
// A word of its own: no letter, digit or '_' right before it.
bool word_start(const std::wstring& text, std::ptrdiff_t pos) {
    return pos == 0 || !is_word_char(text[static_cast<std::size_t>(pos) - 1]);
}
bool whole_word(const std::wstring& text, std::ptrdiff_t pos, std::size_t length) {
    const std::size_t end = static_cast<std::size_t>(pos) + length;
    return word_start(text, pos) && (end >= text.size() || !is_word_char(text[end]));
}

// The shared first steps of both rewrites.
std::wstring prepare_view_in(const udb_names_map& names, const std::wstring& text) {
    std::wstring out = names.do_global_replace1(collapse_blanks(text), L"`", L"`");
    std::replace(out.begin(), out.end(), L'[', L'`');
    std::replace(out.begin(), out.end(), L']', L'`');
    return out;
}

void drop_datediff_unit(std::wstring& text) {
    const std::wstring call = L"datediff(";
    std::ptrdiff_t pos = ci_find(text, call, 0);
    while (pos >= 0) {
        const std::size_t start = static_cast<std::size_t>(pos) + call.size();
        const std::size_t comma = text.find(L',', start);
        const std::size_t length =
            comma == std::wstring::npos ? text.size() - start : comma - start + 1;
        tk_logger::write(tk_log_detail, "Erase at pos=%d, len=%d", start, length);
        text.erase(start, length);
        pos = ci_find(text, call, start);
    }
}

}  // namespace

std::ptrdiff_t ci_find(const std::wstring& text, const std::wstring& what, std::size_t from) {
    if (what.empty() || from > text.size() || text.size() - from < what.size())
        return -1;
    for (std::size_t i = from; i + what.size() <= text.size(); ++i) {
        if (tk_wstring::compare_nocase(std::wstring_view(text).substr(i, what.size()), what) == 0)
            return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

std::wstring collapse_blanks(const std::wstring& text) {
    std::wstring out;
    bool in_single = false, in_double = false, in_run = false;
    for (wchar_t c : text) {
        if (!in_single && !in_double && (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n')) {
            if (!in_run)
                out += L' ';
            in_run = true;
            continue;
        }
        in_run = false;
        if (c == L'\'' && !in_double)
            in_single = !in_single;
        else if (c == L'"' && !in_single)
            in_double = !in_double;
        out += c;
    }
    return out;
}

sql_view_converter::sql_view_converter(std::wstring text) : text_(std::move(text)) {
    tk_logger::write(tk_log_entry, L"sql_view_converter::ctor(%s)", text_);
    bool in_double = false, in_back = false;
    for (wchar_t c : text_) {
        if (c == L'"') {
            in_double = !in_double;
        } else if (c == L'`') {
            if (!in_double)
                in_back = !in_back;
        } else if (!in_double && !in_back) {
            skeleton_ += c;
        }
    }
    tk_logger::write(tk_log_entry, L"Skeleton=%s", skeleton_);
}

std::wstring sql_view_converter::convert_to_ansi() const {
    tk_logger::write(tk_log_entry, "sql_view_converter::convert_to_ansi");
    std::wstring copy = text_;
    if (std::ptrdiff_t pos = ci_find(copy, L" order by "); pos >= 0) {
        tk_logger::write(tk_log_entry, "'ORDER BY' is found in view, length=%d",
                         copy.size() - static_cast<std::size_t>(pos));
        copy.erase(static_cast<std::size_t>(pos));
        tk_logger::write(tk_log_entry, L"After removing 'ORDER BY':\n%s", copy);
    }
    if (ci_find(skeleton_, L"join") >= 0 && ci_find(skeleton_, L"where") >= 0)
        replace_each(copy, L"join", L"cross join", 10, any_hit);
    return copy;
}

bool sql_view_converter::check_isnull_for_replace(const std::wstring& text,
                                                  std::ptrdiff_t position) {
    tk_logger::write(tk_log_detail, L"sql_view_converter::check_isnull_for_replace(%s,%d)", text,
                     position);
    if (position < 0 || static_cast<std::size_t>(position) >= text.size())
        return false;
    std::size_t k = static_cast<std::size_t>(position) + 6;
    if (k >= text.size())
        return false;
    int depth = 0, commas = 0;
    for (; k < text.size(); ++k) {
        if (text[k] == L'(') {
            ++depth;
        } else if (text[k] == L',') {
            ++commas;
        } else if (text[k] == L')') {
            if (--depth == 0)
                break;
        }
    }
    return commas == 1;
}

std::wstring sql_refine_view_out(const std::wstring& db_name, const std::wstring& definition) {
    tk_logger::write(tk_log_detail, L"sql_database::refine_view_out(%s)", definition);
    std::wstring text = definition;
    const std::size_t open = text.find(L"/*");
    if (open != std::wstring::npos) {
        const std::size_t close = text.find(L"*/", open + 2);
        if (close != std::wstring::npos)
            text.erase(open, close + 2 - open);
    }
    const std::wstring prefix = L"`" + db_name + L"`.";
    for (std::ptrdiff_t pos = ci_find(text, prefix); pos >= 0; pos = ci_find(text, prefix)) {
        tk_logger::write(tk_log_detail, "Remove template found at pos=%d", pos);
        text.erase(static_cast<std::size_t>(pos), prefix.size());
    }
    return sql_view_converter(text).convert_to_ansi();
}

std::wstring sql_refine_view_in(const udb_names_map& names, const std::wstring& source) {
    tk_logger::write(tk_log_detail, L"sql_database::refine_view_in(%s)", source);
    std::wstring text = prepare_view_in(names, source);
    replace_each(text, L"isnull", L"ifnull", 6, two_arguments);
    replace_each(text, L"getdate", L"curdate", 7, any_hit);
    // Only the word time itself: a name such as datetime or time_zone stays.
    replace_each(text, L"time", L"curtime", 4,
                 [](const std::wstring& t, std::ptrdiff_t pos) { return whole_word(t, pos, 4); });
    replace_each(text, L"len(", L"length(", 4, word_start);
    drop_datediff_unit(text);
    replace_each(text, L"dateadd", L"date_add", 7, two_arguments);
    return text + L";";
}

std::wstring dmp_refine_view_in(const udb_names_map& names, const std::wstring& source) {
    tk_logger::write(tk_log_detail, L"dmp_database::refine_view_in(%s)", source);
    std::wstring text = prepare_view_in(names, source);
    replace_each(text, L"isnull", L"ifnull", 6, two_arguments);
    replace_each(text, L"getdate", L"curdate", 7, any_hit);
    drop_datediff_unit(text);
    replace_each(text, L"dateadd", L"date_add", 7, two_arguments);
    return text + L";";
}
