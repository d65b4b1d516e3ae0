/*
 * Turns a list of hotkeys into key grabs on the root window, and the key events that follow into
 * pressed and released reports. create() resolves each hotkey to a keysym; grab_all() finds its
 * keycode and modifier mask in the current keyboard mapping and grabs it once per combination of
 * lock keys. A failure on one hotkey drops the grabs of all. regrab() repeats the work from the
 * kept keysyms, and handle_event() matches events against the keycodes and masks that grab_all()
 * stored, tracking in each entry whether its key is down.
 */
#include "platform/x11/hotkey_grabber.h"

#include "platform/x11/error_trap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <array>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace vm::x11 {

namespace {

struct ModifierMapDeleter {
    void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};

// The keyboard mapping as the server has it right now. Xlib's own copy may still be the
// old one when a mapping change is being handled.
class KeyboardMap {
  public:
    explicit KeyboardMap(Display* display)
        : m_display(display), m_desc(XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd))
    {
    }

    // The key that produces the keysym, preferring a key's first level over its others,
    // as Xlib does; 0 if no key produces it.
    KeyCode keycode_for(KeySym keysym) const
    {
        // Without a description from the server, Xlib's own lookup has to do.
        if (!m_desc)
            return XKeysymToKeycode(m_display, keysym);
        // The level is the outermost loop, so a key that has the keysym unshifted in any group
        // wins over one that needs Shift for it, whatever their keycodes.
        for (int level = 0; level < XkbMaxShiftLevel; ++level) {
            for (int group = 0; group < XkbNumKbdGroups; ++group) {
                // An int, because a KeyCode is one byte and would wrap from 255 to 0 and never
                // pass a maximum of 255.
                for (int keycode = m_desc->min_key_code; keycode <= m_desc->max_key_code; ++keycode) {
                    if (group < XkbKeyNumGroups(m_desc.get(), keycode) &&
                        level < XkbKeyGroupsWidth(m_desc.get(), keycode) &&
                        XkbKeySymEntry(m_desc.get(), keycode, level, group) == keysym)
                        return static_cast<KeyCode>(keycode);
                }
            }
        }
        return 0;
    }

    KeySym base_keysym(KeyCode keycode) const
    {
        if (!m_desc)
            return XkbKeycodeToKeysym(m_display, keycode, 0, 0);
        // The Xkb macros index the description's arrays directly, so a keycode outside its range
        // or a key without symbols must be turned away first.
        if (keycode < m_desc->min_key_code || keycode > m_desc->max_key_code ||
            XkbKeyNumGroups(m_desc.get(), keycode) == 0 || XkbKeyGroupsWidth(m_desc.get(), keycode) == 0)
            return NoSymbol;
        return XkbKeySymEntry(m_desc.get(), keycode, 0, 0);
    }

    // The modifier bits that one of the keysyms sets, 0 if none does.
    unsigned modifier_mask_of(const XModifierKeymap& map, std::initializer_list<KeySym> keysyms) const
    {
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < map.max_keypermod; ++i) {
                // The map is eight rows of max_keypermod keycodes, one row per modifier from Shift
                // to Mod5. With four keys per modifier, Mod2 is row 4 and fills entries 16 to 19;
                // a match there gives 1 << 4, which is Mod2Mask.
                KeyCode const keycode = map.modifiermap[modifier * map.max_keypermod + i];
                // Zero marks an unused slot in the row.
                if (keycode == 0)
                    continue;
                KeySym const keysym = base_keysym(keycode);
                for (KeySym wanted : keysyms) {
                    if (keysym == wanted)
                        return 1u << modifier;
                }
            }
        }
        return 0;
    }

  private:
    struct DescDeleter {
        void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, 0, True); }
    };

    Display* m_display;
    std::unique_ptr<XkbDescRec, DescDeleter> m_desc;
};

constexpr unsigned all_modifiers =
    ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

} // namespace

KeySym keysym_for(const Hotkey& hotkey)
{
    return XStringToKeysym(keysym_name(hotkey).c_str());
}

Result<std::unique_ptr<HotkeyGrabber>> HotkeyGrabber::create(Display* display, std::vector<Hotkey> hotkeys)
{
    std::unique_ptr<HotkeyGrabber> grabber(new HotkeyGrabber(display, DefaultRootWindow(display)));
    for (auto& hotkey : hotkeys) {
        KeySym const keysym = keysym_for(hotkey);
        if (keysym == NoSymbol)
            return Error::from("no key symbol for " + describe(hotkey));
        grabber->m_grabs.push_back(Grab{.hotkey = std::move(hotkey), .keysym = keysym});
    }

    // Without this the server turns a held key into pairs of release and press.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);

    TRY(grabber->grab_all());
    return grabber;
}

HotkeyGrabber::~HotkeyGrabber()
{
    ungrab_all();
    XFlush(m_display);
}

Result<void> HotkeyGrabber::grab_all()
{
    KeyboardMap const keyboard(m_display);
    std::unique_ptr<XModifierKeymap, ModifierMapDeleter> map(XGetModifierMapping(m_display));
    // These usual places for Alt and Super hold unless the modifier map shows the keys elsewhere.
    unsigned alt = Mod1Mask;
    unsigned super = Mod4Mask;
    unsigned num_lock = 0;
    if (map) {
        num_lock = keyboard.modifier_mask_of(*map, {XK_Num_Lock});
        if (unsigned mask = keyboard.modifier_mask_of(*map, {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_Meta_R}))
            alt = mask;
        if (unsigned mask = keyboard.modifier_mask_of(*map, {XK_Super_L, XK_Super_R}))
            super = mask;
    }
    // Caps Lock is the core Lock modifier; Num Lock may be bound to no modifier at all.
    m_lock_combinations = {0, LockMask};
    // A grab matches the modifier state exactly, so each lock state needs a grab of its own. With
    // Num Lock on Mod2 (16) and Lock as 2, the list becomes 0, 2, 16 and 18.
    if (num_lock != 0 && num_lock != LockMask)
        m_lock_combinations.insert(m_lock_combinations.end(), {num_lock, LockMask | num_lock});
    m_lock_masks = LockMask | num_lock;

    for (auto& grab : m_grabs) {
        grab.down = false;
        grab.keycode = keyboard.keycode_for(grab.keysym);
        if (grab.keycode == 0) {
            // The hotkeys before this one are already grabbed and must be let go; this one has
            // keycode 0 and is skipped.
            ungrab_all();
            return Error::from("no key produces " + describe(grab.hotkey));
        }
        grab.modifiers = (grab.hotkey.has(Modifier::Control) ? ControlMask : 0) |
                         (grab.hotkey.has(Modifier::Shift) ? ShiftMask : 0) |
                         (grab.hotkey.has(Modifier::Alt) ? alt : 0) |
                         (grab.hotkey.has(Modifier::Super) ? super : 0);

        // One trap per hotkey, synced before the next, ties an error to the hotkey that caused it.
        ErrorTrap trap(m_display);
        for (unsigned locks : m_lock_combinations)
            XGrabKey(m_display, grab.keycode, grab.modifiers | locks, m_root, False, GrabModeAsync,
                     GrabModeAsync);
        int const error = trap.sync();
        if (error == 0)
            continue;
        // Ungrabbing touches only this client's own grabs, never the other holder's.
        ungrab_all();
        if (error == BadAccess)
            return Error::from("HotKey already registered: " + describe(grab.hotkey));
        char text[256] = {};
        XGetErrorText(m_display, error, text, sizeof text);
        return Error::from("failed to grab " + describe(grab.hotkey) + ": " + text);
    }
    return {};
}

void HotkeyGrabber::ungrab_all()
{
    // Keycode 0 means nothing is grabbed, which makes a second call harmless. The keycodes,
    // modifiers and lock combinations must still be those the grabs were made with, since the
    // server releases only an exact match.
    for (auto& grab : m_grabs) {
        if (grab.keycode == 0)
            continue;
        for (unsigned locks : m_lock_combinations)
            XUngrabKey(m_display, grab.keycode, grab.modifiers | locks, m_root);
        grab.keycode = 0;
        grab.down = false;
    }
}

Result<void> HotkeyGrabber::regrab()
{
    // This has to come first: grab_all() overwrites the keycodes and lock combinations needed to
    // release the old grabs.
    ungrab_all();
    return grab_all();
}

const Hotkey* HotkeyGrabber::hotkey(uint32_t id) const
{
    // Ids count from 1 in the order given to create(), so id 1 is m_grabs[0] and 0 names no
    // hotkey.
    if (id == 0 || id > m_grabs.size())
        return nullptr;
    return &m_grabs[id - 1].hotkey;
}

std::optional<HotkeyEvent> HotkeyGrabber::handle_event(const XEvent& any)
{
    if (any.type != KeyPress && any.type != KeyRelease)
        return std::nullopt;
    const auto& event = any.xkey;
    if (event.window != m_root)
        return std::nullopt;
    // Lock bits and the pointer button bits are dropped, leaving what grab.modifiers can be
    // compared with. Control with Num Lock on Mod2 arrives as 4 | 16 = 20 and becomes 4.
    unsigned const modifiers = event.state & all_modifiers & ~m_lock_masks;
    for (size_t i = 0; i < m_grabs.size(); ++i) {
        auto& grab = m_grabs[i];
        // The search goes on after a key whose modifiers differ, as several hotkeys may share one
        // key.
        if (grab.keycode == 0 || event.keycode != grab.keycode)
            continue;
        auto const id = static_cast<uint32_t>(i + 1);
        if (event.type == KeyPress && modifiers == grab.modifiers) {
            // Auto-repeat sends further presses while the key is held.
            if (grab.down)
                return std::nullopt;
            grab.down = true;
            return HotkeyEvent{id, HotkeyState::Pressed};
        }
        // The modifiers may already be up when the key is released.
        if (event.type == KeyRelease && grab.down) {
            // Only a hotkey reported as pressed is reported as released; clearing the flag lets
            // its next press through.
            grab.down = false;
            return HotkeyEvent{id, HotkeyState::Released};
        }
    }
    return std::nullopt;
}

} // namespace vm::x11
