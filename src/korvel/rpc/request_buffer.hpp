// The receive buffer of one request. It is mapped memory that the kernel backs
// with pages only as a read fills them, so a connection that waits with its
// full-size buffer costs address space, not memory, and a request costs only
// the pages its bytes occupy.
#pragma once

#include <cstddef>
#include <span>

#include "korvel/error/error.hpp"

namespace korvel::rpc {

class RequestBuffer {
public:
    // Io OutOfMemory (or the kind of the mapping's failure) when no room is left.
    static Result<RequestBuffer> take(std::size_t size);

    RequestBuffer(RequestBuffer&& other) noexcept;
    RequestBuffer& operator=(RequestBuffer&& other) noexcept;
    RequestBuffer(const RequestBuffer&) = delete;
    RequestBuffer& operator=(const RequestBuffer&) = delete;
    ~RequestBuffer();

    std::span<std::byte> bytes() const { return {data_, size_}; }

private:
    RequestBuffer(std::byte* data, std::size_t size) : data_(data), size_(size) {}
    void release();

    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace korvel::rpc
