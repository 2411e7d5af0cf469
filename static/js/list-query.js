// The preview's list request: which filters the page's query string chooses, the
// /api/entries path for a page of them, and the first page asked for at once. This file is
// loaded in the page's head right after api.js, so the first page is on its way while the
// rest of the page's scripts load and run; preview-app.js takes that answer (take) instead
// of asking again.
(function (global) {
  'use strict';

  const PAGE_SIZE = 20;
  // q last: a list without a search asks exactly what it asked before there was one.
  const FILTER_KEYS = ['domain', 'type', 'start_date', 'end_date', 'show_deleted', 'q'];

  // The filters a query string ("?domain=…&q=…") chooses; empty values are left out.
  function readFilters(search) {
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

  function entriesPath(filters, page) {
    const params = new URLSearchParams();
    params.set('page', String(page));
    params.set('limit', String(PAGE_SIZE));
    for (const key of FILTER_KEYS) {
      if (filters[key]) params.set(key, filters[key]);
    }
    return `/api/entries?${params.toString()}`;
  }

  let early = null;
  if (global.MossletApi && global.location) {
    const path = entriesPath(readFilters(global.location.search), 1);
    const answer = global.MossletApi.getJson(path);
    // Whoever takes it sees the failure; until then it is not an unhandled one.
    answer.catch(() => {});
    early = { path, answer };
  }

  // The answer to the request already made for path, once; null when there is none.
  function take(path) {
    if (!early || early.path !== path) return null;
    const { answer } = early;
    early = null;
    return answer;
  }

  global.MossletListQuery = { PAGE_SIZE, FILTER_KEYS, readFilters, entriesPath, take };
})(window);
