#include "sql/sql_view.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/text_locale.hpp"
#include "sql/sql_db.hpp"
#include "sql/sql_engine.hpp"
#include "sql/sql_vali.hpp"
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

// The position after the quoted literal or name that starts at `i` (the
// end of the text when it is not closed), or `i` when none starts there.
// A doubled quote stands for one; in literals a backslash escapes the next
// character, as the session's sql_mode has no NO_BACKSLASH_ESCAPES.
std::size_t skip_quoted(const std::wstring& text, std::size_t i) {
    const wchar_t quote = text[i];
    if (quote != L'\'' && quote != L'"' && quote != L'`')
        return i;
    for (std::size_t k = i + 1; k < text.size(); ++k) {
        if (text[k] == L'\\' && quote != L'`') {
            ++k;
        } else if (text[k] == quote) {
            if (k + 1 < text.size() && text[k + 1] == quote)
                ++k;
            else
                return k + 1;
        }
    }
    return text.size();
}

// [name] becomes `name` outside quoted literals and names; a backquote
// inside the brackets is doubled.
std::wstring brackets_to_backquotes(const std::wstring& text) {
    std::wstring out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t after_quote = skip_quoted(text, i);
        if (after_quote != i) {
            out.append(text, i, after_quote - i);
            i = after_quote;
        } else if (text[i] == L'[') {
            out += L'`';
            for (++i; i < text.size() && text[i] != L']'; ++i) {
                if (text[i] == L'`')
                    out += L'`';
                out += text[i];
            }
            out += L'`';
            ++i;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The positions of the commas between the arguments of the call whose
// opening parenthesis is at `open`, quoted text and nested calls passed
// over; empty with `closed` false when the call is not closed.
std::vector<std::size_t> argument_commas(const std::wstring& text, std::size_t open, bool& closed) {
    std::vector<std::size_t> commas;
    int depth = 0;
    closed = false;
    std::size_t k = open;
    while (k < text.size()) {
        const std::size_t after_quote = skip_quoted(text, k);
        if (after_quote != k) {
            k = after_quote;
            continue;
        }
        if (text[k] == L'(') {
            ++depth;
        } else if (text[k] == L')') {
            if (--depth == 0) {
                closed = true;
                return commas;
            }
        } else if (text[k] == L',' && depth == 1) {
            commas.push_back(k);
        }
        ++k;
    }
    return {};
}

std::size_t argument_count(const std::wstring& text, std::size_t open) {
    bool closed = false;
    const auto commas = argument_commas(text, open, closed);
    return closed ? commas.size() + 1 : 0;
}

// The MySQL unit of a DATEDIFF date part, or empty for one MySQL lacks.
std::wstring timestampdiff_unit(std::wstring part) {
    static const std::pair<const wchar_t*, const wchar_t*> units[] = {
        {L"year", L"YEAR"},       {L"yy", L"YEAR"},    {L"yyyy", L"YEAR"},
        {L"quarter", L"QUARTER"}, {L"qq", L"QUARTER"}, {L"q", L"QUARTER"},
        {L"month", L"MONTH"},     {L"mm", L"MONTH"},   {L"m", L"MONTH"},
        {L"dayofyear", L"DAY"},   {L"dy", L"DAY"},     {L"y", L"DAY"},
        {L"day", L"DAY"},         {L"dd", L"DAY"},     {L"d", L"DAY"},
        {L"weekday", L"DAY"},     {L"dw", L"DAY"},     {L"w", L"DAY"},
        {L"week", L"WEEK"},       {L"wk", L"WEEK"},    {L"ww", L"WEEK"},
        {L"hour", L"HOUR"},       {L"hh", L"HOUR"},    {L"minute", L"MINUTE"},
        {L"mi", L"MINUTE"},       {L"n", L"MINUTE"},   {L"second", L"SECOND"},
        {L"ss", L"SECOND"},       {L"s", L"SECOND"},   {L"microsecond", L"MICROSECOND"},
        {L"mcs", L"MICROSECOND"},
    };
    part = tk_trim(part);
    for (const auto& [name, unit] : units) {
        if (tk_wstring::compare_nocase(part, name) == 0)
            return unit;
    }
    return {};
}

// Rewrites the call of the word at `start` (`length` characters, its
// opening parenthesis at `open`) into MySQL syntax; returns where the scan
// goes on.
std::size_t rewrite_call(std::wstring& text, std::size_t start, std::size_t length,
                         std::size_t open) {
    const std::wstring word = text.substr(start, length);
    auto is = [&](const wchar_t* name) { return tk_wstring::compare_nocase(word, name) == 0; };
    auto rename = [&](const std::wstring& to) {
        text.replace(start, length, to);
        return start + to.size();
    };
    // ISNULL(a, b) and DATEADD(d, interval ...) of two arguments; MySQL's
    // own ISNULL(a) tests for NULL and stays.
    if ((is(L"isnull") || is(L"dateadd")) && argument_count(text, open) == 2)
        return rename(is(L"isnull") ? L"ifnull" : L"date_add");
    // The date and the time of day, as GETDATE gives them.
    if (is(L"getdate") && argument_count(text, open) == 1)
        return rename(L"NOW");
    // TIME() without arguments is the time of day; MySQL's TIME(x) takes
    // the time part of its argument and stays.
    if (is(L"time")) {
        std::size_t k = open + 1;
        while (k < text.size() && text[k] == L' ')
            ++k;
        if (k < text.size() && text[k] == L')')
            return rename(L"curtime");
    }
    // LEN counts characters; MySQL's LENGTH would count bytes.
    if (is(L"len"))
        return rename(L"CHAR_LENGTH");
    // DATEDIFF(part, a, b) counts from a to b in that part; MySQL's DATEDIFF
    // takes two dates and counts days from the second to the first, so the
    // call becomes TIMESTAMPDIFF with the part as its unit. A part MySQL has
    // no unit for leaves the call as it is, for the server to refuse.
    if (is(L"datediff")) {
        bool closed = false;
        const auto commas = argument_commas(text, open, closed);
        if (closed && commas.size() == 2) {
            const std::wstring unit =
                timestampdiff_unit(text.substr(open + 1, commas[0] - open - 1));
            tk_logger::write(tk_log_detail, L"DATEDIFF unit '%s'", unit);
            if (!unit.empty()) {
                const std::wstring head = L"TIMESTAMPDIFF(" + unit + L",";
                text.replace(start, commas[0] + 1 - start, head);
                return start + head.size();
            }
        }
    }
    return start + length;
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
    std::wstring text =
        brackets_to_backquotes(names.do_global_replace1(collapse_blanks(source), L"`", L"`"));
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t after_quote = skip_quoted(text, i);
        if (after_quote != i) {
            i = after_quote;
            continue;
        }
        if (!is_word_char(text[i]) || (i > 0 && is_word_char(text[i - 1]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_word_char(text[end]))
            ++end;
        std::size_t open = end;
        while (open < text.size() && text[open] == L' ')
            ++open;
        if (open >= text.size() || text[open] != L'(') {
            i = end;
            continue;
        }
        i = rewrite_call(text, i, end - i, open);
    }
    return text + L";";
}

std::wstring dmp_refine_view_in(const udb_names_map& names, const std::wstring& source) {
    tk_logger::write(tk_log_detail, L"dmp_database::refine_view_in(%s)", source);
    // A dump file is loaded into the same servers: the same rewrites hold.
    return sql_refine_view_in(names, source);
}

std::wstring sql_database::refine_view_in(const std::wstring& text) const {
    return sql_refine_view_in(names_map, text);
}

void sql_database::create_views(const std::map<std::wstring, std::wstring>& views) {
    tk_logger::write(tk_log_entry, "sql_database::create_views");
    const std::unique_ptr<udb_validator> validator =
        sql_engine::instance().create_tn_validator({}, {});
    // A view text that holds a second statement must be refused whole,
    // whatever an option file asked of the client.
    sql_engine::instance().settle();
    if (mysql_set_server_option(mysql, MYSQL_OPTION_MULTI_STATEMENTS_OFF) != 0)
        tk_logger::write(tk_log_entry, "Cannot turn OFF multi-statements: %s", mysql_error(mysql));
    const std::set<std::wstring> losers = udb_case_losers(views);
    for (const auto& [view, text] : views) {
        tk_logger::write(tk_log_detail, L"Processing '%s'", view);
        tk_logger::write(tk_log_detail, L"\t'%s'", text);
        try {
            // Leading blanks and line breaks do not make a SELECT something else.
            if (!tk_wstring::begins_with(tk_trim_left(collapse_blanks(text)), L"select", false)) {
                tk_logger::write(tk_log_entry, "Skip non-select query");
                continue;
            }
            // Named as tables are, from the view's own name alone.
            const std::wstring destination =
                udb_stable_name(*validator, view, view, !losers.count(view));
            if (destination != view) {
                // Recorded first, so this text and the later ones name the
                // view by its new name.
                names_map.add_tn_mapping(view, destination);
                tk_logger::write(tk_log_entry, L"Store generated view name '%s'", destination);
            }
            query(L"CREATE OR REPLACE VIEW " + mysql_quote_name(destination) + L" AS " +
                  refine_view_in(text));
        } catch (const tk_exception& e) {
            tk_logger::write(tk_log_entry, "Error while creating view:\n%s\n", e.message());
            report(L"View '" + view + L"'", e);
        }
    }
}
