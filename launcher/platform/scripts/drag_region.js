// Moves the frameless window: a primary-button press directly on an element marked with
// data-drag-region="" starts a window drag; a double press asks for the maximize toggle.
// A press on a child of a marked element (a button, a link, a text) is the child's own.
(() => {
  'use strict';
  const marked = (el) => el instanceof Element && el.getAttribute('data-drag-region') === '';
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !marked(e.target) || !window.corvaniteShell) return;
    const command = e.detail === 2 ? 'plugin:window|toggle_maximize' : 'plugin:window|start_dragging';
    window.corvaniteShell.invoke(command).catch(() => {});
  }, true);
})();
