// Glue for the self-contained preview page of a legacy Markdown log: every card is already
// in #preview-root, so render the bodies as they come into view and add the outline. The
// card actions need the live service; on this page they do nothing. The page's script
// (static/bundle/static-preview.js) is built from this module.
import { EntryOutlineController } from './entry-outline-controller.js';
import { EntryVirtualizer } from './entry-virtualizer.js';

function start() {
  const root = window.document.getElementById('preview-root');
  if (!root) return;
  const virtualizer = new EntryVirtualizer();
  virtualizer.observe(root);
  window.addEventListener('beforeprint', () => virtualizer.renderAll(root));
  if (root.querySelector('.entry')) new EntryOutlineController(root);
  root.addEventListener('click', (event) => {
    if (event.target.closest('.entry-actions a[data-action]')) event.preventDefault();
  });
}

if (window.document.readyState === 'loading') {
  window.document.addEventListener('DOMContentLoaded', start);
} else {
  start();
}
