/*
 * Keeps a table's indexes distinct by name with letter case ignored, answers questions about index
 * names and columns, and turns a foreign key's rule text into SQL clauses. Every name lookup goes
 * through same_name, but is_idx_field compares columns exactly. push_back merges an index into an
 * existing one of the same name, ranking primary over unique over plain. fk_rule_clause splits the
 * rule into lower-cased words, then reads "on", an event and an action from a fixed table, so its
 * output is built only from literal keywords.
 */
#include "udb/udb_idx.hpp"

#include <algorithm>

#include "tk/tk_exception.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {
// Case is ignored, so "PK_Orders" and "pk_orders" name one index.
bool same_name(const std::wstring& a, const std::wstring& b) {
    return tk_wstring::compare_nocase(a, b) == 0;
}
}  // namespace

bool udb_index::starts_with_fields(const std::vector<std::wstring>& list) const {
    tk_logger::write(tk_log_detail, "udb_index(%s)::starts_with_fields", name);
    // A list longer than the index cannot be its prefix; this test also keeps fields[i] in range
    // in the loop below.
    if (fields.size() < list.size())
        return false;
    // Compares position by position; an empty list skips the loop and returns true.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!same_name(list[i], fields[i])) {
            tk_logger::write(tk_log_detail, "Field '%s' not found", list[i]);
            return false;
        }
    }
    tk_logger::write(tk_log_detail, "starts_with_fields returns true");
    return true;
}

// The negation of is_acceptable_name: true when some index has the name in any letter case.
bool udb_indexes::find2(const std::wstring& name) const {
    tk_logger::write(tk_log_detail, "udb_indexes::find2");
    return std::any_of(begin(), end(), [&](const udb_index& i) { return same_name(i.name, name); });
}

bool udb_indexes::is_acceptable_name(const std::wstring& name) const {
    tk_logger::write(tk_log_detail, "udb_indexes::is_acceptable_name(%s)", name);
    return std::none_of(begin(), end(),
                        [&](const udb_index& i) { return same_name(i.name, name); });
}

udb_index& udb_indexes::get_index(const std::wstring& name) {
    tk_logger::write(tk_log_detail, "udb_indexes::get_index(%s)", name);
    auto it =
        std::find_if(begin(), end(), [&](const udb_index& i) { return same_name(i.name, name); });
    // An absent name throws rather than returning a reference to nothing; find2 tells beforehand
    // whether the name exists.
    if (it == end())
        throw tk_mail_assertion("..\\UDB/udb_idx", 187);
    return *it;
}

bool udb_indexes::is_idx_field(const std::wstring& column, bool primary_only) const {
    tk_logger::write(tk_log_detail, "udb_indexes::is_idx_field(%s)", column);
    for (const auto& index : *this) {
        // With primary_only set, indexes that are not primary are passed over.
        if (primary_only && !index.primary)
            continue;
        // Exact, case-sensitive comparison, unlike the name lookups of this class.
        if (std::find(index.fields.begin(), index.fields.end(), column) != index.fields.end()) {
            tk_logger::write(tk_log_detail, "index field");
            return true;
        }
    }
    tk_logger::write(tk_log_detail, "non-index field");
    return false;
}

bool udb_indexes::has_index_on_fields(const std::vector<std::wstring>& list) const {
    tk_logger::write(tk_log_detail, "udb_indexes::has_index_on_fields");
    // any_of over an empty collection is false, so with no indexes even an empty list gives false.
    return std::any_of(begin(), end(),
                       [&](const udb_index& i) { return i.starts_with_fields(list); });
}

void udb_indexes::push_back(const udb_index& index) {
    tk_logger::write(tk_log_detail, "udb_indexes::push_back(%s)", index.name);
    auto it = std::find_if(begin(), end(),
                           [&](const udb_index& i) { return same_name(i.name, index.name); });
    // When the name exists and neither side is primary or unique, no branch matches and the first
    // definition stays unchanged.
    if (it == end()) {
        tk_logger::write(tk_log_entry, "Index does not exist, add it");
        std::vector<udb_index>::push_back(index);
    } else if (it->primary) {
        tk_logger::write(tk_log_entry, "Primary key with the same name exists, skip it.");
    } else if (index.primary) {
        tk_logger::write(tk_log_entry, "Upgrade existing index to primary key.");
        *it = index;
    } else if (it->unique) {
        tk_logger::write(tk_log_entry, "Unique index with the same name exists, skip it.");
    } else if (index.unique) {
        tk_logger::write(tk_log_entry, "Set unique attribute for existing index.");
        *it = index;
    }
}

// The ON DELETE and ON UPDATE clauses of a rule text, each rebuilt from
// the keywords it holds (" ON DELETE SET NULL ON UPDATE CASCADE"); empty
// for an empty text, which leaves the server's default (RESTRICT). Any
// other word raises (level 0), so no text of the rule reaches the statement.
std::wstring fk_rule_clause(const std::wstring& rule) {
    std::vector<std::wstring> words;
    std::wstring word;
    // The appended blank flushes the last word inside the loop; words are lower-cased so keywords
    // match in any case.
    for (wchar_t c : rule + L" ") {
        if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
            if (!word.empty())
                words.push_back(tk_wstring::to_lower(word));
            word.clear();
        } else {
            word += c;
        }
    }
    // Each action is matched as a whole word sequence, so "set" alone matches nothing and "set
    // null" cannot be taken for "set default".
    static const std::pair<std::vector<std::wstring>, const wchar_t*> actions[] = {
        {{L"cascade"}, L"CASCADE"},         {{L"restrict"}, L"RESTRICT"},
        {{L"set", L"null"}, L"SET NULL"},   {{L"set", L"default"}, L"SET DEFAULT"},
        {{L"no", L"action"}, L"NO ACTION"},
    };
    std::wstring clause;
    bool seen_delete = false, seen_update = false;
    std::size_t k = 0;
    // Builds the exception without throwing it, so each refusal site reads throw refuse().
    auto refuse = [&] {
        return tk_exception(L"Foreign key rule '" + rule + L"' is not understood",
                            tk_level_continue);
    };
    // Each pass consumes "on", an event and one action. Example: "on delete set null" moves k from
    // 0 to 2 to 4 and gives " ON DELETE SET NULL".
    while (k < words.size()) {
        if (words[k] != L"on" || k + 1 >= words.size())
            throw refuse();
        // The reference is taken before the word is checked; the next test throws for any word but
        // delete or update, so seen_update is marked only for a real update.
        bool& seen = words[k + 1] == L"delete" ? seen_delete : seen_update;
        // A repeated event, such as two ON DELETE clauses, is refused, so each event appears at
        // most once.
        if ((words[k + 1] != L"delete" && words[k + 1] != L"update") || seen)
            throw refuse();
        seen = true;
        const wchar_t* event = words[k + 1] == L"delete" ? L" ON DELETE " : L" ON UPDATE ";
        k += 2;
        const wchar_t* action = nullptr;
        // The first matching spelling wins, and k moves past all of its words.
        for (const auto& [spelling, keyword] : actions) {
            if (k + spelling.size() <= words.size() &&
                std::equal(spelling.begin(), spelling.end(), words.begin() + k)) {
                action = keyword;
                k += spelling.size();
                break;
            }
        }
        // An event with no action after it, or with an unknown one, refuses the whole rule.
        if (!action)
            throw refuse();
        clause += event;
        clause += action;
    }
    return clause;
}
