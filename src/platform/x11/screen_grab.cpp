#include "platform/x11/screen_grab.h"

#include "codec/pixel_order.h"
#include "platform/x11/error_trap.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <tuple>

namespace vm::x11 {

// A System V shared-memory segment that the X server has attached as well. It is marked
// for removal as soon as both sides hold it, so the kernel frees it when the last one
// detaches, even after a crash.
class SharedSegment {
  public:
    static Result<std::unique_ptr<SharedSegment>> attach(Display* display, size_t size)
    {
        std::unique_ptr<SharedSegment> segment(new SharedSegment(display));
        auto& info = segment->m_info;
        info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (info.shmid < 0)
            return Error::from(std::string("shmget failed: ") + std::strerror(errno));
        void* address = shmat(info.shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            auto const text = std::string("shmat failed: ") + std::strerror(errno);
            shmctl(info.shmid, IPC_RMID, nullptr);
            return Error::from(text);
        }
        info.shmaddr = static_cast<char*>(address);
        info.readOnly = False;

        ErrorTrap trap(display);
        Bool const sent = XShmAttach(display, &info);
        int const error = trap.sync();
        // Both sides hold the segment now (or never will): nothing needs its id anymore.
        shmctl(info.shmid, IPC_RMID, nullptr);
        if (!sent || error != 0)
            return Error::from("the X server could not attach the shared memory");
        segment->m_server_attached = true;
        return segment;
    }

    ~SharedSegment()
    {
        if (m_server_attached) {
            XShmDetach(m_display, &m_info);
            // The kernel frees the segment once the server has let go of it too.
            XSync(m_display, False);
        }
        if (m_info.shmaddr)
            shmdt(m_info.shmaddr);
    }

    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    XShmSegmentInfo* info() { return &m_info; }

  private:
    explicit SharedSegment(Display* display) : m_display(display) {}

    Display* m_display;
    XShmSegmentInfo m_info{.shmseg = 0, .shmid = -1, .shmaddr = nullptr, .readOnly = False};
    bool m_server_attached = false;
};

void ImageDeleter::operator()(XImage* image) const
{
    // The pixels of a shared-memory image belong to the segment, not to the image.
    if (image->obdata)
        image->data = nullptr;
    XDestroyImage(image);
}

GrabbedPicture::GrabbedPicture(std::unique_ptr<SharedSegment> segment,
                               std::unique_ptr<XImage, ImageDeleter> image, uint32_t width, uint32_t height)
    : m_segment(std::move(segment)), m_image(std::move(image)), m_width(width), m_height(height)
{
}

GrabbedPicture::GrabbedPicture(GrabbedPicture&&) noexcept = default;
GrabbedPicture& GrabbedPicture::operator=(GrabbedPicture&&) noexcept = default;
GrabbedPicture::~GrabbedPicture() = default;

uint8_t* GrabbedPicture::pixels()
{
    return reinterpret_cast<uint8_t*>(m_image->data);
}
const uint8_t* GrabbedPicture::pixels() const
{
    return reinterpret_cast<const uint8_t*>(m_image->data);
}

namespace {

constexpr std::string_view read_failed = "Get RGBA data failed";

// A display reached through a local socket; only there do client and server share the
// kernel's shared-memory segments.
bool is_local(Display* display)
{
    std::string_view const name = DisplayString(display);
    return name.starts_with(':') || name.starts_with("unix:") || name.starts_with('/');
}

using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

Result<std::pair<std::unique_ptr<SharedSegment>, ImagePtr>>
read_shared(Display* display, const XWindowAttributes& root, Rect rect)
{
    XShmSegmentInfo probe{};
    ImagePtr image(
        XShmCreateImage(display, root.visual, root.depth, ZPixmap, nullptr, &probe, rect.width, rect.height));
    if (!image)
        return Error::from("XShmCreateImage failed");
    auto segment = TRY(SharedSegment::attach(display, size_t(image->bytes_per_line) * image->height));
    image->obdata = reinterpret_cast<char*>(segment->info());
    image->data = segment->info()->shmaddr;
    return std::pair{std::move(segment), std::move(image)};
}

// Where the rows are padded, pulls them together so that no gap is left between them.
void close_row_gaps(XImage& image)
{
    size_t const row = size_t(image.width) * 4;
    size_t const stride = size_t(image.bytes_per_line);
    if (stride == row)
        return;
    for (int y = 1; y < image.height; ++y)
        std::memmove(image.data + y * row, image.data + y * stride, row);
}

Result<void> check_format(const XImage& image)
{
    if (image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xff0000 &&
        image.green_mask == 0xff00 && image.blue_mask == 0xff)
        return {};
    return Error::from("unsupported screen format: depth " + std::to_string(image.depth) + ", " +
                       std::to_string(image.bits_per_pixel) + " bits per pixel" +
                       (image.byte_order == LSBFirst ? "" : ", most significant byte first"));
}

} // namespace

// Reads `rect` of a drawable of the root window's depth and visual; on the root window
// itself, only a rectangle inside the screen.
Result<GrabbedPicture> grab_from(Display* display, XID drawable, Rect rect, GrabMethod method)
{
    Window const root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, root, &attributes))
        return Error::from(std::string(read_failed));
    if (drawable == root && (rect.width == 0 || rect.height == 0 || rect.x < 0 || rect.y < 0 ||
                             int64_t(rect.x) + rect.width > attributes.width ||
                             int64_t(rect.y) + rect.height > attributes.height))
        return Error::from("the rectangle " + std::to_string(rect.width) + "x" + std::to_string(rect.height) +
                           "+" + std::to_string(rect.x) + "+" + std::to_string(rect.y) +
                           " is not inside the screen");

    std::unique_ptr<SharedSegment> segment;
    ImagePtr image;
    if (method == GrabMethod::Fastest && is_local(display) && XShmQueryExtension(display)) {
        // Any failure to set up shared memory leaves the plain read below.
        if (auto shared = read_shared(display, attributes, rect); !shared.is_error()) {
            std::tie(segment, image) = shared.release_value();
            ErrorTrap trap(display);
            Bool const read = XShmGetImage(display, drawable, image.get(), rect.x, rect.y, AllPlanes);
            if (trap.sync() != 0 || !read)
                return Error::from(std::string(read_failed));
        }
    }
    if (!image) {
        ErrorTrap trap(display);
        image.reset(
            XGetImage(display, drawable, rect.x, rect.y, rect.width, rect.height, AllPlanes, ZPixmap));
        if (trap.sync() != 0 || !image)
            return Error::from(std::string(read_failed));
    }

    // A pixmap has no visual of its own, and its image no colour masks: its pixels are
    // the root window's.
    if (!image->red_mask && !image->green_mask && !image->blue_mask) {
        image->red_mask = attributes.visual->red_mask;
        image->green_mask = attributes.visual->green_mask;
        image->blue_mask = attributes.visual->blue_mask;
    }
    TRY(check_format(*image));
    close_row_gaps(*image);
    codec::bgrx_to_rgba_in_place(reinterpret_cast<uint8_t*>(image->data), size_t(rect.width) * rect.height);
    return GrabbedPicture(std::move(segment), std::move(image), rect.width, rect.height);
}

Result<GrabbedPicture> grab_rect(Display* display, Rect rect, GrabMethod method)
{
    return grab_from(display, DefaultRootWindow(display), rect, method);
}

Result<GrabbedPicture> grab_pixmap(Display* display, XID pixmap, uint32_t width, uint32_t height,
                                   GrabMethod method)
{
    if (width == 0 || height == 0)
        return Error::from(std::string(read_failed));
    return grab_from(display, pixmap, Rect{0, 0, width, height}, method);
}

} // namespace vm::x11
