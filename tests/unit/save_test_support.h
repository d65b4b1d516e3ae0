#pragma once

// Folders and fault injection for the tests of saving pictures. The faults work for root
// too, where permission bits alone stop nothing.

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace vm::test {

class TempFolder {
  public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vm-save.XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
        // Searchable by everyone, so that an unprivileged user can be denied inside it.
        std::filesystem::permissions(m_path, std::filesystem::perms(0755));
    }
    ~TempFolder()
    {
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

inline std::vector<uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

inline std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Every name in the folder, hidden ones included; empty for a folder that does not exist.
inline std::set<std::string> entries(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.insert(entry.path().filename().string());
    return names;
}

// Makes writes past `bytes` in any file fail with EFBIG, as a full disk fails them midway.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit m_old{};
    void (*m_old_handler)(int) = nullptr;
};

// Runs as an unprivileged user while it lives, so that permission bits apply even when the
// tests run as root. `active()` is false where the user cannot be changed.
class Unprivileged {
  public:
    Unprivileged()
    {
        if (::geteuid() != 0) {
            m_active = true;
            return;
        }
        if (::setegid(65534) != 0)
            return;
        if (::seteuid(65534) != 0) {
            [[maybe_unused]] int restored = ::setegid(0);
            return;
        }
        m_active = m_dropped = true;
    }
    ~Unprivileged()
    {
        if (m_dropped) {
            [[maybe_unused]] int user = ::seteuid(0);
            [[maybe_unused]] int group = ::setegid(0);
        }
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

    bool active() const { return m_active; }

  private:
    bool m_active = false;
    bool m_dropped = false;
};

} // namespace vm::test
