/*
 * Checks a name against one side's length limit, reserved words and illegal characters, and
 * against the names recorded as already in use, and derives a replacement when either check
 * refuses it. get_safe_name drives both checks, first on the cleaned name and then on numbered
 * candidates. mapped_pairs only records the pairs given to add_mapped_pair.
 */
#include "udb/udb_vali.hpp"

#include <algorithm>

#include "tk/tk_exception.hpp"
#include "tk/tk_format.hpp"
#include "tk/tk_log.hpp"
#include "tk/tk_utils.hpp"

udb_validator::udb_validator(int max_len_) : max_len(max_len_) {
    tk_logger::write(tk_log_entry, "udb_validator::ctor");
}

bool udb_validator::is_acceptable(const std::wstring& name) {
    tk_logger::write(tk_log_entry, "udb_validator::is_acceptable(%s)", name);
    // A limit of 0 skips the length test; the tests run in this order and the first refusal ends
    // the check.
    if (max_len != 0 && name.size() > static_cast<std::size_t>(max_len)) {
        tk_logger::write(tk_log_detail, "The name is too long");
        return false;
    }
    for (const auto& restricted : restricted_names) {
        if (tk_wstring::compare_nocase(name, restricted) == 0) {
            tk_logger::write(tk_log_entry, "The name is restricted");
            return false;
        }
    }
    for (wchar_t c : illegal_chars) {
        if (name.find(c) != std::wstring::npos) {
            tk_logger::write(tk_log_entry, "The name contains illegal: %c", c);
            return false;
        }
    }
    return true;
}

bool udb_validator::is_duplicated(const std::wstring& name) {
    tk_logger::write(tk_log_entry, "udb_validator::is_duplicated(%s)", name);
    for (const auto& existing : existing_names) {
        tk_logger::write(tk_log_detail, "Processing %s", existing);
        if (tk_wstring::compare_nocase(name, existing) == 0) {
            tk_logger::write(tk_log_entry, "Name is duplicated");
            return true;
        }
    }
    return false;
}

std::wstring udb_validator::get_safe_name(const std::wstring& source) {
    tk_logger::write(tk_log_detail, "udb_validator::get_safe_name(%s)", source);
    std::wstring name = source;
    // A name over the limit is cut to one character less than the limit: limit 10 and
    // "customer_id" (11 characters) gives "customer_".
    if (max_len > 0 && name.size() > static_cast<std::size_t>(max_len))
        name.resize(max_len - 1);
    for (wchar_t c : illegal_chars)
        std::replace(name.begin(), name.end(), c, L'_');
    if (is_acceptable(name) && !is_duplicated(name))
        return name;

    // Room for five digits; a limit below six leaves no stem at all.
    if (max_len > 0 && name.size() > static_cast<std::size_t>(std::max(max_len - 5, 0)))
        name.resize(static_cast<std::size_t>(std::max(max_len - 6, 0)));
    // Worked: limit 10 and "customer_" refused; its nine characters exceed 5, so it is cut to
    // "cust", and "cust00000", "cust00001" and so on are tried, each nine characters long.
    for (int i = 0; i < 100000; ++i) {
        std::wstring candidate = tk::format(L"%s%05d", name, i);
        if (is_acceptable(candidate) && !is_duplicated(candidate))
            return candidate;
    }
    // Reached only when all 100000 numbered candidates are refused.
    throw tk_mail_assertion("udb_vali", 54);
}

void udb_validator::add_existing_name(const std::wstring& name) {
    tk_logger::write(tk_log_detail, "udb_validator::add_existing_name(%s)", name);
    existing_names.push_back(name);
}

void udb_validator::add_mapped_pair(const std::wstring& unsafe, const std::wstring& safe) {
    tk_logger::write(tk_log_detail, "udb_validator::add_mapped_pair(%s,%s)", unsafe, safe);
    mapped_pairs.try_emplace(unsafe, safe);
}
