// The screenshot helper's stand-in for a program whose window is drawn but was not shown by its
// page: a top-level window over the whole screen, painted at once with a picture of many colours
// and mapped. With PAINTED_WINDOW_FOCUS=1 it also takes the input focus once mapped, as the
// page's own show does. Runs until it is killed.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
struct ImageDestroyer {
    void operator()(XImage* i) const { XDestroyImage(i); }  // frees its pixels too
};

// Bands of changing colour: far from the one flat colour of a window nothing has painted.
std::unique_ptr<XImage, ImageDestroyer> picture(Display* display, unsigned width, unsigned height) {
    const int screen = DefaultScreen(display);
    auto* pixels = static_cast<char*>(std::malloc(std::size_t{width} * height * 4));
    if (pixels == nullptr) return nullptr;
    std::unique_ptr<XImage, ImageDestroyer> image(XCreateImage(display, DefaultVisual(display, screen),
                                                               DefaultDepth(display, screen), ZPixmap, 0, pixels, width,
                                                               height, 32, 0));
    if (!image) {
        std::free(pixels);
        return nullptr;
    }
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            XPutPixel(image.get(), static_cast<int>(x), static_cast<int>(y),
                      ((x * 255 / width) << 16) | ((y * 255 / height) << 8) | ((x / 8 + y / 8) & 0xff));
    return image;
}

}  // namespace

int main() {
    const char* focus_setting = std::getenv("PAINTED_WINDOW_FOCUS");
    const bool focus = focus_setting != nullptr && std::string_view(focus_setting) == "1";
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    if (!display) {
        std::fputs("painted_window: no X display\n", stderr);
        return 1;
    }
    Display* d = display.get();
    const int screen = DefaultScreen(d);
    const auto width = static_cast<unsigned>(DisplayWidth(d, screen));
    const auto height = static_cast<unsigned>(DisplayHeight(d, screen));
    const auto image = picture(d, width, height);
    if (!image) {
        std::fputs("painted_window: no picture\n", stderr);
        return 1;
    }

    // The picture is the window's background, so the server repaints it without our help.
    const Window root = RootWindow(d, screen);
    const Pixmap background = XCreatePixmap(d, root, width, height, static_cast<unsigned>(DefaultDepth(d, screen)));
    XPutImage(d, background, DefaultGC(d, screen), image.get(), 0, 0, 0, 0, width, height);
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = background;
    attributes.event_mask = StructureNotifyMask;
    const Window window = XCreateWindow(d, root, 0, 0, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWBackPixmap | CWEventMask, &attributes);
    XFreePixmap(d, background);
    const long pid = getpid();
    XChangeProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(d, window);
    for (;;) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == MapNotify && focus) XSetInputFocus(d, window, RevertToParent, CurrentTime);
        XFlush(d);
    }
}
