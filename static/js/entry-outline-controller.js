// Ties the outline panel to a list of entry cards: rebuilds the model when cards are added
// or removed, marks the card nearest the top of the viewport as the current one, and
// scrolls to a card chosen in the panel. The panel hides itself while the list is empty.
// Options: container (where the panel goes, default body), topOffset (height in px of a
// sticky header that covers the top of the viewport).
import { EntryOutlineModel } from './entry-outline-model.js';
import { EntryOutlinePanel } from './entry-outline-panel.js';

export class EntryOutlineController {
  constructor(root, options) {
    const opts = options || {};
    this.root = root;
    this.query = '';
    this.model = new EntryOutlineModel([]);
    this.visible = new Set();
    this.panel = new EntryOutlinePanel({
      onSelect: (key) => this.select(key),
      onSearch: (query) => {
        this.query = query;
        this.draw();
      },
    });
    this.panel.mount(opts.container || window.document.body);

    this.spy = typeof window.IntersectionObserver === 'function'
      ? new window.IntersectionObserver((records) => this.onIntersect(records),
        { rootMargin: `-${Math.round(opts.topOffset || 0) + 1}px 0px -55% 0px` })
      : null;

    let pending = false;
    this.mutations = new window.MutationObserver((records) => {
      if (pending || !records.some(EntryOutlineController.touchesOutline)) return;
      pending = true;
      window.requestAnimationFrame(() => {
        pending = false;
        this.refresh();
      });
    });
    this.mutations.observe(root, { childList: true, subtree: true, characterData: true });
    this.refresh();
  }

  // True for changes that can alter the outline: cards added or removed, or a change
  // inside a card's head (its title). Body rendering does not count.
  static touchesOutline(record) {
    const target = record.target.nodeType === 1 ? record.target : record.target.parentElement;
    if (target && target.closest('.entry-head')) return true;
    const nodes = Array.from(record.addedNodes).concat(Array.from(record.removedNodes));
    return nodes.some((node) => node.nodeType === 1 && node.matches('.entry'));
  }

  refresh() {
    this.model = EntryOutlineModel.fromRoot(this.root);
    if (this.spy) {
      this.spy.disconnect();
      this.visible.clear();
      this.model.items.forEach((item) => this.spy.observe(item.element));
    }
    this.panel.setVisible(this.model.items.length > 0);
    this.draw();
  }

  draw() {
    this.panel.render(this.model.filter(this.query), this.model.items.length);
  }

  onIntersect(records) {
    for (const record of records) {
      if (record.isIntersecting) {
        this.visible.add(record.target);
      } else {
        this.visible.delete(record.target);
      }
    }
    const first = this.model.items.find((item) => this.visible.has(item.element));
    if (first) this.panel.setActive(first.key);
  }

  select(key) {
    const item = this.model.find(key);
    if (!item) return;
    this.jumpTo(item.element);
    item.element.classList.add('is-outline-target');
    window.setTimeout(() => item.element.classList.remove('is-outline-target'), 1200);
    this.panel.setActive(key);
  }

  // Cards off screen have estimated heights until their bodies render, and rendering the
  // cards above the target moves it. So the jump is repeated for a few frames until the
  // card stays put, unless the user scrolls in the meantime.
  jumpTo(element) {
    const doc = window.document;
    let frames = 0;
    let stopped = false;
    const stop = () => { stopped = true; };
    const events = ['wheel', 'touchstart', 'keydown', 'mousedown'];
    events.forEach((name) => window.addEventListener(name, stop, { once: true, passive: true }));
    element.scrollIntoView({ block: 'start' });
    let lastTop = element.getBoundingClientRect().top;
    const settle = () => {
      if (stopped || frames >= EntryOutlineController.SETTLE_FRAMES || !doc.contains(element)) {
        events.forEach((name) => window.removeEventListener(name, stop));
        return;
      }
      frames += 1;
      const top = element.getBoundingClientRect().top;
      if (Math.abs(top - lastTop) > 1) element.scrollIntoView({ block: 'start' });
      lastTop = element.getBoundingClientRect().top;
      window.requestAnimationFrame(settle);
    };
    window.requestAnimationFrame(settle);
  }

  disconnect() {
    this.mutations.disconnect();
    if (this.spy) this.spy.disconnect();
  }
}

EntryOutlineController.SETTLE_FRAMES = 30;

