/*
 * Makes pixel memory that this process and the compositor both see, and manages its lifetime.
 * ShmBuffer::create sizes and seals a memory file, maps it and has the compositor make a wl_buffer
 * of it; from then on the mapping and the wl_buffer alone carry the memory. MappedBytes owns a
 * mapping and passes it on by moves, which lets the pixels outlive the wl_buffer they came with.
 */
#include "platform/wayland/shm.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <wayland-client.h>

namespace vm::wayland {

namespace {

// Reads errno, so it must run before any other call that may change it.
std::string system_error(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

} // namespace

Result<MappedBytes> MappedBytes::anonymous(size_t size)
{
    // A size of 0 makes mmap fail, and so comes back as an error, not as empty bytes.
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        return Error::from(system_error("mmap"));
    return MappedBytes(static_cast<uint8_t*>(data), size);
}

// The source is left null with size 0, so that its destructor unmaps nothing.
MappedBytes::MappedBytes(MappedBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

MappedBytes& MappedBytes::operator=(MappedBytes&& other) noexcept
{
    if (this != &other) {
        // The mapping held so far is released before the other is taken over; the self-check above
        // keeps that from unmapping the very bytes being moved.
        if (m_data)
            munmap(m_data, m_size);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

MappedBytes::~MappedBytes()
{
    if (m_data)
        munmap(m_data, m_size);
}

Result<std::unique_ptr<ShmBuffer>> ShmBuffer::create(wl_shm* shm, uint32_t width, uint32_t height,
                                                     uint32_t stride, uint32_t format)
{
    // Widened before multiplying: 65536 x 65536 would be 0 in 32 bits and pass the limit below.
    size_t const size = size_t(stride) * height;
    // A pool's size, a buffer's width, height and stride are signed 32-bit numbers in the
    // protocol.
    if (width == 0 || height == 0 || stride < width || size > size_t(INT32_MAX) || width > INT32_MAX ||
        height > INT32_MAX)
        return Error::from("a buffer of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels cannot be shared");

    int const fd = memfd_create("vellumark-shm", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return Error::from(system_error("memfd_create"));
    // The new file is empty; this gives it its length, as zeros that take up memory only when
    // touched.
    if (ftruncate(fd, off_t(size)) < 0) {
        // The message is made before close(), which may overwrite errno.
        auto text = system_error("ftruncate");
        close(fd);
        return Error::from(std::move(text));
    }
    // The compositor maps the file too: it must not be able to shrink under either side.
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL);
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        auto text = system_error("mmap");
        close(fd);
        return Error::from(std::move(text));
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, int32_t(size));
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, int32_t(width), int32_t(height), int32_t(stride), format);
    // The buffer keeps the pool's memory alive on both sides; the file and the pool object
    // are no longer needed.
    wl_shm_pool_destroy(pool);
    // libwayland duplicates a descriptor when it queues the request, so closing this one does not
    // disturb a request not yet sent.
    close(fd);
    return std::unique_ptr<ShmBuffer>(
        new ShmBuffer(MappedBytes(static_cast<uint8_t*>(data), size), buffer, width, height, stride));
}

ShmBuffer::ShmBuffer(MappedBytes bytes, wl_buffer* buffer, uint32_t width, uint32_t height, uint32_t stride)
    : m_bytes(std::move(bytes)), m_buffer(buffer), m_width(width), m_height(height), m_stride(stride)
{
}

ShmBuffer::~ShmBuffer()
{
    if (m_buffer)
        wl_buffer_destroy(m_buffer);
}

void ShmBuffer::prefault()
{
#ifdef MADV_POPULATE_WRITE
    // The result is ignored on purpose: on a kernel that refuses, the buffer works all the same.
    madvise(m_bytes.data(), m_bytes.size(), MADV_POPULATE_WRITE);
#endif
}

MappedBytes ShmBuffer::take_bytes(std::unique_ptr<ShmBuffer> buffer)
{
    // The move empties the buffer's m_bytes, so when `buffer` is destroyed on return it destroys
    // the wl_buffer but leaves the mapping to the caller.
    return std::move(buffer->m_bytes);
}

} // namespace vm::wayland
