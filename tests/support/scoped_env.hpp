#pragma once
// An environment variable set, or removed, for the life of the object: the
// client libraries' settings (PGUSER, MYSQL_TCP_PORT, HOME for their files)
// as a test gives them to the programs it starts.

#include <stdlib.h>

#include <optional>
#include <string>

class scoped_env {
  public:
    // `value` null: the variable is removed.
    scoped_env(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    scoped_env(const char* name, const std::string& value)
        : scoped_env(name, std::optional<std::string>(value)) {}
    scoped_env(const char* name, const char* value)
        : scoped_env(name, std::optional<std::string>(value)) {}
    ~scoped_env() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};
