#pragma once

// The CLIPBOARD selection, holding a picture for other programs to paste. The program
// serves the picture itself while it runs; at exit it hands it to a clipboard manager where
// one runs, so that it still pastes afterwards.
//
// Everything here runs on the GTK main thread.

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

typedef struct _GtkClipboard GtkClipboard;

namespace vm::gtk {

class Clipboard {
  public:
    // How long the exit waits at most for a clipboard manager to take the picture. A 3840 x
    // 2160 picture, both types, takes a manager well under a second.
    static constexpr std::chrono::milliseconds store_limit{5000};

    // The clipboard of the default display; an error when no display is open.
    static Result<std::unique_ptr<Clipboard>> open();

    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    // Makes the picture the clipboard's content, offered as exactly two types: "image/png"
    // and "image/bmp". The bytes are kept until another program takes the clipboard, and
    // they outlive this object.
    Result<void> set_image(std::vector<uint8_t> png, std::vector<uint8_t> bmp);

    // Hands the picture to the clipboard manager, if the clipboard still holds it and a
    // manager runs, and waits for the manager to confirm, at most `limit`. Returns at once
    // when there is nothing to hand over or nobody to take it.
    void store_at_exit(std::chrono::milliseconds limit = store_limit);

  private:
    explicit Clipboard(GtkClipboard* clipboard) : m_clipboard(clipboard) {}

    GtkClipboard* m_clipboard = nullptr; // owned by GTK for the life of the display
};

} // namespace vm::gtk
