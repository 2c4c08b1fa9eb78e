#include "pgs/pgs_write.hpp"

#include <pqxx/pqxx>

pgs_write_work::pgs_write_work(pqxx::connection_base& conn, const std::string& name)
    : work(conn, name) {
    work.exec0("SET TRANSACTION READ WRITE");
}

bool pgs_notice_collector::operator()(const char message[]) noexcept {
    try {
        std::string text = message ? message : "";
        const auto head = text.find(":  ");
        if (head != std::string::npos && head < 10)
            text.erase(0, head + 3);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        notices.push_back(std::move(text));
    } catch (...) {
    }
    return true;
}
