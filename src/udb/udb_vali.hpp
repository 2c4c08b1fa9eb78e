#pragma once
// Name validation: whether a name is acceptable on one side, and a safe
// replacement when it is not. Each side derives its validators with its own
// length limit, illegal characters and reserved words.

#include <map>
#include <string>
#include <string_view>
#include <vector>

class udb_validator {
  public:
    // `max_len` counts characters; 0 means no limit.
    explicit udb_validator(int max_len);
    virtual ~udb_validator() = default;

    // Not too long, not restricted (case ignored), no illegal character.
    virtual bool is_acceptable(const std::wstring& name);
    // The name is already in use (case ignored).
    virtual bool is_duplicated(const std::wstring& name);
    // An acceptable name not yet in use, made from `name`: cut to the limit,
    // illegal characters replaced by '_', then numbered "00000" to "99999"
    // when still refused. The name returned is not recorded: the caller adds
    // it with add_existing_name before asking for the next one.
    virtual std::wstring get_safe_name(const std::wstring& name);

    void add_existing_name(const std::wstring& name);
    // A name already mapped keeps its first safe name.
    void add_mapped_pair(const std::wstring& unsafe, const std::wstring& safe);

    int max_len;
    std::map<std::wstring, std::wstring> mapped_pairs;
    std::vector<wchar_t> illegal_chars;
    std::vector<std::wstring> restricted_names;
    std::vector<std::wstring> existing_names;
};
