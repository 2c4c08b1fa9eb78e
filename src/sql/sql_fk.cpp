#include "sql/sql_fk.hpp"

#include "sql/sql_engine.hpp"
#include "sql/sql_view.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

namespace {

std::wstring trimmed(const std::wstring& text) {
    const auto first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos)
        return {};
    return text.substr(first, text.find_last_not_of(L' ') - first + 1);
}

// A name at `k`: backquoted (a doubled backquote inside is one) or bare up
// to a blank, '.' or '('. `k` ends after it.
std::wstring read_name(const std::wstring& line, std::size_t& k) {
    std::wstring out;
    if (k < line.size() && line[k] == L'`') {
        for (++k; k < line.size(); ++k) {
            if (line[k] == L'`') {
                if (k + 1 < line.size() && line[k + 1] == L'`') {
                    out += L'`';
                    ++k;
                    continue;
                }
                ++k;
                break;
            }
            out += line[k];
        }
        return out;
    }
    while (k < line.size() && line[k] != L' ' && line[k] != L'.' && line[k] != L'(')
        out += line[k++];
    return out;
}

}  // namespace

sql_fk_parser::sql_fk_parser(const std::wstring& table, const std::string& text) : table_(table) {
    tk_logger::write(tk_log_entry, "sql_fk_parser::ctor(%s)", text);
    const std::wstring wide = tk_utf8_to_unicode(text);
    std::size_t start = 0;
    while (true) {
        const std::size_t end = wide.find(L'\n', start);
        lines_.push_back(wide.substr(start, end == std::wstring::npos ? end : end - start));
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
}

void sql_fk_parser::do_parse(std::vector<udb_relationship>& fk_cache) const {
    tk_logger::write(tk_log_entry, "sql_fk_parser::do_parse");
    tk_logger::write(tk_log_detail, "Got %d chunks", lines_.size());
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        tk_logger::write(tk_log_detail, "Processing FK chunk #%d", i);
        const std::wstring line = trimmed(lines_[i]);
        const std::ptrdiff_t c = ci_find(line, L"CONSTRAINT ");
        if (c < 0) {
            tk_logger::write(tk_log_detail, "CONSTRAINT is not found");
            continue;
        }
        const std::ptrdiff_t f = ci_find(line, L" FOREIGN KEY");
        if (f < 0 || f < c + 11) {
            tk_logger::write(tk_log_detail, "FOREIGN KEY is not found");
            continue;
        }
        std::wstring fk_name =
            line.substr(static_cast<std::size_t>(c) + 11, static_cast<std::size_t>(f - c - 11));
        {
            // The name as written: backquoted with doubled backquotes inside.
            std::wstring name_text = trimmed(fk_name);
            std::size_t k = 0;
            fk_name = name_text.empty() ? std::wstring() : read_name(name_text, k);
        }
        tk_logger::write(tk_log_detail, "Got FK name: %s", fk_name);
        const std::ptrdiff_t r = ci_find(line, L"REFERENCES ", static_cast<std::size_t>(f));
        if (r < 0) {
            tk_logger::write(tk_log_detail, "REFERENCES is not found");
            continue;
        }
        const std::wstring fk_list = trimmed(
            line.substr(static_cast<std::size_t>(f) + 12, static_cast<std::size_t>(r - f - 12)));
        tk_logger::write(tk_log_detail, "Got FK columns: %s", fk_list);
        std::size_t k = static_cast<std::size_t>(r) + 11;
        while (k < line.size() && line[k] == L' ')
            ++k;
        std::wstring pk_table = read_name(line, k);
        // A table of another database is written `db`.`table`.
        if (k < line.size() && line[k] == L'.') {
            ++k;
            pk_table = read_name(line, k);
        }
        tk_logger::write(tk_log_detail, "Got PK table: %s", pk_table);
        k = line.find(L'(', k);
        std::wstring pk_list;
        if (k == std::wstring::npos) {
            k = line.size();
        } else {
            // Up to the closing parenthesis outside backquotes.
            bool quoted = false;
            std::size_t end = k + 1;
            for (; end < line.size(); ++end) {
                if (line[end] == L'`')
                    quoted = !quoted;
                else if (line[end] == L')' && !quoted)
                    break;
            }
            pk_list = trimmed(line.substr(k + 1, end - k - 1));
            k = end;
        }
        tk_logger::write(tk_log_detail, "Got PK columns: %s", pk_list);
        if (k < line.size() && line[k] == L')')
            ++k;
        std::wstring rule = line.substr(std::min(k, line.size()));
        if (!rule.empty() && rule.back() == L',')
            rule.pop_back();
        rule = trimmed(rule);
        tk_logger::write(tk_log_detail, "Got FK rule: %s", rule);
        std::vector<std::wstring> fk_fields, pk_fields;
        get_columns(fk_list, fk_fields);
        get_columns(pk_list, pk_fields);
        fk_cache.emplace_back(fk_name, L"", table_, pk_table, fk_fields, pk_fields, rule);
    }
}

bool sql_fk_parser::get_columns(const std::wstring& list, std::vector<std::wstring>& names) {
    tk_logger::write(tk_log_detail, "sql_fk_parser::get_columns");
    bool inside = false;
    std::wstring name;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] != L'`') {
            if (inside)
                name += list[i];
            continue;
        }
        if (inside && i + 1 < list.size() && list[i + 1] == L'`') {
            name += L'`';
            ++i;
            continue;
        }
        if (inside) {
            tk_logger::write(tk_log_detail, "GOT FK COLUMN: %s", name);
            names.push_back(name);
            name.clear();
        }
        inside = !inside;
    }
    return true;
}

sql_field_finder::sql_field_finder(const udb_record& record)
    : validator_(sql_engine::instance().create_fn_validator(record)) {
    tk_logger::write(tk_log_detail, "sql_field_finder::ctor");
    intialize(record);
}

sql_field_finder::~sql_field_finder() = default;

void sql_field_finder::intialize(const udb_record& record) {
    tk_logger::write(tk_log_detail, "sql_field_finder::intialize");
    // The same steps as the CREATE TABLE builder's column naming, so both
    // arrive at the same safe names.
    for (std::size_t i = 0; i < record.size(); ++i) {
        const std::wstring& field = record[i].name;
        std::wstring name = field;
        if (!validator_->is_acceptable(field)) {
            name = validator_->get_safe_name(field);
            tk_logger::write(tk_log_detail, "GOT SAFE NAME: %s->%s", field, name);
            validator_->add_existing_name(name);
        }
        validator_->restricted_names.push_back(name);
        names_.push_back(name);
    }
}

std::int32_t sql_field_finder::get_field_idx(const std::wstring& column) const {
    tk_logger::write(tk_log_detail, "sql_field_finder::get_field_idx(%s)", column);
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == column)
            return static_cast<std::int32_t>(i);
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (tk_wstring::compare_nocase(names_[i], column) == 0)
            return static_cast<std::int32_t>(i);
    return -1;
}
