#pragma once
// A cursor over the program's arguments, matched by prefix against an
// option table.

#include <string>
#include <string_view>
#include <vector>

// One row of an option table: the option's prefix (with its '=' when it
// takes a value). A table ends with a row of empty text, which matches any
// argument.
struct cmd_line_option {
    int id;
    const char* text;
};

class TCmdLine {
  public:
    virtual ~TCmdLine() = default;
    virtual void advance() = 0;
    virtual bool has_more() const = 0;

    // The id of the current argument, -1 when it matched no option. An
    // internal error when no argument is left.
    int get_id() const;
    // The current argument after the matched prefix.
    std::string get_value() const;

  protected:
    int id_ = -1;
    std::string value_;
};

// The narrow (UTF-8) arguments of main().
class ansi_cmd_line : public TCmdLine {
  public:
    // Starts at the argument after the program's name.
    ansi_cmd_line(int argc, char** argv, const cmd_line_option* options);

    void advance() override;
    bool has_more() const override { return remaining_ > 0; }

    // Arguments that matched no option, in order. There is no limit on
    // their number: the caller refuses them with its usage text.
    const std::vector<std::string>& positional() const noexcept { return positional_; }
    // The index in argv of the current argument.
    int index() const noexcept { return cursor_; }

  private:
    void match(std::string_view argument);

    const cmd_line_option* options_;
    std::vector<std::string> positional_;
    char** argv_;
    int cursor_;
    int remaining_;
};
