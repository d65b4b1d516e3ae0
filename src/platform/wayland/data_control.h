#pragma once

// The clipboard, held through the wlroots data-control protocol: a picture set here is
// offered to every program until another program sets the clipboard, for as long as this
// process runs, with no window and no input event of this process needed. The tray
// process holds it, so that the process that showed the windows may end.

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

namespace vm::wayland {

class Connection;

class DataControlClipboard {
  public:
    // The clipboard of the connection's seat; an error where the compositor offers no
    // data control or has no seat.
    static Result<std::unique_ptr<DataControlClipboard>> open(Connection&);
    ~DataControlClipboard();
    DataControlClipboard(const DataControlClipboard&) = delete;
    DataControlClipboard& operator=(const DataControlClipboard&) = delete;

    // Makes the "image/bmp" bytes from the PNG's, for each reader that asks for them; empty
    // where it cannot.
    using BitmapMaker = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& png)>;

    // Makes the picture the clipboard's content, offered as exactly two types: "image/png"
    // and "image/bmp". Readers get the bytes from the main loop, a pipe at a time, without
    // blocking it.
    Result<void> set_image(std::vector<uint8_t> png, BitmapMaker bmp);
    // Whether the clipboard still holds the last picture set here.
    bool holds_image() const { return m_source != nullptr; }

    // For the listeners.
    void send(zwlr_data_control_source_v1*, const char* mime_type, int fd);
    void cancelled(zwlr_data_control_source_v1*);
    void offered(zwlr_data_control_offer_v1*);
    void selection(zwlr_data_control_offer_v1*, bool primary);
    void finished();

    struct Transfer;
    struct Content;

  private:
    explicit DataControlClipboard(Connection&);

    Connection& m_connection;
    zwlr_data_control_device_v1* m_device = nullptr;
    zwlr_data_control_source_v1* m_source = nullptr;
    std::shared_ptr<const Content> m_content;
    // Other programs' offers, which the protocol hands to every data-control client and
    // which each must destroy once replaced.
    zwlr_data_control_offer_v1* m_selection_offer = nullptr;
    zwlr_data_control_offer_v1* m_primary_offer = nullptr;
    std::vector<zwlr_data_control_offer_v1*> m_new_offers;
    std::vector<std::unique_ptr<Transfer>> m_transfers;
    friend struct Transfer;
};

} // namespace vm::wayland
