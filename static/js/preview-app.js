// The preview page: the filter form and search (preview-filters.js), the list of cards
// (entry-list.js), what the cards' links do (card-actions.js), the outline beside the list,
// the AI settings dialog and the note-log tools of the "⋯" menu (log-tools.js). The page's
// script (static/bundle/preview.js) is built from this module; its head script
// (preview-head.js) has already asked for the first page.
import './ai-settings.js';
import { CardActions } from './card-actions.js';
import { EntryList } from './entry-list.js';
import { EntryOutlineController } from './entry-outline-controller.js';
import { i18n } from './i18n.js';
import { LogTools } from './log-tools.js';
import { PreviewFilters } from './preview-filters.js';

const doc = window.document;
const t = i18n.t;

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

const filters = new PreviewFilters(els, () => list.restart());
const logTools = new LogTools({
  onNotesChanged: () => {
    list.restart();
    filters.loadChoices();
  },
});
const list = new EntryList({
  els,
  filters,
  decorate: (card, deleted) => actions.addPageActions(card, deleted),
  onReloaded: () => filters.loadChoices(),
  // The log's size is asked for once the first cards are out.
  onPageShown: () => logTools.checkLogSizeOnce(),
});
const actions = new CardActions({ list, onNotesChanged: () => filters.loadChoices() });

function setUpLanguage() {
  doc.title = t('preview.pageTitle');
  i18n.apply(doc);
  const zh = i18n.getLocale() === 'zh';
  filters.showLanguageLink();
  els.langLink.textContent = t('preview.switchLanguage');
  els.langLink.lang = zh ? 'en' : 'zh-CN';
  if (zh) {
    els.writeLink.href = '/write?lang=zh';
    els.brandLink.href = '/preview?lang=zh';
  }
}

// What the first cards do not need waits for the next task, so the list (asked for in
// the head) is on screen first.
function startSidePanels() {
  const header = doc.querySelector('.app-header');
  const headerIsSticky = header && window.getComputedStyle(header).position === 'sticky';
  new EntryOutlineController(els.list, { topOffset: headerIsSticky ? header.offsetHeight + 16 : 0 });
  filters.loadChoices();
}

setUpLanguage();
filters.fillChoices(null);
filters.show();
actions.bind(els.list);
filters.bind();
logTools.bind();
list.bind();
list.restart();
window.setTimeout(startSidePanels, 0);

// For the edit window: it calls reload() on its opener after saving.
window.MossletPreview = { reload: () => list.reload() };
