// The preview's list request: which filters the page's query string chooses and the
// /api/entries path for a page of them. The head script (preview-head.js) asks for the
// first page with these before the rest of the page has loaded.
import SHARED from './shared-values.json' with { type: 'json' };

export const PAGE_SIZE = SHARED.page_size;
// q last: a list without a search asks exactly what it asked before there was one.
export const FILTER_KEYS = SHARED.filter_keys;

// The filters a query string ("?domain=…&q=…") chooses; empty values are left out.
export function readFilters(search) {
  const params = new URLSearchParams(search);
  const filters = {};
  for (const key of FILTER_KEYS) {
    const value = params.get(key);
    if (value) filters[key] = value;
  }
  if (filters.show_deleted !== 'true') delete filters.show_deleted;
  if (filters.q !== undefined) {
    const q = filters.q.trim();
    if (q) filters.q = q; else delete filters.q;
  }
  return filters;
}

export function entriesPath(filters, page) {
  const params = new URLSearchParams();
  params.set('page', String(page));
  params.set('limit', String(PAGE_SIZE));
  for (const key of FILTER_KEYS) {
    if (filters[key]) params.set(key, filters[key]);
  }
  return `/api/entries?${params.toString()}`;
}
