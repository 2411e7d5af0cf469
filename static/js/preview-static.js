// Glue for the self-contained preview page of a legacy Markdown log: every card is already
// in #preview-root, so render the bodies as they come into view and add the outline. The
// card actions need the live service; on this page they do nothing.
(function (global) {
  'use strict';

  function start() {
    const root = global.document.getElementById('preview-root');
    if (!root) return;
    const virtualizer = new global.EntryVirtualizer();
    virtualizer.observe(root);
    global.addEventListener('beforeprint', () => virtualizer.renderAll(root));
    if (root.querySelector('.entry')) new global.EntryOutlineController(root);
    root.addEventListener('click', (event) => {
      if (event.target.closest('.entry-actions a[data-action]')) event.preventDefault();
    });
  }

  if (global.document.readyState === 'loading') {
    global.document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
})(window);
