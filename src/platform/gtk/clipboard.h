#pragma once

// The CLIPBOARD selection, holding a picture for other programs to paste. The program
// serves the picture itself while it runs; at exit it hands it to a clipboard manager where
// one runs, so that it still pastes afterwards.
//
// Everything here runs on the GTK main thread.

#include "base/result.h"
#include "platform/desktop.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <gdk/gdk.h>
#include <memory>
#include <set>
#include <vector>

typedef struct _GtkClipboard GtkClipboard;
typedef struct _XDisplay Display;

namespace vm::gtk {

class Clipboard final : public ClipboardOwner {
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
    Result<void> set_image(std::vector<uint8_t> png, BitmapMaker bmp) override;

    // Hands the picture to the clipboard manager, if the clipboard still holds it and a
    // manager runs, and waits for the manager to confirm, at most `store_limit`. Returns at once
    // when the clipboard holds another program's content, when no manager runs, and when
    // the manager has taken every type of the picture already (managers that keep a
    // history take each new content as it comes, and some never answer the hand-over).
    void store_at_exit() override;

    ~Clipboard() override;

  private:
    explicit Clipboard(GtkClipboard*);
    static GdkFilterReturn watch_requests(GdkXEvent*, GdkEvent*, gpointer clipboard) noexcept;
    bool manager_has_picture() const;

    GtkClipboard* m_clipboard = nullptr; // owned by GTK for the life of the display
    Display* m_display = nullptr;
    // GTK's window that owns the selection for this program, known once a picture was set.
    GdkWindow* m_owner = nullptr;
    // The X clients that asked for each type of the picture now on the clipboard, by the
    // client part of their window ids.
    std::array<std::set<unsigned long>, 2> m_takers;
};

} // namespace vm::gtk
