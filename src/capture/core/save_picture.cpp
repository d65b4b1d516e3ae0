#include "capture/core/save_picture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vm {

namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

  private:
    int m_fd = -1;
};

Error os_error(int code)
{
    return Error::from(os_error_text(code));
}

Result<void> write_all(int fd, std::span<const uint8_t> bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        bytes = bytes.subspan(size_t(written));
    }
    return {};
}

// The bytes are on the disk before the file gets a name, so that no name ever points at a
// picture that a crash or a power cut could leave cut short.
Result<void> write_durably(int fd, std::span<const uint8_t> bytes)
{
    TRY(write_all(fd, bytes));
    if (::fsync(fd) != 0)
        return os_error(errno);
    return {};
}

bool holds_exactly(int folder, const std::string& name, std::span<const uint8_t> bytes)
{
    FileDescriptor file(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return false;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || uint64_t(info.st_size) != bytes.size())
        return false;
    std::vector<uint8_t> chunk(std::min<size_t>(bytes.size(), 1 << 16));
    size_t offset = 0;
    while (offset < bytes.size()) {
        ssize_t got = ::read(file.get(), chunk.data(), std::min(chunk.size(), bytes.size() - offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || std::memcmp(chunk.data(), bytes.data() + offset, size_t(got)) != 0)
            return false;
        offset += size_t(got);
    }
    return true;
}

enum class Outcome { Placed, Taken, Unsupported };

struct Named {
    std::string name;
    bool placed = false; // false: an earlier picture with the same bytes holds the name
};

// Far more pictures than anyone copies in one second; the bound only keeps a folder full
// of look-alike names from stalling the copy.
constexpr unsigned max_ordinal = 1000;

// Offers the finished file the names of `seconds` in turn until `place` succeeds or finds a
// name that already holds the same bytes. Empty when `place` finds its method unsupported.
template <typename Place>
Result<std::optional<Named>> name_file(int folder, uint64_t seconds, std::span<const uint8_t> bytes,
                                       Place&& place)
{
    for (unsigned ordinal = 1; ordinal <= max_ordinal; ++ordinal) {
        auto name = picture_file_name(seconds, ordinal);
        switch (TRY(place(name))) {
        case Outcome::Placed:
            return std::optional(Named{name, true});
        case Outcome::Unsupported:
            return std::optional<Named>();
        case Outcome::Taken:
            if (holds_exactly(folder, name, bytes))
                return std::optional(Named{name, false});
            break;
        }
    }
    return os_error(EEXIST);
}

// An unnamed file in the folder, linked under its name once complete. Empty when the file
// system offers no unnamed files or no way to link them.
Result<std::optional<std::string>> save_unnamed(int folder, uint64_t seconds, std::span<const uint8_t> bytes)
{
    FileDescriptor file(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!file) {
        // EISDIR comes from kernels that predate O_TMPFILE and open the folder itself.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
            return std::optional<std::string>();
        return os_error(errno);
    }
    TRY(write_durably(file.get(), bytes));

    // Linking through /proc needs no privilege, unlike AT_EMPTY_PATH.
    std::string self = "/proc/self/fd/" + std::to_string(file.get());
    auto named = TRY(name_file(folder, seconds, bytes, [&](const std::string& name) -> Result<Outcome> {
        if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return Outcome::Placed;
        if (errno == EEXIST)
            return Outcome::Taken;
        // No /proc, or a file system without hard links: the named way below still works.
        if (errno == ENOENT || errno == EPERM || errno == EOPNOTSUPP || errno == EXDEV)
            return Outcome::Unsupported;
        return os_error(errno);
    }));
    if (!named)
        return std::optional<std::string>();
    return std::optional(named->name);
}

Result<std::string> create_temporary(int folder, uint64_t seconds, int& fd)
{
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", unsigned(random()));
        // Hidden, so that file managers never show it during the moment it exists.
        std::string name = "." + picture_file_name(seconds) + "." + suffix + ".tmp";
        fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return name;
        if (errno != EEXIST)
            return os_error(errno);
    }
    return os_error(EEXIST);
}

// A hidden temporary file, renamed to its name without replacing anything, or linked where
// the file system refuses that kind of rename.
Result<std::string> save_named(int folder, uint64_t seconds, std::span<const uint8_t> bytes, bool link_only)
{
    int fd = -1;
    auto temporary = TRY(create_temporary(folder, seconds, fd));
    FileDescriptor file(fd);
    bool renamed = false;

    auto named = [&]() -> Result<std::optional<Named>> {
        TRY(write_durably(file.get(), bytes));
        return name_file(folder, seconds, bytes, [&](const std::string& name) -> Result<Outcome> {
            if (!link_only) {
                if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) {
                    renamed = true;
                    return Outcome::Placed;
                }
                if (errno == EEXIST)
                    return Outcome::Taken;
                if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                    return os_error(errno);
                link_only = true;
            }
            if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) == 0)
                return Outcome::Placed;
            if (errno == EEXIST)
                return Outcome::Taken;
            return os_error(errno);
        });
    }();
    if (!renamed)
        ::unlinkat(folder, temporary.c_str(), 0);
    if (named.is_error())
        return named.release_error();
    if (!named.value())
        return os_error(EOPNOTSUPP);
    return named.value()->name;
}

std::string join(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

bool is_folder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

bool file_holds(const std::string& path, std::span<const uint8_t> bytes)
{
    return holds_exactly(AT_FDCWD, path, bytes);
}

std::string os_error_text(int code)
{
    char buffer[256];
    const char* message = ::strerror_r(code, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

Result<void> create_folder_all(const std::string& path)
{
    if (path.empty())
        return os_error(ENOENT);
    if (::mkdir(path.c_str(), 0777) == 0)
        return {};
    int code = errno;
    if (code == ENOENT) {
        auto end = path.find_last_not_of('/');
        auto slash = end == std::string::npos ? std::string::npos : path.rfind('/', end);
        if (slash != std::string::npos) {
            auto parent_end = path.find_last_not_of('/', slash);
            TRY(create_folder_all(parent_end == std::string::npos ? "/" : path.substr(0, parent_end + 1)));
            if (::mkdir(path.c_str(), 0777) == 0)
                return {};
            code = errno;
        }
    }
    // Another copy, or the user, may have made it meanwhile.
    if (is_folder(path))
        return {};
    return os_error(code);
}

std::string picture_file_name(uint64_t seconds, unsigned ordinal)
{
    std::string name = "Vellumark-" + std::to_string(seconds);
    if (ordinal > 1)
        name += "-" + std::to_string(ordinal);
    return name + ".png";
}

Result<std::string> save_new_picture(const std::string& folder, uint64_t seconds,
                                     std::span<const uint8_t> bytes, PlaceMethod first)
{
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return os_error(errno);

    std::optional<std::string> name;
    if (first == PlaceMethod::UnnamedTemporary)
        name = TRY(save_unnamed(dir.get(), seconds, bytes));
    if (!name)
        name = TRY(save_named(dir.get(), seconds, bytes, first == PlaceMethod::HardLink));

    // The picture is complete under its name. Making the folder's new entry durable is
    // best effort: a failure here could not be undone, and reporting it would tell the
    // user that a copy failed whose picture is in the folder.
    (void)::fsync(dir.get());
    return join(folder, *name);
}

} // namespace vm
