#pragma once
// The process-wide receiver of handled errors. The run and the front ends
// pass it every exception they catch and can report; it composes the user
// message from the context (the table, or the table and record) and the
// error-code map, and hands it to the front end's display by level.

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "tk/tk_errco.hpp"
#include "tk/tk_singleton.hpp"

class tk_exception;

// The error-code tables of this product. A MySQL error's code is
// 0x400000 | the server's error number.
extern const tk_error_item error_items_mysql[];
extern const std::size_t error_items_mysql_count;
extern const tk_error_item error_items_pgs[];
extern const std::size_t error_items_pgs_count;

inline constexpr std::uint32_t mysql_error_code(std::uint32_t server_error) {
    return 0x400000u | server_error;
}

// `code` is a MySQL error of a login refused for its authentication method
// (the error table gives these its authentication advice).
bool mysql_auth_method_error(std::uint32_t code);

class error_handler : public tk_singleton<error_handler> {
  public:
    error_handler(std::size_t count, const tk_error_item* items);
    ~error_handler() override;

    void load_err_map(std::size_t count, const tk_error_item* items);

    // The prefix of the next messages: a table, or "table, record #n".
    void set_context(const std::wstring& text);
    void set_context(const std::wstring& text, std::int64_t record);
    void clear_context() {
        context.clear();
        after.clear();
    }

    // Reports the exception. `stop` is 0 when the caller goes on after the
    // report, 1 when it stops anyway. Composes the message, then calls the
    // front end's display.
    void handle(const tk_exception& e, int stop);
    // Anything else that reaches a handler (a library's own exception) is
    // reported as a level-1 error with its message.
    void handle(const std::exception& e, int stop);

    // The shown text: context, ": ", the mapped message or the exception's
    // own (a refused login, 1045, and a server not reached get both), then
    // `after` as a sentence of its own when set, line feeds turned into
    // blanks. Level-2 errors are not composed: their own message, which the front end reports as an
    // internal error.
    std::string compose(const tk_exception& e) const;

    std::string context;
    // A sentence that follows the message (what an error that ends the run
    // leaves unconverted, say); cleared with the context.
    std::string after;
    std::uint8_t silent = 0;

  protected:
    // What the front end does with a composed message. The core keeps the
    // messages of levels 0 and 1 (the finish page lists them).
    virtual void display(const tk_exception& e, const std::string& text, int stop);

  public:
    std::vector<std::string> messages;  // every message kept by display

  private:
    tk_error_converter map_;
};
