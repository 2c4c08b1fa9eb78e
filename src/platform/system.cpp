#include "platform/system.hpp"

#include <unistd.h>

#include <cstring>
#include <vector>

namespace platform {

std::optional<std::string> program_path() {
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(n) < buf.size())
            return std::string(buf.data(), n);
        buf.resize(buf.size() * 2);
    }
}

namespace {
// strerror_r comes in two flavours; each overload picks the right result.
[[maybe_unused]] std::string pick(int rc, const char* buf) {
    return rc == 0 ? std::string(buf) : std::string();
}
[[maybe_unused]] std::string pick(const char* res, const char*) {
    return res ? res : "";
}
}  // namespace

std::string error_text(int error_number) {
    char buf[512] = {};
    return pick(::strerror_r(error_number, buf, sizeof buf), buf);
}

std::optional<std::tm> local_time_now() {
    std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1))
        return std::nullopt;
    std::tm tm{};
    if (!::localtime_r(&now, &tm))
        return std::nullopt;
    return tm;
}

}  // namespace platform
