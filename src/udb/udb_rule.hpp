#pragma once
// The hook for user-defined conversion rules, consulted by the column-type
// and literal builders. Neither program registers a rule, so every test
// answers false and the builders take their own path.

#include <memory>
#include <string>
#include <vector>

#include "tk/tk_singleton.hpp"
#include "udb/udb_schema.hpp"

class udb_conversion_rule {
  public:
    virtual ~udb_conversion_rule() = default;
    virtual bool takes(const t_ftd& column) const = 0;
    virtual bool takes(const ole_variant& value) const = 0;
    virtual std::wstring column_type(const t_ftd& column) const = 0;
    virtual std::wstring literal(const ole_variant& value) const = 0;
};

// The rule registry, reached as a singleton when one exists.
class udb_custom_conversion : public tk_singleton<udb_custom_conversion> {
  public:
    void add_rule(std::unique_ptr<udb_conversion_rule> rule) { rules_.push_back(std::move(rule)); }

    // Whether a registered rule takes the column / the value.
    static bool is_acceptable1(const t_ftd& column);
    static bool is_acceptable2(const ole_variant& value);
    // The text of the first rule that takes the argument; empty without rules.
    static std::wstring handle1(const t_ftd& column);
    // With rules but none taking the value: an internal error.
    static std::wstring handle2(const ole_variant& value);

    template <typename T>
    const udb_conversion_rule* find_rule(const T& arg) const {
        for (const auto& rule : rules_)
            if (rule->takes(arg))
                return rule.get();
        return nullptr;
    }

  private:
    std::vector<std::unique_ptr<udb_conversion_rule>> rules_;
};
