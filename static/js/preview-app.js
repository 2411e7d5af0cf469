// The preview page: filters from /api/filters, cards from /api/entries page by page with
// infinite scroll, bodies rendered from data-md as they come into view, and the four card
// actions (edit body, edit title, generate summary, delete), plus the page's own "History"
// on every card and "Restore" on deleted ones (MossletHistoryPanel).
//
// The chosen filters and the search text (q) live in the page's query string, so a reload
// (for example after the edit window saved a note) or a bookmark shows the same list. A
// change of filters starts a new "generation": answers that belong to an older one are
// dropped. While a search is active its terms are marked in the titles, summaries and
// rendered bodies of the cards (MossletHighlight, on text nodes only); without one the
// page requests and renders exactly as before.
(function (global) {
  'use strict';

  const doc = global.document;
  const i18n = global.MossletI18n;
  const api = global.MossletApi;
  const toast = global.MossletToast;
  const t = i18n.t;
  const highlighter = global.MossletHighlight;
  const listQuery = global.MossletListQuery;

  const { PAGE_SIZE, FILTER_KEYS } = listQuery;
  // The first card of a new list comes alone, its body rendered at once; the others follow
  // a frame later and render their bodies as they come into view.
  const EAGER_BODIES = 1;
  // How long the page waits for a generated summary: a little longer than the service's
  // own bound on the provider call (180 s), so its answer, summary or error, comes first.
  // When the wait runs out all the same, the card is refreshed from the service a few
  // times, so a summary stored after all still shows. Tests shorten these through
  // window.MossletPreviewTimings, set before this script runs.
  const TIMINGS = Object.assign({
    summaryWaitMs: 190000,
    summaryRefreshMs: 10000,
    summaryRefreshes: 6,
  }, global.MossletPreviewTimings);
  const SEARCH_DELAY_MS = 300;

  const els = {
    list: doc.getElementById('entry-list'),
    status: doc.getElementById('list-status'),
    sentinel: doc.getElementById('scroll-sentinel'),
    count: doc.getElementById('entry-count'),
    notice: doc.getElementById('notice'),
    form: doc.getElementById('filters'),
    domain: doc.getElementById('filter-domain'),
    type: doc.getElementById('filter-type'),
    start: doc.getElementById('filter-start'),
    end: doc.getElementById('filter-end'),
    deleted: doc.getElementById('filter-deleted'),
    q: doc.getElementById('filter-q'),
    clearSearch: doc.getElementById('search-clear'),
    langLink: doc.getElementById('lang-link'),
    writeLink: doc.getElementById('write-link'),
    brandLink: doc.getElementById('brand-link'),
  };

  const state = {
    filters: readFiltersFromUrl(),
    terms: [],
    generation: 0,
    page: 0,
    total: null,
    loading: false,
    done: false,
    failed: false,
  };

  state.terms = highlighter.terms(state.filters.q);
  let searchTimer = null;

  // A body gets the search marks right after it renders.
  function renderBody(el) {
    const fresh = el.getAttribute('data-rendered') !== '1';
    global.MossletRenderer.renderEntryContent(el);
    if (fresh && state.terms.length) highlighter.highlight(el, state.terms);
  }

  // Bodies render as cards come into view.
  const virtualizer = new global.EntryVirtualizer({ renderer: { renderEntryContent: renderBody } });

  // Code blocks coloured once highlight.js has arrived are new elements: mark them again.
  doc.addEventListener('mosslet:highlighted', (event) => {
    if (state.terms.length) highlighter.highlight(event.target, state.terms);
  });

  // ---------- filters ----------

  function readFiltersFromUrl() {
    return listQuery.readFilters(global.location.search);
  }

  function writeFiltersToUrl() {
    const params = new URLSearchParams(global.location.search);
    for (const key of FILTER_KEYS) params.delete(key);
    for (const key of FILTER_KEYS) {
      if (state.filters[key]) params.set(key, state.filters[key]);
    }
    const query = params.toString();
    global.history.replaceState(null, '', `${global.location.pathname}${query ? `?${query}` : ''}`);
    showLanguageLink();
  }

  function readFiltersFromForm() {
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

  function option(value, label) {
    const el = doc.createElement('option');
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

  function fillFilterChoices(summary) {
    const groups = (summary && summary.source_groups) || {};
    const domains = Array.isArray(summary && summary.domains) ? summary.domains : [];
    const types = Array.isArray(summary && summary.types) ? summary.types : [];

    const domainChoices = [option('', t('preview.filters.allSources'))];
    if (groups.local) {
      domainChoices.push(option(groups.local.value || '__local__', t('preview.filters.local', { count: groups.local.count || 0 })));
    }
    const web = doc.createElement('optgroup');
    web.label = t('preview.filters.web');
    if (groups.web) {
      web.append(option(groups.web.value || '__web__', t('preview.filters.allWeb', { count: groups.web.count || 0 })));
    }
    for (const domain of domains) web.append(option(String(domain.name), `${domain.name} (${domain.count})`));
    if (web.children.length > 0) domainChoices.push(web);
    els.domain.replaceChildren(...domainChoices);
    selectValue(els.domain, state.filters.domain);

    els.type.replaceChildren(option('', t('preview.filters.allTypes')),
      ...types.map((type) => option(String(type.name), `${type.name} (${type.count})`)));
    selectValue(els.type, state.filters.type);
  }

  function showFilters() {
    els.start.value = state.filters.start_date || '';
    els.end.value = state.filters.end_date || '';
    els.deleted.checked = state.filters.show_deleted === 'true';
    selectValue(els.domain, state.filters.domain);
    selectValue(els.type, state.filters.type);
    els.q.value = state.filters.q || '';
    showClearButton();
  }

  async function loadFilterChoices() {
    try {
      fillFilterChoices(await api.getJson('/api/filters'));
      hideNotice();
    } catch (err) {
      if (!els.domain.options.length) fillFilterChoices(null);
      showNotice(`${t('preview.filtersFailed')}: ${api.errorMessage(err)}`);
    }
  }

  function applyFilters(filters) {
    if (searchTimer !== null) global.clearTimeout(searchTimer);
    searchTimer = null;
    state.filters = filters;
    state.terms = highlighter.terms(filters.q);
    writeFiltersToUrl();
    restartList();
  }

  // ---------- search ----------

  function showClearButton() {
    els.clearSearch.hidden = els.q.value === '';
  }

  // Starts the search typed so far, unless the list already shows it.
  function runSearch() {
    if (searchTimer !== null) global.clearTimeout(searchTimer);
    searchTimer = null;
    if (els.q.value.trim() === (state.filters.q || '')) return;
    applyFilters(readFiltersFromForm());
  }

  function scheduleSearch() {
    if (searchTimer !== null) global.clearTimeout(searchTimer);
    searchTimer = global.setTimeout(runSearch, SEARCH_DELAY_MS);
  }

  function clearSearch() {
    els.q.value = '';
    showClearButton();
    runSearch();
    els.q.focus();
  }

  // Marks the search terms in a card's title and summary (its body is marked as it renders).
  function highlightCard(card) {
    if (!state.terms.length) return;
    card.querySelectorAll('.entry-title, .entry-ai-summary-body').forEach((el) => highlighter.highlight(el, state.terms));
  }

  function bindSearch() {
    els.q.addEventListener('input', (event) => {
      showClearButton();
      if (!event.isComposing) scheduleSearch();
    });
    els.q.addEventListener('compositionend', scheduleSearch);
    els.q.addEventListener('keydown', (event) => {
      if (event.isComposing) return;
      if (event.key === 'Enter') {
        event.preventDefault();
        runSearch();
      } else if (event.key === 'Escape' && els.q.value !== '') {
        event.preventDefault();
        clearSearch();
      }
    });
    els.clearSearch.addEventListener('click', clearSearch);
  }

  // ---------- list ----------

  function entriesQuery(page) {
    return listQuery.entriesPath(state.filters, page);
  }

  function cardById(id) {
    return Array.from(els.list.querySelectorAll('.entry[data-id]')).find((card) => card.getAttribute('data-id') === id) || null;
  }

  // The card's service-made English chrome in the page's language.
  function localizeCard(card) {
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

  function appendItems(items) {
    const fragment = doc.createDocumentFragment();
    let added = 0;
    for (const item of items) {
      if (item && item.uuid && cardById(String(item.uuid))) continue;
      const template = doc.createElement('template');
      template.innerHTML = String((item && item.html) || '');
      for (const card of Array.from(template.content.querySelectorAll('.entry'))) {
        if (item.is_deleted) card.classList.add('is-deleted');
        localizeCard(card);
        addPageActions(card, Boolean(item.is_deleted));
        highlightCard(card);
      }
      fragment.append(template.content);
      added += 1;
    }
    const cards = Array.from(fragment.querySelectorAll('.entry'));
    const first = !els.list.querySelector('.entry');
    els.list.append(fragment);
    if (first) {
      cards.slice(0, EAGER_BODIES).forEach((card) => {
        card.querySelectorAll('.entry-content[data-md]').forEach(renderBody);
      });
    }
    cards.forEach((card) => virtualizer.observe(card));
    return added;
  }

  function showCount() {
    if (state.total === null) {
      els.count.textContent = '';
    } else {
      els.count.textContent = state.total === 1 ? t('preview.countOne') : t('preview.count', { count: state.total });
    }
  }

  function setListStatus(text, kind, withRetry) {
    els.status.className = `list-status${kind ? ` is-${kind}` : ''}`;
    els.status.textContent = text;
    if (withRetry) {
      const retry = doc.createElement('button');
      retry.type = 'button';
      retry.className = 'button button-quiet';
      retry.textContent = t('common.retry');
      retry.addEventListener('click', () => {
        state.failed = false;
        loadNextPage();
      });
      els.status.append(retry);
    }
  }

  function showListEnd() {
    const hasCards = Boolean(els.list.querySelector('.entry'));
    if (hasCards) {
      setListStatus(state.done ? t('preview.end') : '', '');
    } else if (state.filters.q) {
      const filtered = FILTER_KEYS.some((key) => key !== 'q' && state.filters[key]);
      setListStatus(t(filtered ? 'preview.search.noResultsFiltered' : 'preview.search.noResults', { query: state.filters.q }), 'no-results');
      const clear = doc.createElement('button');
      clear.type = 'button';
      clear.className = 'button button-quiet';
      clear.textContent = t('preview.search.clear');
      clear.addEventListener('click', clearSearch);
      els.status.append(clear);
    } else {
      const filtered = FILTER_KEYS.some((key) => state.filters[key]);
      setListStatus(t(filtered ? 'preview.emptyFiltered' : 'preview.empty'), '');
    }
  }

  function restartList() {
    state.generation += 1;
    state.page = 0;
    state.total = null;
    state.loading = false;
    state.done = false;
    state.failed = false;
    els.list.replaceChildren();
    showCount();
    global.scrollTo(0, 0);
    loadNextPage();
  }

  function sentinelNearViewport() {
    const rect = els.sentinel.getBoundingClientRect();
    return rect.top < global.innerHeight + 800;
  }

  // Resolves once the browser has drawn a frame (or after 100 ms, where it draws none, as in
  // a hidden tab).
  function afterNextFrame() {
    return new Promise((resolve) => {
      const timer = global.setTimeout(resolve, 100);
      global.requestAnimationFrame(() => global.setTimeout(() => {
        global.clearTimeout(timer);
        resolve();
      }, 0));
    });
  }

  async function loadNextPage() {
    if (state.loading || state.done || state.failed) return;
    const generation = state.generation;
    const page = state.page + 1;
    state.loading = true;
    setListStatus(t('preview.loading'), '');
    let data;
    try {
      const path = entriesQuery(page);
      data = await (listQuery.take(path) || api.getJson(path));
    } catch (err) {
      if (generation !== state.generation) return;
      state.loading = false;
      state.failed = true;
      setListStatus(`${t('preview.loadFailed')}: ${api.errorMessage(err)}`, 'error', true);
      return;
    }
    if (generation !== state.generation) return;
    const items = Array.isArray(data.data) ? data.data : [];
    let rest = items;
    // A new list shows its first card in a frame of its own; the rest of the page follows
    // once that frame is out.
    if (!els.list.querySelector('.entry') && items.length > EAGER_BODIES) {
      appendItems(items.slice(0, EAGER_BODIES));
      rest = items.slice(EAGER_BODIES);
      await afterNextFrame();
      if (generation !== state.generation) return;
    }
    state.loading = false;
    state.page = page;
    state.total = typeof data.total === 'number' ? data.total : null;
    appendItems(rest);
    const shown = els.list.querySelectorAll('.entry').length;
    state.done = items.length < PAGE_SIZE || (state.total !== null && shown >= state.total);
    showCount();
    showListEnd();
    if (!state.done) global.requestAnimationFrame(() => {
      if (generation === state.generation && sentinelNearViewport()) loadNextPage();
    });
  }

  // Loads the pages shown so far again and swaps them in at once, keeping the scroll
  // position (used after the edit window saved a note).
  async function reload() {
    const pages = Math.max(1, state.page);
    const generation = ++state.generation;
    const scrollY = global.scrollY;
    const collected = [];
    let total = null;
    try {
      for (let page = 1; page <= pages; page += 1) {
        const data = await api.getJson(entriesQuery(page));
        if (generation !== state.generation) return;
        const items = Array.isArray(data.data) ? data.data : [];
        collected.push(...items);
        total = typeof data.total === 'number' ? data.total : null;
        if (items.length < PAGE_SIZE) break;
      }
    } catch (err) {
      if (generation !== state.generation) return;
      toast.show(`${t('preview.loadFailed')}: ${api.errorMessage(err)}`, 'error');
      restartList();
      return;
    }
    if (generation !== state.generation) return;
    els.list.replaceChildren();
    appendItems(collected);
    state.page = pages;
    state.total = total;
    state.loading = false;
    state.failed = false;
    state.done = collected.length < pages * PAGE_SIZE || (total !== null && collected.length >= total);
    showCount();
    showListEnd();
    global.scrollTo(0, scrollY);
    loadFilterChoices();
  }

  // After a card left the list, the server's pages shift by one: fetch the last page again
  // on the next scroll (cards already shown are skipped).
  function noteCardRemoved() {
    if (state.total !== null) state.total = Math.max(0, state.total - 1);
    if (state.page > 0) state.page -= 1;
    const shown = els.list.querySelectorAll('.entry').length;
    state.done = state.total !== null && shown >= state.total;
    showCount();
    showListEnd();
  }

  // ---------- card actions ----------

  function setBusy(link, busy) {
    if (!link) return;
    link.classList.toggle('is-busy', busy);
    if (busy) {
      link.setAttribute('aria-busy', 'true');
      link.setAttribute('aria-disabled', 'true');
    } else {
      link.removeAttribute('aria-busy');
      link.removeAttribute('aria-disabled');
    }
  }

  // The page's own actions, in a group of their own after the service-made ones: "History"
  // on every card with an id, and "Restore" first on a deleted card.
  function addPageActions(card, deleted) {
    const head = card.querySelector('.entry-head');
    if (!card.getAttribute('data-id') || !head) return;
    const group = doc.createElement('span');
    group.className = 'entry-page-actions';
    for (const action of deleted ? ['restore', 'history'] : ['history']) {
      const link = doc.createElement('a');
      link.href = '#';
      link.setAttribute('data-action', action);
      link.setAttribute('role', 'button');
      link.title = t(`card.actions.${action}.title`);
      link.textContent = t(`card.actions.${action}.text`);
      group.append(link);
    }
    const actions = head.querySelector('.entry-actions');
    if (actions) actions.after(group); else head.append(group);
  }

  function cardTitleText(card) {
    const title = card.querySelector('.entry-title');
    return title ? title.textContent.trim() : '';
  }

  function openEditor(id) {
    let url = `/edit?uuid=${encodeURIComponent(id)}`;
    if (i18n.getLocale() === 'zh') url += '&lang=zh';
    const win = global.open(url, `mosslet-edit-${id}`, 'popup=yes,width=880,height=780');
    if (!win) toast.show(t('preview.popupBlocked'), 'error');
  }

  function startTitleEdit(card) {
    const id = card.getAttribute('data-id');
    const button = card.querySelector('button.entry-title');
    if (!id || !button || card.classList.contains('is-deleted')) return;
    const link = card.querySelector('a[data-action="edit-title"]');
    const original = button.textContent;

    const input = doc.createElement('input');
    input.type = 'text';
    input.className = 'entry-title-input';
    input.value = original;
    input.setAttribute('aria-label', t('card.editTitle'));
    button.replaceWith(input);
    input.focus();
    input.select();

    let settled = false;
    const restore = (text) => {
      button.textContent = text;
      if (input.isConnected) input.replaceWith(button);
    };
    const finish = async (save) => {
      if (settled) return;
      settled = true;
      if (!save || input.value === original) {
        restore(original);
        button.focus();
        return;
      }
      setBusy(link, true);
      input.disabled = true;
      try {
        const answer = await api.postJson('/mosslet/title', { uuid: id, title: input.value });
        const stored = typeof answer.title === 'string' ? answer.title : '';
        restore(stored || original);
        highlightCard(card);
        toast.show(t('preview.titleSaved'), 'success');
        // An empty title shows the body's derived title, which only the service knows.
        if (!stored) reload();
      } catch (err) {
        settled = false;
        input.disabled = false;
        input.focus();
        toast.show(api.errorMessage(err, 'preview.titleFailed'), 'error');
      } finally {
        setBusy(link, false);
      }
    };
    input.addEventListener('keydown', (event) => {
      if (event.isComposing) return;
      if (event.key === 'Enter') {
        event.preventDefault();
        finish(true);
      } else if (event.key === 'Escape') {
        event.preventDefault();
        finish(false);
      }
    });
    input.addEventListener('blur', () => finish(true));
  }

  function showSummary(card, text) {
    let box = card.querySelector('.entry-ai-summary');
    if (!text) {
      if (box) box.remove();
      return;
    }
    if (!box) {
      box = doc.createElement('div');
      box.className = 'entry-ai-summary';
      const label = doc.createElement('div');
      label.className = 'entry-ai-summary-label';
      label.textContent = t('card.summaryLabel');
      const body = doc.createElement('div');
      body.className = 'entry-ai-summary-body';
      box.append(label, body);
      const content = card.querySelector('.entry-content');
      if (content) {
        content.before(box);
      } else {
        card.append(box);
      }
    }
    box.querySelector('.entry-ai-summary-body').textContent = text;
  }

  function cardSummaryText(card) {
    const body = card.querySelector('.entry-ai-summary-body');
    return body ? body.textContent : '';
  }

  // After the page stopped waiting for a summary: asks the service for the note again,
  // now and then, until its summary differs from the one shown before the request. The
  // card is looked up afresh each time, since a reload of the list replaces it.
  async function refreshSummaryLater(id, before, label) {
    const settle = (message, kind) => {
      const card = cardById(id);
      const link = card && card.querySelector('a[data-action="generate-ai-summary"]');
      if (link) {
        link.textContent = label;
        setBusy(link, false);
      }
      if (message) toast.show(message, kind);
    };
    for (let round = 0; round < TIMINGS.summaryRefreshes; round += 1) {
      await new Promise((resolve) => global.setTimeout(resolve, TIMINGS.summaryRefreshMs));
      if (!cardById(id)) return;
      let note;
      try {
        note = await api.getJson(`/api/entry/${encodeURIComponent(id)}`);
      } catch (err) {
        if (err instanceof api.ApiFailure && err.kind === 'api') {
          settle(api.errorMessage(err, 'preview.summaryFailed'), 'error');
          return;
        }
        continue;
      }
      const summary = typeof note.ai_summary === 'string' ? note.ai_summary : '';
      const card = cardById(id);
      if (summary && summary !== before && card) {
        showSummary(card, summary);
        highlightCard(card);
        settle(t('preview.summaryGenerated'), 'success');
        return;
      }
    }
    settle(t('preview.summaryNotArrived'), 'error');
  }

  async function generateSummary(card, link) {
    const id = card.getAttribute('data-id');
    const label = link.textContent;
    const before = cardSummaryText(card);
    const body = Object.assign({}, global.MossletAiSettings ? global.MossletAiSettings.requestFields() : {}, { uuid: id });
    setBusy(link, true);
    link.textContent = t('preview.generating');
    try {
      const answer = await api.postJson('/mosslet/ai-summary/generate', body, { timeoutMs: TIMINGS.summaryWaitMs });
      showSummary(card, typeof answer.ai_summary === 'string' ? answer.ai_summary : '');
      highlightCard(card);
      toast.show(t('preview.summaryGenerated'), 'success');
    } catch (err) {
      if (err instanceof api.ApiFailure && err.kind === 'timeout') {
        // The link stays busy: a second request now would only race the first.
        toast.show(t('preview.summaryStillRunning'), 'info');
        refreshSummaryLater(id, before, label);
        return;
      }
      toast.show(api.errorMessage(err, 'preview.summaryFailed'), 'error');
    }
    link.textContent = label;
    setBusy(link, false);
  }

  async function deleteEntry(card, link) {
    const id = card.getAttribute('data-id');
    if (!global.confirm(t('preview.confirmDelete', { title: cardTitleText(card) || t('card.untitled') }))) return;
    setBusy(link, true);
    try {
      const answer = await api.postJson('/mosslet/delete', { uuid: id });
      toast.show(t(answer.already_deleted ? 'preview.alreadyDeleted' : 'preview.deleted'), 'success');
      removeCard(card);
    } catch (err) {
      toast.show(api.errorMessage(err, 'preview.deleteFailed'), 'error');
      setBusy(link, false);
    }
  }

  // Fades a card out of the list (after a delete or an undelete) and recounts the filters.
  function removeCard(card) {
    card.classList.add('is-removing');
    global.setTimeout(() => {
      card.remove();
      noteCardRemoved();
    }, 200);
    loadFilterChoices();
  }

  // Brings a deleted note back: its newest live version is restored, and the card leaves
  // the deleted view.
  async function undeleteEntry(card, link) {
    const id = card.getAttribute('data-id');
    setBusy(link, true);
    try {
      const history = await api.getJson(`/api/entry/${encodeURIComponent(id)}/history`);
      const versions = Array.isArray(history.versions) ? history.versions : [];
      const live = versions.find((v) => v && !v.deleted && v.version !== undefined);
      if (!live) {
        toast.show(t('history.noLiveVersion'), 'error');
        setBusy(link, false);
        return;
      }
      await api.postJson('/mosslet/restore', { uuid: id, version: String(live.version) });
      toast.show(t('preview.undeleted'), 'success');
      removeCard(card);
    } catch (err) {
      toast.show(api.errorMessage(err, 'preview.undeleteFailed'), 'error');
      setBusy(link, false);
    }
  }

  function onListClick(event) {
    const link = event.target.closest('.entry-actions a[data-action], .entry-page-actions a[data-action]');
    if (link && els.list.contains(link)) {
      event.preventDefault();
      if (link.classList.contains('is-busy')) return;
      const card = link.closest('.entry');
      if (!card || !card.getAttribute('data-id')) return;
      const action = link.getAttribute('data-action');
      if (action === 'edit-body') openEditor(card.getAttribute('data-id'));
      else if (action === 'edit-title') startTitleEdit(card);
      else if (action === 'generate-ai-summary') generateSummary(card, link);
      else if (action === 'delete') deleteEntry(card, link);
      else if (action === 'history') historyPanel().open(card.getAttribute('data-id'), cardTitleText(card));
      else if (action === 'restore') undeleteEntry(card, link);
      return;
    }
    const title = event.target.closest('button.entry-title[data-editable="1"]');
    if (title && els.list.contains(title)) startTitleEdit(title.closest('.entry'));
  }

  // ---------- page ----------

  function showNotice(text) {
    els.notice.textContent = text;
    els.notice.hidden = false;
  }

  function hideNotice() {
    els.notice.hidden = true;
  }

  // The other language's address keeps the current filters and search.
  function showLanguageLink() {
    const params = new URLSearchParams(global.location.search);
    if (i18n.getLocale() === 'zh') params.delete('lang'); else params.set('lang', 'zh');
    const query = params.toString();
    els.langLink.href = `/preview${query ? `?${query}` : ''}`;
  }

  function setUpLanguage() {
    doc.title = t('preview.pageTitle');
    i18n.apply(doc);
    const zh = i18n.getLocale() === 'zh';
    showLanguageLink();
    els.langLink.textContent = t('preview.switchLanguage');
    els.langLink.lang = zh ? 'en' : 'zh-CN';
    if (zh) {
      els.writeLink.href = '/write?lang=zh';
      els.brandLink.href = '/preview?lang=zh';
    }
  }

  function bindEvents() {
    els.list.addEventListener('click', onListClick);
    els.form.addEventListener('change', () => applyFilters(readFiltersFromForm()));
    bindSearch();
    els.form.addEventListener('submit', (event) => event.preventDefault());
    els.form.addEventListener('reset', (event) => {
      event.preventDefault();
      applyFilters({});
      showFilters();
    });
    if (typeof global.IntersectionObserver === 'function') {
      // A report may be older than the list (cards added since it was made): the sentinel's
      // place is checked again before a page is asked for.
      new global.IntersectionObserver((records) => {
        if (records.some((record) => record.isIntersecting) && sentinelNearViewport()) loadNextPage();
      }, { rootMargin: '0px 0px 800px 0px' }).observe(els.sentinel);
    } else {
      global.addEventListener('scroll', () => {
        if (sentinelNearViewport()) loadNextPage();
      }, { passive: true });
    }
    global.addEventListener('beforeprint', () => virtualizer.renderAll(els.list));
  }

  // Made on first use: the page shows its first cards without it.
  let historyDialog = null;
  function historyPanel() {
    if (!historyDialog) {
      historyDialog = new global.MossletHistoryPanel({
        terms: () => state.terms,
        onRestored: () => reload(),
      });
    }
    return historyDialog;
  }

  // What the first cards do not need waits for the next task, so the list (asked for in
  // the head, list-query.js) is on screen first.
  function startSidePanels() {
    const header = doc.querySelector('.app-header');
    const headerIsSticky = header && global.getComputedStyle(header).position === 'sticky';
    new global.EntryOutlineController(els.list, { topOffset: headerIsSticky ? header.offsetHeight + 16 : 0 });
    loadFilterChoices();
  }

  setUpLanguage();
  fillFilterChoices(null);
  showFilters();
  bindEvents();
  restartList();
  global.setTimeout(startSidePanels, 0);

  // For the edit window: it calls reload() on its opener after saving.
  global.MossletPreview = { reload };
})(window);
