#include "shell/bridge.h"

namespace vm::shell {

// Every call travels as one JSON text: {"cmd": name, "args": {...}} for an application
// command, {"op": name, "args": {...}} for one of the shell's own operations. The native
// side answers with the result, or with an error whose message is the error text; the
// page's promise then rejects with that text itself.
std::string_view bridge_script()
{
    return R"JS((() => {
  if (window.shell) return;
  const channel = window.webkit.messageHandlers.shell;
  const post = (message) => channel.postMessage(JSON.stringify(message)).catch((e) => {
    throw (e && typeof e.message === 'string') ? e.message : String(e);
  });
  const op = (name, args) => post({ op: name, args: args || {} });
  // Resolves once the next frame has been painted and handed to the shell: a frame's
  // callbacks run before its paint, and a task queued from them runs after it.
  const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  // Decodes the pictures that have loaded, off the page's own thread, so that the frame
  // that shows them need not decode them first.
  const decoded = () => Promise.all(Array.from(document.images, (image) =>
    image.complete && image.naturalWidth ? image.decode().catch(() => {}) : null));
  // A window appears with its page already painted: a hidden window's page is painted
  // offscreen first, and the window is shown once that frame has been handed over.
  const show = () => Promise.all([
    decoded(),
    document.visibilityState === 'visible' ? null : op('window:show', { step: 'paint' }),
  ]).then(painted).then(() => op('window:show'));
  const shell = {
    invoke: (command, args) => post({ cmd: String(command), args: args === undefined ? {} : args }),
    __op: op,
    window: {
      show,
      focus: () => op('window:focus'),
      close: () => op('window:close'),
      startDragging: () => op('window:start-dragging'),
      toggleMaximize: () => op('window:toggle-maximize'),
      title: () => op('window:title'),
      scaleFactor: () => op('window:scale-factor'),
      innerSize: () => op('window:inner-size'),
      outerSize: () => op('window:outer-size'),
      outerPosition: () => op('window:outer-position'),
      isVisible: () => op('window:is-visible'),
      isFocused: () => op('window:is-focused'),
      isMaximized: () => op('window:is-maximized'),
      isDecorated: () => op('window:is-decorated'),
      isResizable: () => op('window:is-resizable'),
      isAlwaysOnTop: () => op('window:is-always-on-top'),
      cursorPosition: () => op('window:cursor-position'),
      all: () => op('window:get-all-windows'),
    },
    app: {
      name: () => op('app:name'),
      version: () => op('app:version'),
      identifier: () => op('app:identifier'),
    },
  };
  Object.defineProperty(window, 'shell', { value: shell, enumerable: false });
  // Pages have no use for the engine's own menu (Back, Reload, ...). Cancelled here, the
  // engine never asks for it, and a right-button press stays an ordinary press whose
  // release reaches the page: a menu refused only later, in the shell, loses the release.
  window.addEventListener('contextmenu', (e) => e.preventDefault(), true);
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.hasAttribute('data-shell-drag-region')) return;
    op(e.detail === 2 ? 'window:toggle-maximize' : 'window:start-dragging').catch(() => {});
  }, true);
})();
)JS";
}

// Put after the bridge while tracing: the page's own moments, timed in the page (see
// base/trace.h): each command's call and answer, and the page's request to show its
// window.
std::string_view trace_script()
{
    return R"JS((() => {
  const shell = window.shell;
  if (!shell) return;
  const channel = window.webkit.messageHandlers.shell;
  const mark = (name) => channel.postMessage(JSON.stringify({ trace: name, at: performance.timeOrigin + performance.now() }));
  mark('page start');
  addEventListener('pointerup', () => mark('page pointerup'), true);
  addEventListener('keydown', (e) => mark('page key ' + e.key), true);
  const invoke = shell.invoke;
  shell.invoke = (command, args) => {
    mark('page call ' + command);
    return invoke(command, args).then((value) => { mark('page answer ' + command); return value; });
  };
  const show = shell.window.show;
  shell.window.show = () => { mark('page show'); return show(); };
})();
)JS";
}

} // namespace vm::shell
