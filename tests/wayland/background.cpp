// The tests' desktop background: the known pattern on the background layer of every
// output, at each output's full resolution, repainted when an output changes. Prints
// "ready" once every output shows it, then runs until it is ended.

#include "pattern.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/layer_surface.h"
#include "platform/wayland/outputs.h"
#include "platform/wayland/shm.h"

#include <cstdio>
#include <cstring>
#include <glib.h>
#include <map>
#include <memory>
#include <wayland-client.h>

using namespace vm;
using namespace vm::wayland;

namespace {

// Keeps one background surface for each output and fills it with the test pattern. update()
// compares the list of outputs with the map of painted ones, drops those that are gone and creates
// or repaints the rest; a new surface is painted by paint() when its configure event arrives. Each
// commit's callback marks its output as shown, and announce() prints once none is left unshown.
// The entries are shared by name between these callbacks, all run from the main loop.
struct Painted {
    std::unique_ptr<LayerSurface> surface;
    std::unique_ptr<ShmBuffer> buffer;
    OutputInfo info;
    bool shown = false;
};

class Background {
  public:
    explicit Background(Connection& connection) : m_connection(connection)
    {
        connection.outputs().on_change([this] { update(); });
        update();
    }

  private:
    void update()
    {
        auto const outputs = m_connection.outputs().list();
        std::erase_if(m_painted, [&](auto& entry) {
            for (auto& info : outputs) {
                if (info.name == entry.first)
                    return false;
            }
            return true;
        });
        for (auto& info : outputs) {
            auto& painted = m_painted[info.name];
            // A change to one output calls update() for the whole list; outputs that stayed the
            // same keep their picture.
            if (painted.surface && painted.info == info)
                continue;
            painted.info = info;
            if (!painted.surface) {
                auto surface = LayerSurface::create(
                    m_connection, m_connection.outputs().handle(info.name), LayerSurface::Layer::Background,
                    LayerSurface::Keyboard::None, "vellumark-test-background");
                if (surface.is_error())
                    return die(surface.error().text);
                painted.surface = surface.release_value();
                std::string const name = info.name;
                // A layer surface may not get a buffer before its first configure, so painting
                // waits for it. The name is copied because info refers to the local list, gone by
                // then.
                painted.surface->on_configure([this, name] { paint(name); });
            } else if (painted.surface->configured()) {
                // A surface not yet configured is left alone: its callback will paint with the
                // info stored above.
                paint(info.name);
            }
        }
    }

    void paint(const std::string& name)
    {
        auto& painted = m_painted[name];
        auto const& info = painted.info;
        auto buffer = ShmBuffer::create(m_connection.shm(), info.physical_width, info.physical_height,
                                        info.physical_width * 4, WL_SHM_FORMAT_XRGB8888);
        if (buffer.is_error())
            return die(buffer.error().text);
        painted.buffer = buffer.release_value();
        uint8_t const seed = test::pattern_seed(name);
        for (uint32_t y = 0; y < info.physical_height; ++y) {
            // The stride counts bytes, so the offset is added before the cast to 32-bit pixels.
            auto* row =
                reinterpret_cast<uint32_t*>(painted.buffer->data() + size_t(y) * painted.buffer->stride());
            for (uint32_t x = 0; x < info.physical_width; ++x) {
                auto const c = test::pattern_at(seed, x, y);
                // Red 0x12, green 0x34 and blue 0x56 give 0xff123456; the top byte is unused in
                // XRGB8888.
                row[x] = 0xff000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
            }
        }
        painted.surface->attach(painted.buffer->buffer(), info.physical_width, info.physical_height,
                                info.scale);
        painted.surface->commit([this, name] {
            m_painted[name].shown = true;
            announce();
        });
    }

    void announce()
    {
        if (m_announced)
            return;
        // With one of two outputs still unshown nothing is printed; the callback of its commit
        // comes here again.
        for (auto& [name, painted] : m_painted) {
            if (!painted.shown)
                return;
        }
        m_announced = true;
        std::printf("ready\n");
        // Output to a pipe is held in a buffer, so without the flush a waiting reader would not
        // see the line.
        std::fflush(stdout);
    }

    static void die(const std::string& text)
    {
        std::fprintf(stderr, "background: %s\n", text.c_str());
        std::exit(1);
    }

    Connection& m_connection;
    std::map<std::string, Painted> m_painted;
    bool m_announced = false;
};

} // namespace

int main()
{
    auto connection = Connection::open();
    if (connection.is_error()) {
        std::fprintf(stderr, "background: %s\n", connection.error().text.c_str());
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Losing the connection ends the loop, and main() then returns 1.
    connection.value()->watch_lost([loop](const Error& error) {
        std::fprintf(stderr, "background: %s\n", error.text.c_str());
        g_main_loop_quit(loop);
    });
    Background background(*connection.value());
    g_main_loop_run(loop);
    return 1;
}
