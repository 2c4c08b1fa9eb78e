// Linked into a test build of a program: every operator new of more bytes
// than TARNWELL_TEST_NEW_LIMIT says fails with std::bad_alloc, as it does
// for a program whose memory runs out. A sanitizer's own operator new ends
// the process on a failed allocation instead of throwing, and a limit on
// the address space cannot be set under it, so tests of how a program
// tells that it ran out of memory start this build. The program itself
// reads no such setting.

#include <cstdlib>
#include <new>

namespace {

std::size_t limit() {
    static const std::size_t value = [] {
        const char* text = std::getenv("TARNWELL_TEST_NEW_LIMIT");
        return text ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10)) : 0;
    }();
    return value;
}

void* allocate(std::size_t size) {
    if (limit() != 0 && size > limit())
        return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
