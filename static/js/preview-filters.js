// The preview's filter form and search box, and their state in the page's address.
//
// The chosen filters and the search text (q) live in the page's query string, so a reload
// (for example after the edit window saved a note) or a bookmark shows the same list. The
// choices of the source and type menus come from GET /api/filters. Every change of the
// filters calls onChange(); the list starts again from it.
import { getJson } from './api.js';
import { errorMessage } from './api-message.js';
import { i18n } from './i18n.js';
import { FILTER_KEYS, readFilters } from './list-query.js';
import { terms as searchTerms } from './search-highlight.js';

const SEARCH_DELAY_MS = 300;

export class PreviewFilters {
  // els: the form's elements (form, domain, type, start, end, deleted, q, clearSearch),
  // the notice and the language link. onChange(): the filters changed.
  constructor(els, onChange) {
    this.els = els;
    this.onChange = onChange;
    this.current = readFilters(window.location.search);
    // The folded search terms marked in the cards; [] without a search.
    this.terms = searchTerms(this.current.q);
    this.searchTimer = null;
  }

  // True when any filter but the search is chosen (or, with withSearch, any at all).
  filtered(withSearch) {
    return FILTER_KEYS.some((key) => (withSearch || key !== 'q') && this.current[key]);
  }

  bind() {
    const { els } = this;
    els.form.addEventListener('change', () => this.apply(this.readForm()));
    els.q.addEventListener('input', (event) => {
      this.showClearButton();
      if (!event.isComposing) this.scheduleSearch();
    });
    els.q.addEventListener('compositionend', () => this.scheduleSearch());
    els.q.addEventListener('keydown', (event) => {
      if (event.isComposing) return;
      if (event.key === 'Enter') {
        event.preventDefault();
        this.runSearch();
      } else if (event.key === 'Escape' && els.q.value !== '') {
        event.preventDefault();
        this.clearSearch();
      }
    });
    els.clearSearch.addEventListener('click', () => this.clearSearch());
    els.form.addEventListener('submit', (event) => event.preventDefault());
    els.form.addEventListener('reset', (event) => {
      event.preventDefault();
      this.apply({});
      this.show();
    });
  }

  // ---------- the address ----------

  writeToUrl() {
    const params = new URLSearchParams(window.location.search);
    for (const key of FILTER_KEYS) params.delete(key);
    for (const key of FILTER_KEYS) {
      if (this.current[key]) params.set(key, this.current[key]);
    }
    const query = params.toString();
    window.history.replaceState(null, '', `${window.location.pathname}${query ? `?${query}` : ''}`);
    this.showLanguageLink();
  }

  // The other language's address keeps the current filters and search.
  showLanguageLink() {
    const params = new URLSearchParams(window.location.search);
    if (i18n.getLocale() === 'zh') params.delete('lang'); else params.set('lang', 'zh');
    const query = params.toString();
    this.els.langLink.href = `/preview${query ? `?${query}` : ''}`;
  }

  // ---------- the form ----------

  readForm() {
    const { els } = this;
    const filters = {};
    if (els.domain.value) filters.domain = els.domain.value;
    if (els.type.value) filters.type = els.type.value;
    if (els.start.value) filters.start_date = els.start.value;
    if (els.end.value) filters.end_date = els.end.value;
    if (els.deleted.checked) filters.show_deleted = 'true';
    const q = els.q.value.trim();
    if (q) filters.q = q;
    return filters;
  }

  // Turns the two date fields of the form into the date fields they are meant to be. They
  // come as text fields: the first date field Chromium lays out costs it some 20 ms here
  // (its calendar parts and the locale's date format), which would otherwise all come
  // before the first card. A date already in a field is kept.
  enableDateInputs() {
    for (const input of [this.els.start, this.els.end]) {
      if (input.type !== 'date') input.type = 'date';
    }
  }

  // Shows the current filters in the form.
  show() {
    const { els, current } = this;
    els.start.value = current.start_date || '';
    els.end.value = current.end_date || '';
    els.deleted.checked = current.show_deleted === 'true';
    selectValue(els.domain, current.domain);
    selectValue(els.type, current.type);
    els.q.value = current.q || '';
    this.showClearButton();
  }

  // The menus' choices from the /api/filters summary (null: only the "all" choices).
  fillChoices(summary) {
    const { els, current } = this;
    const t = i18n.t;
    const groups = (summary && summary.source_groups) || {};
    const domains = Array.isArray(summary && summary.domains) ? summary.domains : [];
    const types = Array.isArray(summary && summary.types) ? summary.types : [];

    const domainChoices = [option('', t('preview.filters.allSources'))];
    if (groups.local) {
      domainChoices.push(option(groups.local.value || '__local__', t('preview.filters.local', { count: groups.local.count || 0 })));
    }
    const web = document.createElement('optgroup');
    web.label = t('preview.filters.web');
    if (groups.web) {
      web.append(option(groups.web.value || '__web__', t('preview.filters.allWeb', { count: groups.web.count || 0 })));
    }
    for (const domain of domains) web.append(option(String(domain.name), `${domain.name} (${domain.count})`));
    if (web.children.length > 0) domainChoices.push(web);
    els.domain.replaceChildren(...domainChoices);
    selectValue(els.domain, current.domain);

    els.type.replaceChildren(option('', t('preview.filters.allTypes')),
      ...types.map((type) => option(String(type.name), `${type.name} (${type.count})`)));
    selectValue(els.type, current.type);
  }

  // Asks for the menus' choices (again: the counts change with every note added or removed).
  async loadChoices() {
    const { els } = this;
    try {
      this.fillChoices(await getJson('/api/filters'));
      els.notice.hidden = true;
    } catch (err) {
      if (!els.domain.options.length) this.fillChoices(null);
      els.notice.textContent = `${i18n.t('preview.filtersFailed')}: ${errorMessage(err)}`;
      els.notice.hidden = false;
    }
  }

  apply(filters) {
    if (this.searchTimer !== null) window.clearTimeout(this.searchTimer);
    this.searchTimer = null;
    this.current = filters;
    this.terms = searchTerms(filters.q);
    this.writeToUrl();
    this.onChange();
  }

  // ---------- search ----------

  showClearButton() {
    this.els.clearSearch.hidden = this.els.q.value === '';
  }

  // Starts the search typed so far, unless the list already shows it.
  runSearch() {
    if (this.searchTimer !== null) window.clearTimeout(this.searchTimer);
    this.searchTimer = null;
    if (this.els.q.value.trim() === (this.current.q || '')) return;
    this.apply(this.readForm());
  }

  scheduleSearch() {
    if (this.searchTimer !== null) window.clearTimeout(this.searchTimer);
    this.searchTimer = window.setTimeout(() => this.runSearch(), SEARCH_DELAY_MS);
  }

  clearSearch() {
    this.els.q.value = '';
    this.showClearButton();
    this.runSearch();
    this.els.q.focus();
  }
}

function option(value, label) {
  const el = document.createElement('option');
  el.value = value;
  el.textContent = label;
  return el;
}

// Keeps a chosen value selectable even when the summary no longer lists it.
function selectValue(select, value) {
  if (value && !Array.from(select.options).some((o) => o.value === value)) {
    select.append(option(value, value));
  }
  select.value = value || '';
}
