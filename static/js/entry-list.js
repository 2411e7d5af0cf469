// The preview's list of entry cards: pages of GET /api/entries with infinite scroll, the
// cards the service renders (their English chrome put in the page's language), bodies
// rendered from data-md as they come into view, the count and the status line under the
// list.
//
// A change of filters starts a new "generation": answers that belong to an older one are
// dropped. While a search is active its terms are marked in the titles, summaries and
// rendered bodies of the cards (search-highlight.js, on text nodes only); without one the
// list requests and renders exactly as it would without search.
import { getJson } from './api.js';
import { errorMessage } from './api-message.js';
import { EntryVirtualizer } from './entry-virtualizer.js';
import { i18n } from './i18n.js';
import { PAGE_SIZE, entriesPath } from './list-query.js';
import { renderEntryContent } from './renderer.js';
import { highlight } from './search-highlight.js';
import { show as showToast } from './toast.js';

// The first card of a new list comes alone, its body rendered at once; the others follow
// a frame later and render their bodies as they come into view.
const EAGER_BODIES = 1;

// The first page the head script asked for while the page loaded (preview-head.js); null
// when it asked for another one, or is not there.
function takeEarlyAnswer(path) {
  const early = window.MossletListQuery;
  return early && typeof early.take === 'function' ? early.take(path) : null;
}

// Resolves once the browser has drawn a frame (or after 100 ms, where it draws none, as in
// a hidden tab).
export function afterNextFrame() {
  return new Promise((resolve) => {
    const timer = window.setTimeout(resolve, 100);
    window.requestAnimationFrame(() => window.setTimeout(() => {
      window.clearTimeout(timer);
      resolve();
    }, 0));
  });
}

export class EntryList {
  // els: list, status, sentinel, count. filters: the page's PreviewFilters (current,
  // terms, filtered(), clearSearch()). decorate(card, deleted): adds the page's own parts
  // to a card before it is shown. onReloaded(): after reload() swapped the cards in.
  // onPageShown(): after a page of the list was shown, or its request failed.
  constructor({ els, filters, decorate, onReloaded, onPageShown }) {
    this.els = els;
    this.filters = filters;
    this.decorate = decorate;
    this.onReloaded = onReloaded;
    this.onPageShown = onPageShown || (() => {});
    this.generation = 0;
    this.page = 0;
    this.total = null;
    this.loading = false;
    this.done = false;
    this.failed = false;
    // Bodies render as cards come into view.
    this.virtualizer = new EntryVirtualizer({ renderer: { renderEntryContent: (el) => this.renderBody(el) } });

    // Code blocks coloured once highlight.js has arrived are new elements: mark them again.
    document.addEventListener('mosslet:highlighted', (event) => {
      if (this.terms().length) highlight(event.target, this.terms());
    });
  }

  terms() {
    return this.filters.terms;
  }

  bind() {
    if (typeof window.IntersectionObserver === 'function') {
      // A report may be older than the list (cards added since it was made): the sentinel's
      // place is checked again before a page is asked for.
      // While a page is on its way nothing is asked, and the sentinel's place (a layout
      // read) is not looked at: the page, once shown, looks again.
      new window.IntersectionObserver((records) => {
        if (this.loading || this.done || this.failed) return;
        if (records.some((record) => record.isIntersecting) && this.sentinelNearViewport()) this.loadNextPage();
      }, { rootMargin: '0px 0px 800px 0px' }).observe(this.els.sentinel);
    } else {
      window.addEventListener('scroll', () => {
        if (this.sentinelNearViewport()) this.loadNextPage();
      }, { passive: true });
    }
    window.addEventListener('beforeprint', () => this.virtualizer.renderAll(this.els.list));
  }

  // A body gets the search marks right after it renders.
  renderBody(el) {
    const fresh = el.getAttribute('data-rendered') !== '1';
    renderEntryContent(el);
    if (fresh && this.terms().length) highlight(el, this.terms());
  }

  // Marks the search terms in a card's title and summary (its body is marked as it renders).
  highlightCard(card) {
    const terms = this.terms();
    if (!terms.length) return;
    card.querySelectorAll('.entry-title, .entry-ai-summary-body').forEach((el) => highlight(el, terms));
  }

  cardById(id) {
    return Array.from(this.els.list.querySelectorAll('.entry[data-id]')).find((card) => card.getAttribute('data-id') === id) || null;
  }

  appendItems(items) {
    const fragment = document.createDocumentFragment();
    let added = 0;
    for (const item of items) {
      if (item && item.uuid && this.cardById(String(item.uuid))) continue;
      const template = document.createElement('template');
      template.innerHTML = String((item && item.html) || '');
      for (const card of Array.from(template.content.querySelectorAll('.entry'))) {
        if (item.is_deleted) card.classList.add('is-deleted');
        localizeCard(card);
        this.decorate(card, Boolean(item.is_deleted));
        this.highlightCard(card);
      }
      fragment.append(template.content);
      added += 1;
    }
    const cards = Array.from(fragment.querySelectorAll('.entry'));
    const first = !this.els.list.querySelector('.entry');
    this.els.list.append(fragment);
    if (first) {
      cards.slice(0, EAGER_BODIES).forEach((card) => {
        card.querySelectorAll('.entry-content[data-md]').forEach((el) => this.renderBody(el));
      });
    }
    cards.forEach((card) => this.virtualizer.observe(card));
    return added;
  }

  showCount() {
    const t = i18n.t;
    if (this.total === null) {
      this.els.count.textContent = '';
    } else {
      this.els.count.textContent = this.total === 1 ? t('preview.countOne') : t('preview.count', { count: this.total });
    }
  }

  setStatus(text, kind, withRetry) {
    const { status } = this.els;
    status.className = `list-status${kind ? ` is-${kind}` : ''}`;
    status.textContent = text;
    if (withRetry) {
      const retry = document.createElement('button');
      retry.type = 'button';
      retry.className = 'button button-quiet';
      retry.textContent = i18n.t('common.retry');
      retry.addEventListener('click', () => {
        this.failed = false;
        this.loadNextPage();
      });
      status.append(retry);
    }
  }

  showEnd() {
    const t = i18n.t;
    const { current } = this.filters;
    const hasCards = Boolean(this.els.list.querySelector('.entry'));
    if (hasCards) {
      this.setStatus(this.done ? t('preview.end') : '', '');
    } else if (current.q) {
      const key = this.filters.filtered(false) ? 'preview.search.noResultsFiltered' : 'preview.search.noResults';
      this.setStatus(t(key, { query: current.q }), 'no-results');
      const clear = document.createElement('button');
      clear.type = 'button';
      clear.className = 'button button-quiet';
      clear.textContent = t('preview.search.clear');
      clear.addEventListener('click', () => this.filters.clearSearch());
      this.els.status.append(clear);
    } else {
      this.setStatus(t(this.filters.filtered(true) ? 'preview.emptyFiltered' : 'preview.empty'), '');
    }
  }

  restart() {
    this.generation += 1;
    this.page = 0;
    this.total = null;
    this.loading = false;
    this.done = false;
    this.failed = false;
    this.els.list.replaceChildren();
    this.showCount();
    window.scrollTo(0, 0);
    this.loadNextPage();
  }

  sentinelNearViewport() {
    const rect = this.els.sentinel.getBoundingClientRect();
    return rect.top < window.innerHeight + 800;
  }

  async loadNextPage() {
    if (this.loading || this.done || this.failed) return;
    const generation = this.generation;
    const page = this.page + 1;
    this.loading = true;
    this.setStatus(i18n.t('preview.loading'), '');
    let data;
    try {
      const path = entriesPath(this.filters.current, page);
      data = await (takeEarlyAnswer(path) || getJson(path));
    } catch (err) {
      if (generation !== this.generation) return;
      this.loading = false;
      this.failed = true;
      this.setStatus(`${i18n.t('preview.loadFailed')}: ${errorMessage(err)}`, 'error', true);
      this.onPageShown();
      return;
    }
    if (generation !== this.generation) return;
    const items = Array.isArray(data.data) ? data.data : [];
    let rest = items;
    // A new list shows its first card in a frame of its own; the rest of the page follows
    // once that frame is out.
    if (!this.els.list.querySelector('.entry') && items.length > EAGER_BODIES) {
      this.appendItems(items.slice(0, EAGER_BODIES));
      rest = items.slice(EAGER_BODIES);
      await afterNextFrame();
      if (generation !== this.generation) return;
    }
    this.loading = false;
    this.page = page;
    this.total = typeof data.total === 'number' ? data.total : null;
    this.appendItems(rest);
    const shown = this.els.list.querySelectorAll('.entry').length;
    this.done = items.length < PAGE_SIZE || (this.total !== null && shown >= this.total);
    this.showCount();
    this.showEnd();
    this.onPageShown();
    if (!this.done) window.requestAnimationFrame(() => {
      if (generation === this.generation && this.sentinelNearViewport()) this.loadNextPage();
    });
  }

  // Loads the pages shown so far again and swaps them in at once, keeping the scroll
  // position (used after the edit window saved a note).
  async reload() {
    const pages = Math.max(1, this.page);
    const generation = ++this.generation;
    const scrollY = window.scrollY;
    const collected = [];
    let total = null;
    try {
      for (let page = 1; page <= pages; page += 1) {
        const data = await getJson(entriesPath(this.filters.current, page));
        if (generation !== this.generation) return;
        const items = Array.isArray(data.data) ? data.data : [];
        collected.push(...items);
        total = typeof data.total === 'number' ? data.total : null;
        if (items.length < PAGE_SIZE) break;
      }
    } catch (err) {
      if (generation !== this.generation) return;
      showToast(`${i18n.t('preview.loadFailed')}: ${errorMessage(err)}`, 'error');
      this.restart();
      return;
    }
    if (generation !== this.generation) return;
    this.els.list.replaceChildren();
    this.appendItems(collected);
    this.page = pages;
    this.total = total;
    this.loading = false;
    this.failed = false;
    this.done = collected.length < pages * PAGE_SIZE || (total !== null && collected.length >= total);
    this.showCount();
    this.showEnd();
    window.scrollTo(0, scrollY);
    this.onReloaded();
  }

  // After a card left the list, the server's pages shift by one: fetch the last page again
  // on the next scroll (cards already shown are skipped).
  noteCardRemoved() {
    if (this.total !== null) this.total = Math.max(0, this.total - 1);
    if (this.page > 0) this.page -= 1;
    const shown = this.els.list.querySelectorAll('.entry').length;
    this.done = this.total !== null && shown >= this.total;
    this.showCount();
    this.showEnd();
  }
}

// The card's service-made English chrome in the page's language.
function localizeCard(card) {
  const t = i18n.t;
  card.querySelectorAll('.entry-actions a[data-action]').forEach((link) => {
    const action = link.getAttribute('data-action');
    if (!i18n.has(`card.actions.${action}.text`)) return;
    link.textContent = t(`card.actions.${action}.text`);
    link.title = t(`card.actions.${action}.title`);
    link.setAttribute('role', 'button');
  });
  const title = card.querySelector('button.entry-title');
  if (title) title.title = t('card.editTitle');
  card.querySelectorAll('.entry-ai-summary-label').forEach((el) => { el.textContent = t('card.summaryLabel'); });
  card.querySelectorAll('.entry-meta-origin a').forEach((el) => { el.textContent = t('card.openOriginal'); });
  card.querySelectorAll('.entry-meta a').forEach((el) => {
    el.target = '_blank';
    el.rel = 'noopener noreferrer';
  });
}
