#pragma once

// The Xlib types that this layer's headers name, declared without <X11/Xlib.h>: its
// macros (Bool, Status, None, True, ...) would break any header included after it, so
// only the .cpp files include it.

typedef struct _XDisplay Display;
typedef struct _XImage XImage;
typedef union _XEvent XEvent;
typedef unsigned long XID;
typedef XID Window;
typedef XID KeySym;
typedef unsigned char KeyCode;
