#pragma once

// The slot that hands the latest picture to exactly one page. Storing moves the text in;
// taking moves it out and leaves the empty text. The lock covers only the exchange of
// the text itself, never the building or sending of a picture.

#include <mutex>
#include <string>
#include <utility>

namespace vm {

class ShotStore {
  public:
    void store(std::string&& picture)
    {
        std::string old;
        {
            std::lock_guard guard(m_lock);
            old = std::exchange(m_picture, std::move(picture));
        }
        // The replaced picture is freed after the lock is released.
    }

    std::string take()
    {
        std::lock_guard guard(m_lock);
        return std::exchange(m_picture, std::string());
    }

  private:
    std::mutex m_lock;
    std::string m_picture; // a PNG data URL, or empty when no picture waits
};

} // namespace vm
