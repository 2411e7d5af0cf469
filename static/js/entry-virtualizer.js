// Lazy body rendering for long lists of entry cards. Each div.entry is watched; its body is
// rendered (renderEntryContent of renderer.js) when the card comes within `margin` of the
// viewport, and the card is then forgotten. entry-virtualizer.css lets the browser skip the
// layout of cards far off screen. Without IntersectionObserver every body renders at once.
import { renderEntryContent } from './renderer.js';

export class EntryVirtualizer {
  constructor(options) {
    const opts = options || {};
    this.renderer = opts.renderer || { renderEntryContent };
    this.observer = null;
    if (typeof window.IntersectionObserver === 'function') {
      this.observer = new window.IntersectionObserver((records) => {
        for (const record of records) {
          if (!record.isIntersecting) continue;
          this.observer.unobserve(record.target);
          this.renderCard(record.target);
        }
      }, { rootMargin: opts.margin || '1200px 0px' });
    }
  }

  renderCard(card) {
    card.querySelectorAll('.entry-content[data-md]').forEach((el) => this.renderer.renderEntryContent(el));
  }

  // Watches every card in root (a card itself, or any element holding cards) whose body
  // has not been rendered yet.
  observe(root) {
    const cards = root.matches && root.matches('.entry') ? [root] : Array.from(root.querySelectorAll('.entry'));
    for (const card of cards) {
      if (card.getAttribute('data-virtualized') === '1') continue;
      if (!card.querySelector('.entry-content[data-md]:not([data-rendered="1"])')) continue;
      card.setAttribute('data-virtualized', '1');
      if (this.observer) {
        this.observer.observe(card);
      } else {
        this.renderCard(card);
      }
    }
  }

  // Renders every watched body now (before printing, or before a search of the page).
  renderAll(root) {
    const scope = root || window.document;
    scope.querySelectorAll('.entry[data-virtualized="1"]').forEach((card) => {
      if (this.observer) this.observer.unobserve(card);
      this.renderCard(card);
    });
  }

  disconnect() {
    if (this.observer) this.observer.disconnect();
  }
}

