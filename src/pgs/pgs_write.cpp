/*
 * Wraps the client-library pieces that writing needs. pgs_write_work opens a named read-committed,
 * read-write transaction, and pgs_notice_collector keeps the server's notices as cleaned strings.
 * pgs_copy_writer hands finished COPY lines to the library's table writer and later completes it.
 */
#include "pgs/pgs_write.hpp"

#include <pqxx/pqxx>
#include <pqxx/tablewriter>

pgs_write_work::pgs_write_work(pqxx::connection_base& conn, const std::string& name)
    : work(conn, name, pqxx::read_committed, pqxx::read_write) {}

bool pgs_notice_collector::operator()(const char message[]) noexcept {
    try {
        std::string text = message ? message : "";
        // A head such as "NOTICE:  " is removed only when its separator starts within the first
        // ten characters.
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

// libpqxx 6 marks the table writer deprecated in favour of stream_to, which
// cannot take ready-made lines; the writer itself is sound.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

pgs_copy_writer::pgs_copy_writer(pqxx::transaction_base& work, const std::string& quoted_table)
    : writer_(std::make_unique<pqxx::tablewriter>(work, quoted_table)) {}

// Defined here, where pqxx::tablewriter is a complete type, which the unique_ptr's deleter needs.
pgs_copy_writer::~pgs_copy_writer() = default;

void pgs_copy_writer::write_line(const std::string& line) {
    writer_->write_raw_line(line);
}

void pgs_copy_writer::complete() {
    writer_->complete();
}

#pragma GCC diagnostic pop
