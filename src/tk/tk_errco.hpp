#pragma once
// The map from error codes to user messages.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

struct tk_error_item {
    std::uint32_t code;
    const char* text;
};

class tk_error_converter {
  public:
    tk_error_converter(std::size_t count, const tk_error_item* items);

    // Adds the items; a code already in the map keeps its first text.
    // Null items are an internal error.
    void load_map(std::size_t count, const tk_error_item* items);

    // The text of a known code, or an empty text.
    std::string convert(std::uint32_t code) const;

    std::size_t size() const noexcept { return map_.size(); }

  private:
    std::map<std::uint32_t, std::string> map_;
};
