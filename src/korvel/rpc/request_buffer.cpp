/*
 * Owns one anonymous memory mapping from take until release, with move operations that hand it
 * over so that exactly one object unmaps it.
 */
#include "korvel/rpc/request_buffer.hpp"

#include <sys/mman.h>

#include <utility>

#include "korvel/error/io_error.hpp"

namespace korvel::rpc {

Result<RequestBuffer> RequestBuffer::take(std::size_t size) {
    // No swap is reserved up front: pages are committed only when written.
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure as MAP_FAILED, not as null; a size of 0 fails here too.
    if (data == MAP_FAILED) return fail(IoError::last_os_error());
    return RequestBuffer(static_cast<std::byte*>(data), size);
}

RequestBuffer::RequestBuffer(RequestBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

RequestBuffer& RequestBuffer::operator=(RequestBuffer&& other) noexcept {
    // Without this test a self-move would unmap the buffer and leave the object empty.
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

RequestBuffer::~RequestBuffer() { release(); }

void RequestBuffer::release() {
    if (data_ != nullptr) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace korvel::rpc
